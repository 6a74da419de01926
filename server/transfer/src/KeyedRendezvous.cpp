#include "server/transfer/KeyedRendezvous.h"

namespace varn {

namespace {

// One wait on the rendezvous's condition, as its clock sees it.
class RendezvousWait final : public sentrava::platform::TimedWait {
 public:
  RendezvousWait(std::unique_lock<std::mutex>& lock, std::condition_variable& condition)
      : lock_(lock), condition_(condition) {}
  void block() override { condition_.wait(lock_); }
  sentrava::platform::WaitResult blockUntil(sentrava::platform::MonotonicTime deadline) override {
    const std::chrono::steady_clock::time_point until(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    return condition_.wait_until(lock_, until) == std::cv_status::timeout
               ? sentrava::platform::WaitResult::kTimedOut
               : sentrava::platform::WaitResult::kWoken;
  }
  bool tryLock() override { return lock_.mutex()->try_lock(); }
  void unlock() override { lock_.mutex()->unlock(); }
  void wakeAll() override { condition_.notify_all(); }

 private:
  std::unique_lock<std::mutex>& lock_;
  std::condition_variable& condition_;
};

}  // namespace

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
  RendezvousWait wait(lock, posted_);
  while (keys_.count(key) == 0) {
    if (clock_.now() >= deadline) return false;
    if (clock_.wait(wait, deadline) == sentrava::platform::WaitResult::kFailed) return false;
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
