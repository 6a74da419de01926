#include "ManualClock.h"

#include "WaitUntil.h"

#include <atomic>
#include <thread>

namespace sp = sentrava::platform;

namespace testclock {

ManualClock::ManualClock(sp::MonotonicTime start) : now_(start) {}

ManualClock::~ManualClock() = default;

sp::MonotonicTime ManualClock::now() {
  std::lock_guard lock(mutex_);
  ++reads_;
  return now_;
}

void ManualClock::sleepUntil(sp::MonotonicTime deadline) {
  std::unique_lock lock(mutex_);
  if (now_ >= deadline) return;
  ++begun_;
  ++blocked_;
  uint64_t seen = advances_;
  auto place = sleepers_.insert(sleepers_.end(), &seen);
  changed_.notify_all();
  changed_.wait(lock, [&] {
    if (seen != advances_) {  // an advance that leaves it asleep: it has taken it in now
      seen = advances_;
      changed_.notify_all();
    }
    return now_ >= deadline;
  });
  sleepers_.erase(place);
  --blocked_;
  changed_.notify_all();
}

// The waiting thread holds the wait's lock from before it is entered here until block()
// releases it, so an advance, which must take that lock to wake it, cannot slip in between
// and be missed.
sp::WaitResult ManualClock::wait(sp::TimedWait& wait, sp::MonotonicTime deadline) {
  Waiter waiter{&wait, 0};
  {
    std::lock_guard lock(mutex_);
    if (now_ >= deadline) return sp::WaitResult::kTimedOut;
    waiter.seen = advances_;
    waiters_.push_back(&waiter);
    ++begun_;
    ++blocked_;
    changed_.notify_all();
  }
  wait.block();
  std::lock_guard lock(mutex_);
  waiters_.remove(&waiter);
  --blocked_;
  changed_.notify_all();
  return now_ >= deadline ? sp::WaitResult::kTimedOut : sp::WaitResult::kWoken;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  std::unique_lock lock(mutex_);
  now_ += step;
  ++advances_;
  for (Waiter* waiter : waiters_) waiter->wake = true;
  changed_.notify_all();
  // A waiter's lock is only tried, never awaited, while this clock's lock is held: the
  // waiter takes the two in the other order. One that is busy is tried again.
  for (;;) {
    bool pending = false;
    for (Waiter* waiter : waiters_) {
      if (!waiter->wake) continue;
      if (waiter->wait->tryLock()) {
        waiter->wait->wakeAll();
        waiter->wait->unlock();
        waiter->wake = false;
      } else {
        pending = true;
      }
    }
    if (!pending) return;
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
}

int ManualClock::begun() {
  std::lock_guard lock(mutex_);
  return begun_;
}

int ManualClock::reads() {
  std::lock_guard lock(mutex_);
  return reads_;
}

bool ManualClock::settled() {
  std::lock_guard lock(mutex_);
  if (blocked_ == 0) return false;
  for (Waiter* waiter : waiters_)
    if (waiter->seen != advances_) return false;
  for (uint64_t* seen : sleepers_)
    if (*seen != advances_) return false;
  return true;
}

int ManualClock::blocked() {
  std::lock_guard lock(mutex_);
  return blocked_;
}

bool ManualClock::awaitBlocked(int count, int blockedCount, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return begun_ >= count && blocked_ >= blockedCount; });
}

std::chrono::nanoseconds ManualClock::timeTaken(const std::function<void()>& call,
                                                std::chrono::nanoseconds step,
                                                std::chrono::milliseconds limit) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned = true;
  });
  std::chrono::nanoseconds moved{0};
  const auto guard = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        guard - std::chrono::steady_clock::now());
    if (!waitUntil([&] { return returned.load() || settled(); },
                   std::max(left, std::chrono::milliseconds(0)))) {
      advance(std::chrono::hours(24));
      moved = std::chrono::nanoseconds(-1);
      break;
    }
    if (returned) break;
    advance(step);
    moved += step;
  }
  caller.join();
  return moved;
}

ProcessClockScope::ProcessClockScope(sp::MonotonicClock& clock) { sp::setProcessClock(&clock); }
ProcessClockScope::~ProcessClockScope() { sp::setProcessClock(nullptr); }

}  // namespace testclock
