#pragma once
// The engine's millisecond clock: an unsigned 32-bit count of milliseconds that wraps, read
// by the session's timers and by the stream clock. Differences are taken in unsigned 32-bit
// arithmetic, so readings stay comparable across the wrap.

#include <cstdint>

namespace sentrava::platform {
class MonotonicClock;
}

namespace orbel::abr {

class MillisecondClock {
 public:
  virtual ~MillisecondClock() = default;
  // `raw` asks for the system time itself where an implementation would correct it.
  virtual uint32_t now(bool raw) = 0;
};

// Milliseconds of a monotonic clock, truncated to 32 bits. The system's is CLOCK_MONOTONIC;
// a test hands in a clock it moves by hand.
class MonotonicMillisecondClock : public MillisecondClock {
 public:
  explicit MonotonicMillisecondClock(sentrava::platform::MonotonicClock& clock);
  uint32_t now(bool raw) override;

 private:
  sentrava::platform::MonotonicClock& clock_;
};

// The process's system millisecond clock (over the system's monotonic clock).
MillisecondClock& systemMillisecondClock();

}  // namespace orbel::abr
