// Shared pieces of the element's tests: GStreamer set up with the element registered in
// this process, an engine that records what the element asks of it, a pipeline of the
// element with an appsink on each pad, bounded waits on the bus, and a transport stream
// made by ffmpeg for the stand-in engine to serve.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GstTsp.h"
#include "tsp/FileAbrEngine.h"
#include "tsptest/SyntheticSteps.h"

namespace gsttest {

constexpr GstClockTime kWait = 20 * GST_SECOND;  // generous bound of every wait

// Records every call; answers from settable values.
class RecordingEngine : public AbrEngine {
 public:
  std::vector<AbrThreshold> high, low;
  std::vector<int32_t> maxTuning, startPositions;
  std::vector<std::string> audioLanguages, subtitleLanguages;
  int subtitleClears = 0, stateZero = 0, stateOne = 0;
  std::vector<bool> persistency;
  int32_t durationStatusValue = 2, variantIndex = 3;

  bool setUrl(const std::string&, int32_t& start) override {
    start = 0;
    return true;
  }
  int32_t duration() override { return 10000; }
  int32_t position() override { return 1234; }
  int32_t seek(int32_t target) override { return target; }
  int32_t durationStatus() override { return durationStatusValue; }
  int32_t currentVariantIndex() override { return variantIndex; }
  int32_t qualityIbs() override { return 11; }
  int32_t qualityDb() override { return 12; }
  int32_t qualitySblMs() override { return 13; }
  int32_t qualityAb() override { return 14; }
  void setAudioLanguage(const std::string& l) override { audioLanguages.push_back(l); }
  void setSubtitleLanguage(const std::string& l) override { subtitleLanguages.push_back(l); }
  void clearSubtitleLanguage() override { subtitleClears++; }
  void setHighThreshold(const AbrThreshold& t) override { high.push_back(t); }
  void setLowThreshold(const AbrThreshold& t) override { low.push_back(t); }
  void setMaxTuningTime(int32_t v) override { maxTuning.push_back(v); }
  void setStartPosition(int32_t ms) override { startPositions.push_back(ms); }
  void setPersistency(bool p) override { persistency.push_back(p); }
  void applyStateZero() override { stateZero++; }
  void applyStateOne() override { stateOne++; }
  void setCurrentPts(uint32_t, uint32_t) override {}
  bool nextUnit(int32_t, AbrUnitRef& unit) override {
    unit.reset();
    return false;
  }
  void returnUnit(int32_t, AbrUnitRef) override {}
  void reportStarvation() override {}
};

// Installs an engine factory for the lifetime of the guard and keeps what it made.
class EngineFactory {
 public:
  enum class Kind { Recording, File, None };
  explicit EngineFactory(Kind kind, FileAbrEngine::Options options = {});
  ~EngineFactory();
  std::shared_ptr<RecordingEngine> recording() const;
  std::shared_ptr<FileAbrEngine> file() const;
  AbrEngineCallbacks lastCallbacks() const;

 private:
  AbrEngineFactory previous_;
  mutable std::mutex lock_;
  std::shared_ptr<RecordingEngine> recording_;
  std::shared_ptr<FileAbrEngine> file_;
  AbrEngineCallbacks callbacks_;
};

// A transport stream made once per run by ffmpeg (1 s of 64x64 test pictures).
const std::string& transportStreamFile();

GstTsp* newElement();
TspEntryTable* entries(GstElement* element);

struct Pipeline {
  GstElement* pipeline = nullptr;
  GstElement* tsp = nullptr;
  GstElement* sinks[3] = {nullptr, nullptr, nullptr};  // video, audio, captions
  GstBus* bus = nullptr;

  Pipeline();
  ~Pipeline();
  GstTsp* element() const { return GST_TSP(tsp); }
  bool setUrl(const std::string& url);
  // Sets the state and waits (bounded) for it to complete.
  GstStateChangeReturn setState(GstState state);
  // The next sample of a pad's appsink, or null on EOS or after the bound.
  GstSample* pull(int pad, GstClockTime timeout = kWait);
  // The next element message of that name on the bus, or null after the bound.
  GstMessage* waitElementMessage(const char* name, GstClockTime timeout = kWait);
  bool waitEos(int pad, GstClockTime timeout = kWait);
};

// Files of the tests: the whole file `path` in one read (empty when it cannot be read),
// `bytes` written as the whole file (false when it could not be), a file of that name in the
// test's temporary folder, and a shell command that succeeded.
std::vector<uint8_t> readAll(const std::string& path);
bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes);
std::string tempFile(const std::string& name);
bool run(const std::string& command);

// A structure's int field (or -1).
int fieldInt(const GstStructure* s, const char* name);
unsigned fieldUint(const GstStructure* s, const char* name);

}  // namespace gsttest
