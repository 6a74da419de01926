#include "platform/ConditionWait.h"

namespace sentrava::platform {

namespace {

// One wait on the condition, as the clock sees it. The system's clock is CLOCK_MONOTONIC,
// the steady clock's, so its deadlines are the steady clock's times.
class ConditionVariableWait final : public TimedWait {
 public:
  ConditionVariableWait(std::unique_lock<std::mutex>& lock, std::condition_variable& condition)
      : lock_(lock), condition_(condition) {}
  void block() override { condition_.wait(lock_); }
  WaitResult blockUntil(MonotonicTime deadline) override {
    const std::chrono::steady_clock::time_point until(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    return condition_.wait_until(lock_, until) == std::cv_status::timeout ? WaitResult::kTimedOut
                                                                          : WaitResult::kWoken;
  }
  bool tryLock() override { return lock_.mutex()->try_lock(); }
  void unlock() override { lock_.mutex()->unlock(); }
  void wakeAll() override { condition_.notify_all(); }

 private:
  std::unique_lock<std::mutex>& lock_;
  std::condition_variable& condition_;
};

}  // namespace

WaitResult waitUntil(MonotonicClock& clock, std::condition_variable& condition,
                     std::unique_lock<std::mutex>& lock, MonotonicTime deadline) {
  ConditionVariableWait wait(lock, condition);
  return clock.wait(wait, deadline);
}

}  // namespace sentrava::platform
