#pragma once
// The monotonic clock that timed waits and sleeps are measured on. The system's clock is
// CLOCK_MONOTONIC (the steady clock's); a test hands a clock of its own to what it drives, or
// sets one for the whole process, and moves it by hand.

#include <chrono>

namespace sentrava::platform {

// Time on a monotonic clock, counted from the clock's own start.
using MonotonicTime = std::chrono::nanoseconds;

enum class WaitResult { kWoken, kTimedOut, kFailed };

// One thread's wait on a condition, as a clock sees it.
class TimedWait {
 public:
  // The waiting thread: releases the lock while it blocks and holds it again on return.
  // Until woken (a wake-up may come without a cause, as with any condition).
  virtual void block() = 0;
  // Until woken or `deadline` on the system's clock.
  virtual WaitResult blockUntil(MonotonicTime deadline) = 0;
  // Another thread that wakes the waiter: wakeAll() is called with the lock held.
  virtual bool tryLock() = 0;
  virtual void unlock() = 0;
  virtual void wakeAll() = 0;

 protected:
  ~TimedWait() = default;
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicTime now() = 0;
  virtual void sleepUntil(MonotonicTime deadline) = 0;
  // Blocks `wait` once: until it is woken or `deadline` has come (kTimedOut).
  virtual WaitResult wait(TimedWait& wait, MonotonicTime deadline) = 0;
};

MonotonicClock& systemClock();

// The clock of the calls that are given none (the conditions and sleeps of this layer): the
// system's unless a test has set another. Set it only while no thread waits or sleeps on the
// clock it replaces; null brings back the system's.
MonotonicClock& processClock();
void setProcessClock(MonotonicClock* clock);

void sleepFor(std::chrono::nanoseconds span);  // on processClock()

}  // namespace sentrava::platform
