#pragma once
// A timer clock that only the test moves. The timers' waits on it end when it is moved past
// their due time (or when their own timer wakes them), so a test counts ticks by the clock's
// arithmetic, never by the machine's timing.
//
// Move the clock and destroy the timers that use it from one thread (the test's).

#include "platform/TimerClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace sentrava::platform {

class ManualTimerClock : public TimerClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                 TimePoint due) override {
    Waiter self{&changed, lock.mutex(), due};
    {
      std::lock_guard own(mutex_);
      if (now_ >= due) return;
      waiters_.push_back(self);
      waitersChanged_.notify_all();
    }
    // Still under the timer's lock since it looked at the time: a move of the clock that
    // wakes this wait takes that lock first, so it cannot come between the look and the wait.
    changed.wait(lock);
    std::lock_guard own(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), self));
    waitersChanged_.notify_all();
  }

  // Moves the clock on and wakes the waits it passes.
  void advance(std::chrono::steady_clock::duration step) {
    std::vector<Waiter> passed;
    {
      std::lock_guard own(mutex_);
      now_ += step;
      for (const Waiter& waiter : waiters_)
        if (waiter.due <= now_) passed.push_back(waiter);
    }
    for (const Waiter& waiter : passed) {
      std::lock_guard timer(*waiter.mutex);
      waiter.changed->notify_all();
    }
  }

  // Blocks until a timer waits for a time still to come, that is, until everything the clock
  // has passed so far has run. False after ten seconds of the machine's time (a timer that
  // never waits again).
  bool awaitWaiting() {
    std::unique_lock own(mutex_);
    return waitersChanged_.wait_for(own, std::chrono::seconds(10),
                                    [&] { return hasFutureWaiterLocked(); });
  }

  // The same for `count` timers at once (the clock of several timers).
  bool awaitWaiting(size_t count) {
    std::unique_lock own(mutex_);
    return waitersChanged_.wait_for(own, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                               [&](const Waiter& w) { return w.due > now_; })) >=
             count;
    });
  }

  // How many timers wait now.
  size_t waiting() {
    std::lock_guard own(mutex_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    std::condition_variable* changed;
    std::mutex* mutex;
    TimePoint due;
    bool operator==(const Waiter&) const = default;
  };

  bool hasFutureWaiterLocked() const {
    return std::any_of(waiters_.begin(), waiters_.end(),
                       [&](const Waiter& waiter) { return waiter.due > now_; });
  }

  std::mutex mutex_;
  std::condition_variable waitersChanged_;
  TimePoint now_{};
  std::vector<Waiter> waiters_;
};

}  // namespace sentrava::platform
