#pragma once
// The clock a TimerThread keeps its schedule on: what time it is, and the wait for the time
// of the next tick. The steady clock is the one of every program; tests move a clock of
// their own by hand.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sentrava::platform {

class TimerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TimerClock() = default;
  virtual TimePoint now() = 0;
  // Waits on `changed` (with `lock` held on entry and on return) until it is notified or the
  // clock reaches `due`. It may return earlier; the caller looks at the time again.
  virtual void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                         TimePoint due) = 0;
};

// The steady clock (one object shared by every timer).
std::shared_ptr<TimerClock> steadyTimerClock();

}  // namespace sentrava::platform
