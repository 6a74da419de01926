#pragma once
// The engine's millisecond clock for tests: the platform's manual monotonic clock read in
// milliseconds (truncated to 32 bits, as the system's is), started where the test asks, for
// instance just below 2^31 or 2^32 ms to cross the wrap of the 32-bit count.

#include <chrono>
#include <cstdint>

#include "ManualClock.h"
#include "parsers/MillisecondClock.h"

namespace enginetest {

class EngineManualClock : public orbel::abr::MillisecondClock {
 public:
  explicit EngineManualClock(uint64_t startMs = 1000)
      : monotonic_(std::chrono::milliseconds(startMs)), reader_(monotonic_) {}

  uint32_t now(bool raw) override { return reader_.now(raw); }
  void advance(uint32_t ms) { monotonic_.advance(std::chrono::milliseconds(ms)); }
  testclock::ManualClock& monotonic() { return monotonic_; }

 private:
  testclock::ManualClock monotonic_;
  orbel::abr::MonotonicMillisecondClock reader_;
};

}  // namespace enginetest
