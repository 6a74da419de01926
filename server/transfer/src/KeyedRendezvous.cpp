#include "server/transfer/KeyedRendezvous.h"

#include "platform/ConditionWait.h"

namespace varn {

KeyedRendezvous::KeyedRendezvous(sentrava::platform::MonotonicClock* clock)
    : clock_(clock ? *clock : sentrava::platform::systemClock()) {}

void KeyedRendezvous::post(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
  }
  posted_.notify_all();
}

bool KeyedRendezvous::wait(const std::string& key, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto deadline = clock_.now() + limit;
  while (keys_.count(key) == 0) {
    if (clock_.now() >= deadline) return false;
    if (sentrava::platform::waitUntil(clock_, posted_, lock, deadline) ==
        sentrava::platform::WaitResult::kFailed)
      return false;
  }
  keys_.erase(key);
  return true;
}

void KeyedRendezvous::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}

bool KeyedRendezvous::holds(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(key) != 0;
}

}  // namespace varn
