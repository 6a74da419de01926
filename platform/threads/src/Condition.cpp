#include "platform/Condition.h"

#include <cerrno>
#include <ctime>

namespace sentrava::platform {

namespace {

// A wait of a Condition under its lock, for the clock.
class LockedConditionWait final : public TimedWait {
 public:
  LockedConditionWait(Condition& condition, RecursiveLock& lock)
      : condition_(condition), lock_(lock) {}
  void block() override { pthread_cond_wait(&condition_.native, &lock_.native); }
  WaitResult blockUntil(MonotonicTime deadline) override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
    timespec until{static_cast<time_t>(seconds.count()),
                   static_cast<long>((deadline - seconds).count())};
    int rc = pthread_cond_timedwait(&condition_.native, &lock_.native, &until);
    if (rc == 0) return WaitResult::kWoken;
    return rc == ETIMEDOUT ? WaitResult::kTimedOut : WaitResult::kFailed;
  }
  bool tryLock() override { return lock_.tryLock(); }
  void unlock() override { lock_.unlock(); }
  void wakeAll() override { condition_.broadcast(); }

 private:
  Condition& condition_;
  RecursiveLock& lock_;
};

}  // namespace

bool Condition::init() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&native, &attributes);
  pthread_condattr_destroy(&attributes);
  return rc == 0;
}

bool Condition::destroy() { return pthread_cond_destroy(&native) == 0; }
bool Condition::wait(RecursiveLock& lock) { return pthread_cond_wait(&native, &lock.native) == 0; }

WaitResult Condition::waitUntil(RecursiveLock& lock, MonotonicTime deadline) {
  MonotonicClock& clock = processClock();
  if (deadline < clock.now()) return WaitResult::kTimedOut;
  LockedConditionWait wait(*this, lock);
  return clock.wait(wait, deadline);
}

bool Condition::signal() { return pthread_cond_signal(&native) == 0; }
bool Condition::broadcast() { return pthread_cond_broadcast(&native) == 0; }

}  // namespace sentrava::platform
