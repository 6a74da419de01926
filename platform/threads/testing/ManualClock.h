#pragma once
// A monotonic clock that only the test moves. Its waits and sleeps end when advance() has
// brought the time to their deadline; every advance wakes every wait once (one whose
// deadline has not come sees a wake-up without a cause, as a condition may give). The
// counts of waits and sleeps let a test hold on until a thread is blocked on the clock; the
// count of reads, until a thread that spins on the time has looked at it again.

#include "platform/MonotonicClock.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace testclock {

class ManualClock : public sentrava::platform::MonotonicClock {
 public:
  explicit ManualClock(sentrava::platform::MonotonicTime start = std::chrono::hours(1));
  ~ManualClock() override;

  sentrava::platform::MonotonicTime now() override;
  void sleepUntil(sentrava::platform::MonotonicTime deadline) override;
  sentrava::platform::WaitResult wait(sentrava::platform::TimedWait& wait,
                                      sentrava::platform::MonotonicTime deadline) override;

  // Moves the time on and wakes every wait and sleep; returns once each wait has been
  // woken.
  void advance(std::chrono::nanoseconds step);

  // Waits and sleeps begun since the clock was made, and those blocked now.
  int begun();
  int blocked();
  // Calls of now() since the clock was made. One taken after an advance saw the new time.
  int reads();
  // Holds on until at least `count` have begun and `blockedCount` are blocked; false after
  // `limit` of real time (a guard against a hang, never a measure).
  bool awaitBlocked(int count, int blockedCount = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Waiter {
    sentrava::platform::TimedWait* wait;
    bool wake = false;  // an advance has yet to wake it
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  sentrava::platform::MonotonicTime now_;
  int begun_ = 0;
  int reads_ = 0;
  int blocked_ = 0;
  std::list<Waiter*> waiters_;
};

// Sets a clock as the process clock for the life of the scope.
class ProcessClockScope {
 public:
  explicit ProcessClockScope(sentrava::platform::MonotonicClock& clock);
  ~ProcessClockScope();
  ProcessClockScope(const ProcessClockScope&) = delete;
  ProcessClockScope& operator=(const ProcessClockScope&) = delete;
};

}  // namespace testclock
