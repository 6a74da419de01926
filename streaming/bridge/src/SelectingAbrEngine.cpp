#include "bridge/SelectingAbrEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "bridge/CoreDashMaker.h"
#include "bridge/CoreHlsMaker.h"
#include "dash/DashStream.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"
#include "tsp/FileAbrEngine.h"

bool isLocalFileAddress(const std::string& address) {
  if (address.rfind("file://", 0) == 0) return true;
  // A scheme is letters, digits, "+", "-" and "." before "://", starting with a letter.
  const size_t colon = address.find("://");
  if (colon == std::string::npos || colon == 0) return true;
  for (size_t i = 0; i < colon; ++i) {
    const char c = address[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return true;
  }
  return false;
}

SelectingAbrEngine::SelectingAbrEngine(AbrEngineCallbacks callbacks, EngineMaker fileEngine,
                                       EngineMaker streamEngine)
    : callbacks_(std::move(callbacks)),
      fileEngine_(std::move(fileEngine)),
      streamEngine_(std::move(streamEngine)) {}

std::shared_ptr<AbrEngine> SelectingAbrEngine::selected() const {
  std::lock_guard<std::mutex> hold(lock_);
  return engine_;
}

void SelectingAbrEngine::replay(AbrEngine& engine) const {
  if (wishes_.audioLanguage) engine.setAudioLanguage(*wishes_.audioLanguage);
  if (wishes_.subtitleLanguage) {
    if (wishes_.subtitleLanguage->empty())
      engine.clearSubtitleLanguage();
    else
      engine.setSubtitleLanguage(*wishes_.subtitleLanguage);
  }
  if (wishes_.high) engine.setHighThreshold(*wishes_.high);
  if (wishes_.low) engine.setLowThreshold(*wishes_.low);
  if (wishes_.maxTuningTime) engine.setMaxTuningTime(*wishes_.maxTuningTime);
  if (wishes_.startPosition) engine.setStartPosition(*wishes_.startPosition);
  if (wishes_.persistent) engine.setPersistency(*wishes_.persistent);
}

bool SelectingAbrEngine::setUrl(const std::string& address, int32_t& startPositionMs) {
  std::shared_ptr<AbrEngine> engine;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!engine_) {
      EngineMaker& maker = isLocalFileAddress(address) ? fileEngine_ : streamEngine_;
      engine_ = maker ? maker(callbacks_) : nullptr;
      if (engine_) replay(*engine_);
    }
    engine = engine_;
  }
  return engine && engine->setUrl(address, startPositionMs);
}

#define SELECTED_OR(fallback, call)                          \
  do {                                                       \
    if (std::shared_ptr<AbrEngine> engine = selected())      \
      return engine->call;                                   \
    return fallback;                                         \
  } while (0)

int32_t SelectingAbrEngine::duration() { SELECTED_OR(0, duration()); }
int32_t SelectingAbrEngine::position() { SELECTED_OR(0, position()); }
int32_t SelectingAbrEngine::seek(int32_t targetMs) { SELECTED_OR(0, seek(targetMs)); }
int32_t SelectingAbrEngine::durationStatus() { SELECTED_OR(0, durationStatus()); }
int32_t SelectingAbrEngine::currentVariantIndex() { SELECTED_OR(-1, currentVariantIndex()); }
int32_t SelectingAbrEngine::qualityIbs() { SELECTED_OR(0, qualityIbs()); }
int32_t SelectingAbrEngine::qualityDb() { SELECTED_OR(0, qualityDb()); }
int32_t SelectingAbrEngine::qualitySblMs() { SELECTED_OR(0, qualitySblMs()); }
int32_t SelectingAbrEngine::qualityAb() { SELECTED_OR(0, qualityAb()); }
bool SelectingAbrEngine::nextUnit(int32_t track, AbrUnitRef& unit) {
  SELECTED_OR(false, nextUnit(track, unit));
}
uint32_t SelectingAbrEngine::unitArrivals(int32_t track) { SELECTED_OR(0, unitArrivals(track)); }
bool SelectingAbrEngine::waitForUnit(int32_t track, uint32_t seen, int32_t limitMs) {
  SELECTED_OR(false, waitForUnit(track, seen, limitMs));
}
#undef SELECTED_OR

// Setters: kept for the engine to come, and passed on to the one there is.
#define KEEP_AND_PASS(field, value, call)                      \
  do {                                                         \
    std::shared_ptr<AbrEngine> engine;                         \
    {                                                          \
      std::lock_guard<std::mutex> hold(lock_);                 \
      wishes_.field = value;                                   \
      engine = engine_;                                        \
    }                                                          \
    if (engine) engine->call;                                  \
  } while (0)

void SelectingAbrEngine::setAudioLanguage(const std::string& language) {
  KEEP_AND_PASS(audioLanguage, language, setAudioLanguage(language));
}
void SelectingAbrEngine::setSubtitleLanguage(const std::string& language) {
  KEEP_AND_PASS(subtitleLanguage, language, setSubtitleLanguage(language));
}
void SelectingAbrEngine::clearSubtitleLanguage() {
  KEEP_AND_PASS(subtitleLanguage, std::string(), clearSubtitleLanguage());
}
void SelectingAbrEngine::setHighThreshold(const AbrThreshold& threshold) {
  KEEP_AND_PASS(high, threshold, setHighThreshold(threshold));
}
void SelectingAbrEngine::setLowThreshold(const AbrThreshold& threshold) {
  KEEP_AND_PASS(low, threshold, setLowThreshold(threshold));
}
void SelectingAbrEngine::setMaxTuningTime(int32_t value) {
  KEEP_AND_PASS(maxTuningTime, value, setMaxTuningTime(value));
}
void SelectingAbrEngine::setStartPosition(int32_t ms) {
  KEEP_AND_PASS(startPosition, ms, setStartPosition(ms));
}
void SelectingAbrEngine::setPersistency(bool persistent) {
  KEEP_AND_PASS(persistent, persistent, setPersistency(persistent));
}
#undef KEEP_AND_PASS

// Calls that mean nothing before there is a stream.
void SelectingAbrEngine::applyStateZero() {
  if (std::shared_ptr<AbrEngine> engine = selected()) engine->applyStateZero();
}
void SelectingAbrEngine::applyStateOne() {
  if (std::shared_ptr<AbrEngine> engine = selected()) engine->applyStateOne();
}
void SelectingAbrEngine::setCurrentPts(uint32_t low, uint32_t high) {
  if (std::shared_ptr<AbrEngine> engine = selected()) engine->setCurrentPts(low, high);
}
void SelectingAbrEngine::returnUnit(int32_t track, AbrUnitRef unit) {
  if (std::shared_ptr<AbrEngine> engine = selected()) engine->returnUnit(track, std::move(unit));
}
void SelectingAbrEngine::reportStarvation() {
  if (std::shared_ptr<AbrEngine> engine = selected()) engine->reportStarvation();
}

// --- the adaptive-streaming engine behind the element's seam ---------------------------------

namespace {

orbel::abr::EngineThreshold engineThreshold(const AbrThreshold& t) {
  orbel::abr::EngineThreshold out;
  out.bitrate = t.bitrate;
  out.width = t.width;
  out.height = t.height;
  out.valid = t.valid;
  return out;
}

class StreamingAbrEngine : public AbrEngine {
 public:
  explicit StreamingAbrEngine(AbrEngineCallbacks callbacks)
      : callbacks_(std::move(callbacks)), engine_(elementCallbacks(callbacks_)) {}

  bool setUrl(const std::string& address, int32_t& startPositionMs) override {
    int32_t boundary = 0;
    const bool started = engine_.start(address, boundary);
    startPositionMs = started && boundary > 0 ? boundary : 0;
    return started;
  }
  int32_t duration() override { return engine_.duration(); }
  int32_t position() override { return engine_.position(); }
  int32_t seek(int32_t targetMs) override { return engine_.seek(targetMs); }
  int32_t durationStatus() override { return engine_.durationStatus(); }
  int32_t currentVariantIndex() override { return engine_.currentVariantIndex(); }
  int32_t qualityIbs() override { return engine_.qosIbs(); }
  int32_t qualityDb() override { return engine_.qosDb(); }
  int32_t qualitySblMs() override { return engine_.qosSblMs(); }
  int32_t qualityAb() override { return engine_.qosAb(); }
  void setAudioLanguage(const std::string& language) override { engine_.setAudioLanguage(language); }
  void setSubtitleLanguage(const std::string& language) override {
    engine_.setSubtitleLanguage(language);
  }
  void clearSubtitleLanguage() override { engine_.clearSubtitleLanguage(); }
  void setHighThreshold(const AbrThreshold& t) override { engine_.setHighThreshold(engineThreshold(t)); }
  void setLowThreshold(const AbrThreshold& t) override { engine_.setLowThreshold(engineThreshold(t)); }
  void setMaxTuningTime(int32_t value) override { engine_.setMaxTuningTime(value); }
  void setStartPosition(int32_t ms) override { engine_.setStartPosition(ms); }
  void setPersistency(bool persistent) override { engine_.setPersistency(persistent); }
  void applyStateZero() override { engine_.setModeOne(); }
  void applyStateOne() override { engine_.setModeTwo(); }
  void setCurrentPts(uint32_t low, uint32_t high) override {
    engine_.setOutputClock(static_cast<int32_t>(low), static_cast<int32_t>(high));
  }
  void reportStarvation() override { engine_.reportOutputEmpty(); }

  bool nextUnit(int32_t track, AbrUnitRef& unit) override {
    if (track != 0 && track != 1) return false;
    orbel::abr::MediaBufferPtr buffer;
    if (!engine_.pullBlock(track, buffer) || !buffer) return false;
    auto out = std::make_shared<AbrDeliveredUnit>();
    out->size = buffer->size;
    out->data = buffer->data;
    out->endOfStream = buffer->endOfStream;
    out->discontinuity = buffer->discontinuity;
    // A block of a fragmented-MP4 stream holds one sample of one elementary stream, timed by
    // its marker: the element reads it as a raw elementary stream.
    out->rawElementaryStream = buffer->producerFlag != 0 ? 1 : 0;
    if (buffer->marker && (buffer->marker->flags != 0 || out->rawElementaryStream)) {
      out->timingRecord = std::make_shared<AbrTimingRecord>();
      out->timingRecord->hasStart = 1;
      out->timingRecord->startTime = buffer->marker->startTime;
    }
    {
      // The buffer (whose bytes the unit points at) is held until the unit comes back.
      std::lock_guard<std::mutex> hold(lentLock_);
      lent_[track].emplace(out.get(), std::move(buffer));
    }
    unit = std::move(out);
    return true;
  }

  uint32_t unitArrivals(int32_t track) override {
    return track == 0 || track == 1 ? engine_.blockArrivals(track) : 0;
  }
  bool waitForUnit(int32_t track, uint32_t seen, int32_t limitMs) override {
    if (track != 0 && track != 1) return false;
    engine_.waitForBlock(track, seen, std::chrono::milliseconds(std::max(limitMs, 0)));
    return true;
  }

  void returnUnit(int32_t track, AbrUnitRef unit) override {
    if ((track != 0 && track != 1) || !unit) return;
    orbel::abr::MediaBufferPtr buffer;
    {
      std::lock_guard<std::mutex> hold(lentLock_);
      auto found = lent_[track].find(unit.get());
      if (found == lent_[track].end()) return;  // not one of this engine's units
      buffer = std::move(found->second);
      lent_[track].erase(found);
    }
    engine_.releaseBlock(track, std::move(buffer));
  }

 private:
  static orbel::abr::ElementCallbacks elementCallbacks(const AbrEngineCallbacks& c) {
    orbel::abr::ElementCallbacks out;
    out.downloadBitrate = [bitrate = c.bitrate](int32_t value) {
      if (bitrate && value != 0) bitrate(value);
    };
    out.tracksInfo = [information = c.information](const std::string& text) {
      if (information) information(text);
      return true;
    };
    out.errorStatus = [status = c.status, listener = c.listener](const orbel::mox::util::MoxStatus& s) {
      if (status) status(s);
      if (listener) listener->onStatus(s);
    };
    out.subtitle = [subtitles = c.subtitles](const std::string& time, const uint8_t* bytes,
                                             size_t count, const std::string& language) {
      if (subtitles) subtitles(time, bytes, static_cast<uint32_t>(count), language);
    };
    out.audioChangePosition = [change = c.audioChange](int32_t value) {
      if (change) change(static_cast<uint32_t>(value));
    };
    out.playedBitrate = [played = c.playbackBitrate](int32_t value) {
      if (played) played(value);
    };
    return out;
  }

  AbrEngineCallbacks callbacks_;
  orbel::abr::AbrEngine engine_;
  std::mutex lentLock_;
  std::unordered_map<const AbrDeliveredUnit*, orbel::abr::MediaBufferPtr> lent_[2];
};

// The DASH stream's side towards the session core: its tracks as rendition lists, its video
// representations as the variants of the session's stream events (as an HLS playlist's are).
class CoreDashListener : public orbel::abr::DashRenditionBridge {
 public:
  explicit CoreDashListener(orbel::abr::AbrSessionCore& core)
      : DashRenditionBridge(static_cast<orbel::abr::RenditionListener*>(&core)), core_(core) {}

  std::vector<uint32_t> representations(const std::vector<orbel::abr::DashRepresentationEntry>& list,
                                        uint64_t) override {
    orbel::abr::OfferedVariants offered;
    offered.variants.reserve(list.size());
    for (const orbel::abr::DashRepresentationEntry& r : list) {
      orbel::abr::PresentationVariant v;
      v.key = r.key;
      v.name = r.id;
      v.bitrate = r.bitrate;
      v.width = r.width;
      v.height = r.height;
      offered.variants.push_back(std::move(v));
    }
    if (!offered.variants.empty()) events().variants(offered);
    return std::vector<uint32_t>(list.size(), 1);  // every one usable, as for HLS
  }
  // The presentation's kind and length, a dynamic presentation's edge, the near-live report
  // and a transport stream's program tracks go to the session's stream events, as the HLS
  // stream's do.
  void presentation(bool live, int32_t durationMs) override {
    events().presentation(live, durationMs);
  }
  void liveEdge(int32_t edgeMs) override { events().liveEdge(edgeMs); }
  void nearLive(int32_t distanceMs) override { events().nearLive(distanceMs); }
  // A transport-stream segment's program tracks pass the session's stream filter.
  void programTracks(std::vector<orbel::abr::TrackDescriptor>& tracks) override {
    events().programTracks(tracks);
  }

 private:
  orbel::abr::StreamEventSink& events() { return core_; }
  orbel::abr::AbrSessionCore& core_;
};

// The DASH streams' settings of a session: its maximum buffer and the segments it reads.
orbel::abr::DashStreamSettings coreDashSettings(orbel::abr::AbrSessionCore& core) {
  orbel::abr::DashStreamSettings settings;
  settings.maxBufferMs = core.maxBufferMs();
  settings.sessionReads = core.transportStreamSession()
                              ? orbel::abr::DashSessionReads::kTransportStream
                              : orbel::abr::DashSessionReads::kFragmentedMp4;
  return settings;
}

// A DASH stream factory that owns its listener. Its streams pace their video downloads by the
// session core's level (the video on lane 0 the element has yet to take) against the core's
// maximum buffer, as the core's HLS streams do.
class CoreDashFactory : public orbel::abr::DashStreamFactory, public orbel::abr::BufferLevelSource {
 public:
  CoreDashFactory(orbel::abr::AbrSessionCore& core, std::unique_ptr<CoreDashListener> listener)
      : DashStreamFactory(&core, static_cast<orbel::abr::DashStreamListener*>(listener.get()),
                          coreDashSettings(core)),
        core_(core),
        listener_(std::move(listener)) {
    setBufferLevel(this);
    // The representations are the session's rate controller's choice, as an HLS master's
    // variants are.
    setBitrateLogic(&core.bitrateLogic());
  }

  int32_t bufferLevelMs() override { return core_.bufferLevelMs(); }
  int32_t maxBufferMs() override { return core_.maxBufferMs(); }
  void endPauseWhenEmpty(const std::shared_ptr<orbel::abr::SessionTask>& pauseEnd) override {
    core_.endPauseWhenEmpty(pauseEnd);
  }

 private:
  orbel::abr::AbrSessionCore& core_;
  std::unique_ptr<CoreDashListener> listener_;
};

}  // namespace

std::unique_ptr<orbel::abr::MediaStreamFactory> makeCoreDashFactory(
    orbel::abr::AbrSessionCore& core) {
  return std::make_unique<CoreDashFactory>(core, std::make_unique<CoreDashListener>(core));
}

std::shared_ptr<AbrEngine> makeStreamingAbrEngine(AbrEngineCallbacks callbacks) {
  return std::make_shared<StreamingAbrEngine>(std::move(callbacks));
}

void installSelectingAbrEngine() {
  // Sessions play HLS playlists (and transport-stream files) through the HLS stream, and DASH
  // manifests through the DASH stream: its tracks go to the session core as rendition lists,
  // its segments to the core's deliverer.
  installCoreHlsMaker();
  orbel::abr::setDefaultDashMaker(makeCoreDashFactory);
  setDefaultAbrEngineFactory([](AbrEngineCallbacks callbacks) -> std::shared_ptr<AbrEngine> {
    return std::make_shared<SelectingAbrEngine>(
        std::move(callbacks),
        [](AbrEngineCallbacks c) -> std::shared_ptr<AbrEngine> {
          return std::make_shared<FileAbrEngine>(std::move(c), FileAbrEngine::Options{});
        },
        makeStreamingAbrEngine);
  });
}
