#pragma once
// The streaming element's handle on the adaptive-streaming engine: the player's wishes go in
// (URL, languages, thresholds, tuning time, start position, seeks), media buffers come out of
// two lanes, statistics and positions are read back. Every operation forwards to the engine;
// the session-facing ones do nothing (or answer -1) without a running, started session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/AbrEngineCore.h"

namespace orbel::abr {

class AbrEngine {
 public:
  explicit AbrEngine(ElementCallbacks callbacks, ChannelOps channels = messageClientChannels())
      : core_(std::make_unique<AbrEngineCore>(std::move(callbacks), channels)) {}

  bool start(const std::string& url, int32_t& boundary) { return core_->start(url, boundary); }

  void setAudioLanguage(const std::string& text);
  bool setSubtitleLanguage(const std::string& text);
  bool clearSubtitleLanguage();
  void setLowThreshold(const EngineThreshold& low);
  void setHighThreshold(const EngineThreshold& high);
  void setMaxTuningTime(int32_t ms);
  void setPersistency(bool on) { core_->setPersistency(on); }
  void setStartPosition(int32_t ms) { core_->setStartPosition(ms); }
  // Clamped to the live edge in live mode; the session's clipped boundary, -1 without one.
  int32_t seek(int32_t targetMs);
  int32_t position() { return AbrSessionApi::queryPosition(core_->session(), 3); }
  int32_t duration() const { return core_->consumer().snapshot().duration; }
  int32_t durationStatus() const { return core_->consumer().snapshot().durationStatus; }
  int32_t currentVariantIndex() const { return core_->consumer().currentVariantIndex(); }
  int32_t qosIbs() const { return core_->consumer().snapshot().qosIbs; }
  int32_t qosDb() const { return core_->consumer().snapshot().qosDb; }
  int32_t qosSblMs() const { return core_->consumer().snapshot().qosSblMs; }
  int32_t qosAb() const { return core_->consumer().snapshot().qosAb; }

  bool pullBlock(int32_t lane, MediaBufferPtr& out) {
    return core_->consumer().pullBlock(lane, out) == MediaBufferQueue::kPopped;
  }
  void releaseBlock(int32_t lane, MediaBufferPtr block) {
    core_->consumer().releaseBlock(lane, std::move(block));
  }
  // The lane's arrivals count (MediaBufferQueue::arrivals), read before a pull, and the wait
  // after one that found nothing: true once a block came (or the lane was emptied), false
  // when `limit` passed first.
  uint32_t blockArrivals(int32_t lane) { return core_->consumer().lanes().queue(lane).arrivals(); }
  bool waitForBlock(int32_t lane, uint32_t seen, std::chrono::milliseconds limit) {
    return core_->consumer().lanes().queue(lane).waitForArrival(seen, limit);
  }
  void setOutputClock(int32_t low, int32_t high) {
    core_->consumer().setOutputClock(static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low)));
  }
  void reportOutputEmpty() { AbrSessionApi::outputEmpty(core_->session()); }
  void setModeOne() { AbrSessionApi::setModeOne(core_->session()); }
  void setModeTwo() { AbrSessionApi::setModeTwo(core_->session()); }

  AbrEngineCore& core() { return *core_; }

 private:
  bool running() const { return core_->session() != nullptr && core_->sessionStarted(); }

  std::unique_ptr<AbrEngineCore> core_;
};

}  // namespace orbel::abr
