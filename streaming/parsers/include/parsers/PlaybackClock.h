#pragma once
// A millisecond clock that follows the presentation time stamps of the playing stream: it
// moves with the stream while time stamps advance by at most a second per step, and keeps
// its reading continuous (and never decreasing) across jumps and repeats.

#include <cstdint>
#include <mutex>

#include "parsers/MillisecondClock.h"
#include "parsers/PtsSource.h"

namespace orbel::abr {

class PlaybackClock : public MillisecondClock {
 public:
  // `source` may be null (the clock then reads the system time relative to nothing: the
  // system time itself). `system` is the millisecond source the clock runs on.
  explicit PlaybackClock(PtsSource* source, MillisecondClock& system = systemMillisecondClock());

  uint32_t now(bool raw) override;

  void setPolling(bool enabled);
  int syncState();
  uint32_t lastReading();

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  void poll(uint32_t t);

  MillisecondClock& system_;
  std::mutex mutex_;
  bool polling_ = false;
  int syncState_ = 0;
  PtsSource* source_;
  uint64_t firstPts_ = kNone;
  uint64_t lastPts_ = kNone;
  uint32_t offset_ = 0;
  uint32_t lastUpdate_ = 0;
  uint32_t lastPoll_ = 0;
  uint32_t highest_ = 0;
  uint32_t start_ = 0;
  uint32_t lastReading_ = 0;
};

}  // namespace orbel::abr
