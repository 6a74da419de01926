#include "server/power/WaitableEvent.h"

#include <condition_variable>
#include <mutex>

namespace quorvinapi {

namespace {

class SteadyEvent : public WaitableEvent {
 public:
  bool reset() override {
    std::lock_guard lock(mutex_);
    signalled_ = false;
    return true;
  }
  void signal() override {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    condition_.notify_all();
  }
  bool waitFor(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, timeout, [this] { return signalled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

}  // namespace

std::unique_ptr<WaitableEvent> makeWaitableEvent() { return std::make_unique<SteadyEvent>(); }

}  // namespace quorvinapi
