#include "session/SessionTask.h"

namespace orbel::abr {

void SessionTask::runOnce() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    started_ = true;
  }
  run();
}

bool SessionTask::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  return !started_;
}

bool SessionTask::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool SessionTask::started() {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace orbel::abr
