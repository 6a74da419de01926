#include "common/CountdownLatch.h"

#include <chrono>

void CountdownLatch::countDown() {
  std::lock_guard lock(mutex_);
  if (--count_ <= 0 && !released_) {
    released_ = true;
    condition_.notify_all();
  }
}

bool CountdownLatch::waitFor(long seconds, long nanoseconds) {
  seconds += nanoseconds / 1000000000L;
  nanoseconds %= 1000000000L;
  // A steady deadline: the wait is not stretched or cut by changes of the wall clock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) +
                  std::chrono::nanoseconds(nanoseconds);
  std::unique_lock lock(mutex_);
  return condition_.wait_until(lock, deadline, [this] { return released_; });
}
