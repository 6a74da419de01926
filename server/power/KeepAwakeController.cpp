#include "server/power/KeepAwakeController.h"

#include <condition_variable>
#include <system_error>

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

KeepAwakeController::KeepAwakeController()
    : KeepAwakeController(sentrava::platform::makeIdleNudger(), makeWaitableEvent()) {}

KeepAwakeController::KeepAwakeController(std::shared_ptr<sentrava::platform::IdleNudger> nudger,
                                         std::unique_ptr<WaitableEvent> event)
    : nudger_(std::move(nudger)), event_(std::move(event)) {}

KeepAwakeController::~KeepAwakeController() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) stop();
}

bool KeepAwakeController::setAllowScreenSaver(bool allow) {
  if (!event_) return false;
  std::lock_guard lock(mutex_);
  const bool runs = thread_.joinable();
  if (allow && runs) return stop();
  if (!allow && !runs) return start();
  return true;
}

bool KeepAwakeController::start() {
  if (!event_->reset()) return false;
  running_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

bool KeepAwakeController::stop() {
  event_->signal();
  running_ = false;
  thread_.join();
  return true;
}

void KeepAwakeController::run() {
  int ticks = 0;
  while (running_) {
    if (ticks % kPassesPerNudge == 0) {
      ticks = 0;
      if (nudger_) nudger_->nudge();
    }
    ++ticks;
    if (event_->waitFor(kPassTime)) return;
  }
}

}  // namespace quorvinapi
