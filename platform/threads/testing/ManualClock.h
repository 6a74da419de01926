#pragma once
// A monotonic clock that only the test moves. Its waits and sleeps end when advance() has
// brought the time to their deadline; every advance wakes every wait once (one whose
// deadline has not come sees a wake-up without a cause, as a condition may give). The
// counts of waits and sleeps let a test hold on until a thread is blocked on the clock; the
// count of reads, until a thread that spins on the time has looked at it again; settled(),
// until every thread blocked on the clock has taken in the latest advance, so that a test
// can move the time on step by step, each step once the last one has had its effect.

#include "platform/MonotonicClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // Whether some wait or sleep is blocked and every blocked one has looked at the time since
  // the latest advance: a wait or a sleep begun since then, or a sleep that the advance did
  // not bring to its deadline. A wait the advance woke counts as blocked until it has left.
  bool settled();
  // Runs `call` on a thread of its own and moves the time on by `step` each time the clock
  // has settled, until the call has returned: the time moved by then. Time passes only while
  // the threads on the clock wait, so a call that ends at a limit of its own takes the limit
  // (rounded up to a whole step). After `limit` of real time (a guard against a hang) the
  // clock jumps a day on to free the call, and the result is negative.
  std::chrono::nanoseconds timeTaken(const std::function<void()>& call,
                                     std::chrono::nanoseconds step,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Holds on until at least `count` have begun and `blockedCount` are blocked; false after
  // `limit` of real time (a guard against a hang, never a measure).
  bool awaitBlocked(int count, int blockedCount = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Waiter {
    sentrava::platform::TimedWait* wait;
    uint64_t seen;      // the advances it had seen when it looked at the time last
    bool wake = false;  // an advance has yet to wake it
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  sentrava::platform::MonotonicTime now_;
  int begun_ = 0;
  int reads_ = 0;
  int blocked_ = 0;
  uint64_t advances_ = 0;
  std::list<Waiter*> waiters_;     // of wait()
  std::list<uint64_t*> sleepers_;  // of sleepUntil(): the advances each has seen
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
