#pragma once
// Elapsed milliseconds since a start on a millisecond clock (unsigned 32-bit, so it spans
// the clock's wrap). Owned by one thread.

#include <cstdint>

#include "parsers/MillisecondClock.h"

namespace orbel::abr {

class Stopwatch {
 public:
  explicit Stopwatch(MillisecondClock& clock) : start_(clock.now(false)), clock_(&clock) {}
  uint32_t elapsed() const { return clock_->now(false) - start_; }
  uint32_t restart() { return start_ = clock_->now(false); }
  uint32_t start() const { return start_; }

 private:
  uint32_t start_;
  MillisecondClock* clock_;
};

}  // namespace orbel::abr
