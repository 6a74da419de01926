#include "parsers/PlaybackClock.h"

#include "base/ClockTime.h"

namespace orbel::abr {

namespace {

// A signed 90 kHz difference in milliseconds, the magnitude truncated.
int64_t ptsToMs(uint64_t later, uint64_t earlier) {
  return static_cast<int64_t>(later - earlier) / 90;
}

}  // namespace

PlaybackClock::PlaybackClock(PtsSource* source, MillisecondClock& system)
    : system_(system), source_(source) {}

void PlaybackClock::setPolling(bool enabled) {
  std::lock_guard lock(mutex_);
  polling_ = enabled;
}

int PlaybackClock::syncState() {
  std::lock_guard lock(mutex_);
  return syncState_;
}

uint32_t PlaybackClock::lastReading() {
  std::lock_guard lock(mutex_);
  return lastReading_;
}

uint32_t PlaybackClock::now(bool raw) {
  const uint32_t T = system_.now(true);
  std::lock_guard lock(mutex_);
  lastReading_ = T;
  if (raw || source_ == nullptr) return T;
  if (start_ == 0) start_ = T;
  const uint32_t t = T - start_;
  if (polling_ && (lastPoll_ == 0 || t - lastPoll_ >= 100)) poll(t);
  if (firstPts_ == kNone) return t;
  const uint32_t reading =
      static_cast<uint32_t>(ptsToMs(lastPts_, firstPts_)) + offset_ - lastUpdate_ + t;
  if (reading > highest_) highest_ = reading;
  return highest_;
}

void PlaybackClock::poll(uint32_t t) {
  lastPoll_ = t;
  uint64_t p = 0;
  if (!source_->currentPts(p) || !isPtsInRange(p)) {
    syncState_ = 0;
    return;
  }
  if (syncState_ == 1 || syncState_ == 2) syncState_ = p == lastPts_ ? 0 : syncState_ + 1;
  if (firstPts_ == kNone) {
    firstPts_ = p;
    offset_ = t;
    syncState_ = 1;
    lastUpdate_ = t;
    lastPts_ = p;
    return;
  }
  const uint64_t L = lastPts_;
  if (L < p && p <= L + 90000 && syncState_ != 0) {
    lastUpdate_ = t;
    lastPts_ = p;
    return;
  }
  // Resynchronise: keep the reading continuous across the jump.
  offset_ += (t - lastUpdate_) + static_cast<uint32_t>(ptsToMs(L, p));
  syncState_ = 1;
  lastUpdate_ = t;
  lastPts_ = p;
}

}  // namespace orbel::abr
