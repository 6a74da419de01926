// What the streaming element needs of the adaptive-streaming engine: the engine fetches a
// stream and delivers it as units on two tracks (0 video, 1 audio), answers position,
// duration and seeks, and reports to the element through a record of callbacks.
//
// The element never names an engine class: it asks `createAbrEngine`, whose factory a test
// or the engine's own library may replace. The default factory builds the stand-in
// `FileAbrEngine`, which serves a local transport-stream file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MoxStatus.h"

// Start time of a unit: `hasStart` is non-zero when `startTime` holds one.
struct AbrTimingRecord {
  uint32_t hasStart = 0;
  int64_t startTime = 0;
};

// What kind of unit the engine delivered.
enum class AbrUnitType : uint8_t { Media = 0, Control = 1, Other = 2 };

// The info record of a media unit (copied by the session into the track's record) or the
// word of a control unit.
struct AbrUnitInfo {
  uint8_t kind = 0;          // read by the demux to pick its input hint (audio track)
  int32_t identifier = 0;    // a positive identifier names the audio rendition
  uint32_t controlWord = 0;  // control units only
};

// One delivered unit. The engine owns it; the session copies its bytes and gives it back at
// once (`AbrEngine::returnUnit`).
struct AbrDeliveredUnit {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  uint8_t endOfStream = 0;
  uint8_t discontinuity = 0;
  uint8_t rawElementaryStream = 0;
  AbrUnitType type = AbrUnitType::Media;
  AbrUnitInfo info;
  std::shared_ptr<AbrTimingRecord> timingRecord;
  std::vector<uint8_t> storage;  // where `data` points for units that own their bytes

  // {first word of the timing record, a new reference to it}; {0, null} without one.
  std::pair<uint32_t, std::shared_ptr<AbrTimingRecord>> timing() const {
    if (!timingRecord) return {0, nullptr};
    return {timingRecord->hasStart, timingRecord};
  }
};
using AbrUnitRef = std::shared_ptr<AbrDeliveredUnit>;

// The adaptive limits: bitrate, width, height and whether the record is set.
struct AbrThreshold {
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t valid = 0;
  bool operator==(const AbrThreshold&) const = default;
};

// A source of the stream's business-rules text.
class AbrBusinessRulesSource {
 public:
  virtual ~AbrBusinessRulesSource() = default;
  virtual std::string text() const = 0;
};

// The engine reports status objects to the element's listener.
class AbrStatusListener {
 public:
  virtual ~AbrStatusListener() = default;
  virtual void onStatus(const orbel::mox::util::MoxStatus& status) = 0;
};

// The callbacks the engine calls on its own threads. Each is optional.
struct AbrEngineCallbacks {
  std::function<void(const std::string& time, const uint8_t* bytes, uint32_t count,
                     const std::string& language)>
      subtitles;
  std::function<void(const orbel::mox::util::MoxStatus&)> status;
  std::function<void(int32_t)> bitrate;
  std::function<void(int32_t)> playbackBitrate;
  std::function<void(const std::string&)> information;
  std::function<void(int32_t code, int32_t category, int32_t payload)> codedNotification;
  std::function<void(std::shared_ptr<AbrBusinessRulesSource>)> businessRules;
  std::function<void(uint32_t)> audioChange;
  std::shared_ptr<AbrStatusListener> listener;
};

class AbrEngine {
 public:
  virtual ~AbrEngine() = default;

  // Tunes to the address; on success `startPositionMs` holds the position playback starts
  // from (0 when none).
  virtual bool setUrl(const std::string& address, int32_t& startPositionMs) = 0;
  virtual int32_t duration() = 0;              // ms, 0 while unknown
  virtual int32_t position() = 0;              // ms
  virtual int32_t seek(int32_t targetMs) = 0;  // the clipped position in ms
  virtual int32_t durationStatus() = 0;        // 0 to 3
  virtual int32_t currentVariantIndex() = 0;   // -1 when unknown
  virtual int32_t qualityIbs() = 0;
  virtual int32_t qualityDb() = 0;
  virtual int32_t qualitySblMs() = 0;
  virtual int32_t qualityAb() = 0;
  virtual void setAudioLanguage(const std::string& language) = 0;
  virtual void setSubtitleLanguage(const std::string& language) = 0;
  virtual void clearSubtitleLanguage() = 0;
  virtual void setHighThreshold(const AbrThreshold& threshold) = 0;
  virtual void setLowThreshold(const AbrThreshold& threshold) = 0;
  virtual void setMaxTuningTime(int32_t value) = 0;
  virtual void setStartPosition(int32_t ms) = 0;
  virtual void setPersistency(bool persistent) = 0;
  virtual void applyStateZero() = 0;
  virtual void applyStateOne() = 0;
  virtual void setCurrentPts(uint32_t low, uint32_t high) = 0;
  // The next unit of the track (0 video, 1 audio); false when the track has none.
  virtual bool nextUnit(int32_t track, AbrUnitRef& unit) = 0;
  virtual void returnUnit(int32_t track, AbrUnitRef unit) = 0;
  virtual void reportStarvation() = 0;
  // A reader that found no unit waits for the next one: `unitArrivals` is a count the engine
  // raises whenever a unit of the track comes (or the track is emptied), read before
  // `nextUnit`; `waitForUnit` waits up to `limitMs` for it to move past `seen`. It returns
  // false without waiting when the engine cannot wake a reader (the default): the reader then
  // pauses for the limit itself.
  virtual uint32_t unitArrivals(int32_t) { return 0; }
  virtual bool waitForUnit(int32_t, uint32_t, int32_t) { return false; }
};

using AbrEngineFactory = std::function<std::shared_ptr<AbrEngine>(AbrEngineCallbacks)>;

// Replaces the factory (an empty one restores the default); returns the previous one.
AbrEngineFactory setAbrEngineFactory(AbrEngineFactory factory);
// The factory used when none is set (the plug-in installs the engine that serves every
// kind of address); without one the stand-in `FileAbrEngine` is made.
void setDefaultAbrEngineFactory(AbrEngineFactory factory);
// An engine from the current factory, else the default one; null when the factory makes none.
std::shared_ptr<AbrEngine> createAbrEngine(AbrEngineCallbacks callbacks);
