#include "common/Synchronizer.h"

#include <chrono>

namespace orbel::util {

void Synchronizer::signal() {
  // Notified under the lock: a waiter may destroy the synchronizer as soon as it sees the flag.
  std::lock_guard lock(mutex_);
  signalled_ = true;
  condition_.notify_all();
}

void Synchronizer::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

void Synchronizer::wait() {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [this] { return signalled_; });
}

bool Synchronizer::timedWait(unsigned milliseconds) {
  std::unique_lock lock(mutex_);
  return condition_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return signalled_; });
}

}  // namespace orbel::util
