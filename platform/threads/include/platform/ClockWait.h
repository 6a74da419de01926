#pragma once
// Waits of a std::condition_variable measured on a MonotonicClock, so that code that waits
// under a std::mutex can be given the clock it is timed on.

#include "platform/MonotonicClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace sentrava::platform {

// A wait of a std::condition_variable under a std::mutex.
class ConditionVariableWait final : public TimedWait {
 public:
  ConditionVariableWait(std::unique_lock<std::mutex>& lock, std::condition_variable& condition)
      : lock_(lock), mutex_(lock.mutex()), condition_(condition) {}
  void block() override { condition_.wait(lock_); }
  WaitResult blockUntil(MonotonicTime deadline) override {
    using Steady = std::chrono::steady_clock;
    Steady::time_point until(std::chrono::duration_cast<Steady::duration>(deadline));
    return condition_.wait_until(lock_, until) == std::cv_status::timeout ? WaitResult::kTimedOut
                                                                          : WaitResult::kWoken;
  }
  bool tryLock() override { return mutex_->try_lock(); }
  void unlock() override { mutex_->unlock(); }
  void wakeAll() override { condition_.notify_all(); }

 private:
  std::unique_lock<std::mutex>& lock_;
  std::mutex* const mutex_;
  std::condition_variable& condition_;
};

// Waits on `condition` under `lock` until `ready()` or until `deadline` on `clock`; returns
// the last ready().
template <class Ready>
bool waitUntil(MonotonicClock& clock, std::unique_lock<std::mutex>& lock,
               std::condition_variable& condition, MonotonicTime deadline, Ready ready) {
  ConditionVariableWait wait(lock, condition);
  while (!ready())
    if (clock.wait(wait, deadline) == WaitResult::kTimedOut) return ready();
  return true;
}

template <class Ready>
bool waitFor(MonotonicClock& clock, std::unique_lock<std::mutex>& lock,
             std::condition_variable& condition, std::chrono::nanoseconds timeout, Ready ready) {
  return waitUntil(clock, lock, condition, clock.now() + timeout, std::move(ready));
}

}  // namespace sentrava::platform
