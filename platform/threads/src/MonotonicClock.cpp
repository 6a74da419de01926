#include "platform/MonotonicClock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace sentrava::platform {

namespace {

timespec toTimespec(MonotonicTime time) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
}

class SystemClock final : public MonotonicClock {
 public:
  MonotonicTime now() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
  void sleepUntil(MonotonicTime deadline) override {
    if (deadline <= MonotonicTime::zero()) return;
    timespec until = toTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
  }
  WaitResult wait(TimedWait& wait, MonotonicTime deadline) override {
    return wait.blockUntil(deadline);
  }
};

SystemClock& theSystemClock() {
  static SystemClock clock;
  return clock;
}

std::atomic<MonotonicClock*> installed{nullptr};

}  // namespace

MonotonicClock& systemClock() { return theSystemClock(); }

MonotonicClock& processClock() {
  MonotonicClock* clock = installed.load(std::memory_order_acquire);
  return clock ? *clock : theSystemClock();
}

void setProcessClock(MonotonicClock* clock) { installed.store(clock, std::memory_order_release); }

void sleepFor(std::chrono::nanoseconds span) {
  MonotonicClock& clock = processClock();
  clock.sleepUntil(clock.now() + span);
}

}  // namespace sentrava::platform
