#include "capture/RingSync.h"

#include "platform/Futex.h"

#include <atomic>
#include <sched.h>
#include <thread>

namespace sp = sentrava::platform;

namespace Pictar {
namespace {

std::atomic_ref<uint32_t> word(uint32_t& value) { return std::atomic_ref<uint32_t>(value); }

// After this many yields a waiting locker sleeps a little between tries, so a lock held
// long (by a stopped or dead peer) does not cost a whole core until the deadline.
constexpr int kYieldsBeforeNapping = 1000;

void pause(int tries) {
  if (tries < kYieldsBeforeNapping) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// A sleep on the command word, as the clock drives it. The system's clock sleeps on the
// futex with the deadline; a test clock calls block() and wakes it with wakeAll(), which a
// futex sleep cannot be told of, so block() sleeps in short slices and looks at its flag
// between them.
class CommandWait final : public sp::TimedWait {
 public:
  explicit CommandWait(uint32_t& command) : command_(command) {}

  void block() override {
    while (!woken_.load(std::memory_order_acquire) &&
           word(command_).load(std::memory_order_acquire) == kNothingPending) {
      sp::MonotonicTime slice = sp::systemClock().now() + std::chrono::milliseconds(2);
      sp::futexWait(&command_, kNothingPending, &slice);
    }
  }
  sp::WaitResult blockUntil(sp::MonotonicTime deadline) override {
    switch (sp::futexWait(&command_, kNothingPending, &deadline)) {
      case sp::FutexResult::kTimedOut: return sp::WaitResult::kTimedOut;
      case sp::FutexResult::kFailed: return sp::WaitResult::kFailed;
      default: return sp::WaitResult::kWoken;
    }
  }
  bool tryLock() override { return true; }
  void unlock() override {}
  void wakeAll() override { woken_.store(true, std::memory_order_release); }

 private:
  uint32_t& command_;
  std::atomic<bool> woken_{false};
};

// Under the enter lock: takes a pending command when there is one and, when it does or
// `giveUp` is set, unregisters. True when a command was taken. A condition whose enter lock
// cannot be had within `span` (a peer that died holding it) counts as notified, so the
// caller looks at its predicate again.
bool leaveOnCommand(RingCondition& condition, bool giveUp, sp::MonotonicClock& clock,
                    std::chrono::nanoseconds span) {
  if (!lockWord(condition.enterLock, clock, clock.now() + span)) return true;
  uint32_t command = word(condition.command).load(std::memory_order_relaxed);
  bool taken = command != kNothingPending;
  if (taken || giveUp) {
    if (command == kNotifyOne) word(condition.command).store(kNothingPending);
    uint32_t waiters = word(condition.waiters).load(std::memory_order_relaxed);
    if (waiters > 0) --waiters;
    word(condition.waiters).store(waiters, std::memory_order_relaxed);
    if (waiters == 0) word(condition.command).store(kNothingPending, std::memory_order_relaxed);
  }
  unlockWord(condition.enterLock);
  return taken;
}

}  // namespace

bool lockWord(uint32_t& lock, sp::MonotonicClock& clock, sp::MonotonicTime deadline) {
  std::atomic_ref<uint32_t> ref = word(lock);
  for (int tries = 0;; ++tries) {
    uint32_t expected = 0;
    if (ref.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                  std::memory_order_relaxed))
      return true;
    if (clock.now() >= deadline) return false;
    pause(tries);
  }
}

void unlockWord(uint32_t& lock) { word(lock).store(0, std::memory_order_release); }

WaitOutcome waitCondition(RingCondition& condition, uint32_t& lock, sp::MonotonicClock& clock,
                          sp::MonotonicTime deadline, std::chrono::nanoseconds relock) {
  // Registered while the ring's lock is still held: a notifier has to take that lock before
  // it changes what we wait for, and then finds us registered.
  if (!lockWord(condition.enterLock, clock, clock.now() + relock)) return WaitOutcome::kTimedOut;
  word(condition.waiters).fetch_add(1, std::memory_order_relaxed);
  unlockWord(condition.enterLock);
  unlockWord(lock);

  WaitOutcome outcome = WaitOutcome::kNotified;
  for (;;) {
    if (leaveOnCommand(condition, false, clock, relock)) break;
    if (clock.now() >= deadline) {
      // A notification that came at the deadline still counts.
      if (!leaveOnCommand(condition, true, clock, relock)) outcome = WaitOutcome::kTimedOut;
      break;
    }
    CommandWait sleep(condition.command);
    sp::WaitResult slept = clock.wait(sleep, deadline);
    if (slept == sp::WaitResult::kFailed) {
      if (!leaveOnCommand(condition, true, clock, relock)) outcome = WaitOutcome::kTimedOut;
      break;
    }
    if (slept == sp::WaitResult::kWoken &&
        word(condition.command).load(std::memory_order_acquire) == kNothingPending) {
      // A wake without a notification: the caller checks its predicate again.
      leaveOnCommand(condition, true, clock, relock);
      break;
    }
    // Timed out, or a command is pending: the top of the loop decides.
  }
  if (!lockWord(lock, clock, clock.now() + relock)) return WaitOutcome::kLockLost;
  return outcome;
}

void notifyCondition(RingCondition& condition, uint32_t kind, sp::MonotonicClock& clock) {
  if (!lockWord(condition.enterLock, clock, clock.now() + std::chrono::seconds(2))) return;
  bool anyone = word(condition.waiters).load(std::memory_order_relaxed) > 0;
  if (anyone && word(condition.command).load(std::memory_order_relaxed) != kNotifyAll)
    word(condition.command).store(kind, std::memory_order_release);
  unlockWord(condition.enterLock);
  if (anyone) sp::futexWake(&condition.command);
}

void wakeWithoutNotification(RingCondition& condition) { sp::futexWake(&condition.command); }

}  // namespace Pictar
