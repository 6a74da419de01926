// The engine the element gets by default: it waits for the address, then serves it with the
// stand-in file engine (a local path or a "file://" address) or with the adaptive-streaming
// engine (every other address: HLS, DASH and transport streams over HTTP).
//
// The element creates its engine before it knows the address and sets languages,
// thresholds, the tuning time, the start position and the persistency before `setUrl`: they
// are kept and handed to the engine `setUrl` makes. Before an engine exists every query
// answers what an engine without a stream answers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tsp/AbrEngine.h"

namespace orbel::abr {
class AbrEngine;
}

// Whether an address names a local file: "file://..." or a path without a scheme.
bool isLocalFileAddress(const std::string& address);

class SelectingAbrEngine : public AbrEngine {
 public:
  using EngineMaker = std::function<std::shared_ptr<AbrEngine>(AbrEngineCallbacks)>;

  // `fileEngine` and `streamEngine` make the two kinds (tests give their own).
  SelectingAbrEngine(AbrEngineCallbacks callbacks, EngineMaker fileEngine, EngineMaker streamEngine);

  bool setUrl(const std::string& address, int32_t& startPositionMs) override;
  int32_t duration() override;
  int32_t position() override;
  int32_t seek(int32_t targetMs) override;
  int32_t durationStatus() override;
  int32_t currentVariantIndex() override;
  int32_t qualityIbs() override;
  int32_t qualityDb() override;
  int32_t qualitySblMs() override;
  int32_t qualityAb() override;
  void setAudioLanguage(const std::string& language) override;
  void setSubtitleLanguage(const std::string& language) override;
  void clearSubtitleLanguage() override;
  void setHighThreshold(const AbrThreshold& threshold) override;
  void setLowThreshold(const AbrThreshold& threshold) override;
  void setMaxTuningTime(int32_t value) override;
  void setStartPosition(int32_t ms) override;
  void setPersistency(bool persistent) override;
  void applyStateZero() override;
  void applyStateOne() override;
  void setCurrentPts(uint32_t low, uint32_t high) override;
  bool nextUnit(int32_t track, AbrUnitRef& unit) override;
  void returnUnit(int32_t track, AbrUnitRef unit) override;
  void reportStarvation() override;
  uint32_t unitArrivals(int32_t track) override;
  bool waitForUnit(int32_t track, uint32_t seen, int32_t limitMs) override;

  // The engine setUrl made; null before.
  std::shared_ptr<AbrEngine> selected() const;

 private:
  struct Wishes {
    std::optional<std::string> audioLanguage;
    std::optional<std::string> subtitleLanguage;  // empty string: cleared
    std::optional<AbrThreshold> high, low;
    std::optional<int32_t> maxTuningTime, startPosition;
    std::optional<bool> persistent;
  };
  void replay(AbrEngine& engine) const;

  AbrEngineCallbacks callbacks_;
  EngineMaker fileEngine_;
  EngineMaker streamEngine_;
  mutable std::mutex lock_;
  Wishes wishes_;
  std::shared_ptr<AbrEngine> engine_;
};

// The element's engine over the adaptive-streaming engine: units are the lanes' media
// buffers (track 0 is lane 0, track 1 lane 1), handed back when the element returns them.
std::shared_ptr<AbrEngine> makeStreamingAbrEngine(AbrEngineCallbacks callbacks);

// Makes SelectingAbrEngine the element's default engine (with the stand-in file engine and
// the adaptive-streaming engine); a factory a test installs still comes first.
void installSelectingAbrEngine();
