#include "platform/TimerClock.h"

namespace sentrava::platform {

namespace {

class SteadyTimerClock : public TimerClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                 TimePoint due) override {
    changed.wait_until(lock, due);
  }
};

}  // namespace

std::shared_ptr<TimerClock> steadyTimerClock() {
  static const std::shared_ptr<TimerClock> clock = std::make_shared<SteadyTimerClock>();
  return clock;
}

}  // namespace sentrava::platform
