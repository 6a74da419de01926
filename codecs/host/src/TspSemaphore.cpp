#include "host/TspSemaphore.h"

#include <chrono>

TspSemaphore::TspSemaphore(int32_t initial, int32_t maximum)
    : count_(initial < 0 ? 0 : initial), maximum_(maximum < 1 ? 1 : maximum) {
  if (count_ > maximum_) count_ = maximum_;
}

// The waiters are woken while the lock is held: a waiter that takes the last count may
// destroy the semaphore as soon as it returns (a completion handle is closed right after its
// wait), so this call must be done with the object before the lock goes.
bool TspSemaphore::release(int32_t n) {
  if (n < 1) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (n > maximum_ - count_) return false;
  count_ += n;
  if (n == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

// Every waiter of a posted signal goes on at once: waking one at a time would make each wait for
// the one before it to be scheduled and post again.
bool TspSemaphore::releaseAll(int32_t n) {
  if (n < 1) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (n > maximum_ - count_) return false;
  count_ += n;
  cv_.notify_all();
  return true;
}

TspSemaphore::WaitResult TspSemaphore::waitPosted(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto posted = [this] { return count_ > 0; };
  if (posted()) return WaitResult::Signalled;
  if (timeoutMs == 0) return WaitResult::TimedOut;
  if (timeoutMs < 0) {
    cv_.wait(lock, posted);
    return WaitResult::Signalled;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), posted) ? WaitResult::Signalled
                                                                          : WaitResult::TimedOut;
}

TspSemaphore::WaitResult TspSemaphore::wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == 0) {
    // A poll: a timed wait of zero would still sleep for the timer's slack.
    if (count_ == 0) return WaitResult::TimedOut;
    --count_;
    return WaitResult::Signalled;
  }
  if (timeoutMs < 0) {
    cv_.wait(lock, [this] { return count_ > 0; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return count_ > 0; })) {
    return WaitResult::TimedOut;
  }
  --count_;
  return WaitResult::Signalled;
}

bool TspSemaphore::tryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

int32_t TspSemaphore::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}
