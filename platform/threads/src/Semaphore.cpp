#include "platform/Semaphore.h"

namespace sentrava::platform {

bool Semaphore::post() {
  {
    std::lock_guard lock(mutex_);
    if (value_ >= maximum_) return false;
    ++value_;
  }
  changed_.notify_one();
  return true;
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return value_ > 0; });
  --value_;
}

int Semaphore::value() {
  std::lock_guard lock(mutex_);
  return value_;
}

}  // namespace sentrava::platform
