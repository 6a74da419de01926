#pragma once
// Keeps the output timeline continuous across jumps of the segment times (discontinuities,
// rendition switches, packager restarts): small differences pass through; a jump of more than
// 3 s from the expected time is absorbed into an offset added to all later times, and the
// next time then continues one usual step after the last one.

#include <cstdint>
#include <cstddef>
#include <deque>

#include "base/ClockTime.h"

namespace orbel::abr {

class TimelineRebaser {
 public:
  // The recorded steps kept: the last 64.
  static constexpr size_t kMaxSteps = 64;

  // The output time of an input time; differences within `tolerance` are learnt as steps.
  ClockTime rebase(ClockTime time, ClockTime tolerance);
  // The next input is expected count x milliseconds later; returns the product.
  int64_t announceStep(int32_t count, int32_t milliseconds);
  void recordStep(uint64_t difference);
  // The mean of the recorded steps, or `fallback` when none is recorded.
  uint64_t averageStep(uint64_t fallback) const;
  void reset();

  ClockTime last() const { return last_; }
  ClockTime offset() const { return offset_; }
  const std::deque<uint64_t>& steps() const { return steps_; }
  int32_t announcedMs() const { return announcedMs_; }

  // 3000 ms.
  static ClockTime jumpLimit();

 private:
  ClockTime last_;
  ClockTime offset_ = ClockTime::fromTicks(0);
  std::deque<uint64_t> steps_;
  int32_t announcedMs_ = 0;
};

}  // namespace orbel::abr
