#pragma once
// A start on a millisecond clock and the last lap measured from it. Owned by one thread.

#include <cstdint>

#include "parsers/MillisecondClock.h"

namespace orbel::abr {

class LapTimer {
 public:
  explicit LapTimer(MillisecondClock& clock) : clock_(&clock), start_(clock.now(false)) {}
  // lap := now - start; read it afterwards with lapTime().
  void lap() { lap_ = clock_->now(false) - start_; }
  uint32_t lapTime() const { return lap_; }

 private:
  MillisecondClock* clock_;
  uint32_t start_;
  uint32_t lap_ = 0;
};

}  // namespace orbel::abr
