#include "server/power/KeepAwakeController.h"

#include <system_error>

namespace quorvinapi {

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
