// The clock the tests move by hand: it moves only when advanced, and no wake-up is lost
// between a waiter's look at the time and its block.

#include "platform/Condition.h"
#include "platform/ConditionWait.h"
#include "platform/RecursiveLock.h"

#include "ManualClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenAdvanced) {
  testclock::ManualClock clock(5s);
  EXPECT_EQ(sp::MonotonicTime(5s), clock.now());
  clock.advance(250ms);
  EXPECT_EQ(sp::MonotonicTime(5250ms), clock.now());
}

TEST(ManualClock, NoWakeUpIsLostWhileTheWaiterLooksAtTheTime) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  sp::RecursiveLock lock;
  sp::Condition condition;
  ASSERT_TRUE(lock.init());
  ASSERT_TRUE(condition.init());
  constexpr int kRounds = 300;
  std::atomic<int> armed{0}, finished{0};
  std::thread waiter([&] {
    for (int round = 1; round <= kRounds; ++round) {
      lock.lock();
      sp::MonotonicTime deadline = clock.now() + 1ms;
      armed = round;
      while (condition.waitUntil(lock, deadline) == sp::WaitResult::kWoken) {}
      lock.unlock();
      finished = round;
    }
  });
  // One advance per round, landing wherever the waiter happens to be between taking its
  // deadline and blocking: each wait must end without another.
  bool ended = true;
  for (int round = 1; round <= kRounds && ended; ++round) {
    while (armed < round) std::this_thread::yield();
    clock.advance(1ms);
    auto guard = std::chrono::steady_clock::now() + 20s;  // against a hang, not a measure
    while (finished < round && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    ended = finished == round;
    EXPECT_TRUE(ended) << "round " << round;
  }
  while (finished < kRounds) clock.advance(1ms);  // lets a waiter left behind finish
  waiter.join();
  condition.destroy();
  lock.destroy();
}

namespace {

// A wait that the clock wakes as any other, but that stays in block() after the wake until
// the test lets it go.
class HeldWait final : public sp::TimedWait {
 public:
  void block() override {
    std::unique_lock held(lock, std::adopt_lock);
    changed.wait(held, [&] { return woken && let; });
    held.release();
  }
  sp::WaitResult blockUntil(sp::MonotonicTime) override { return sp::WaitResult::kFailed; }
  bool tryLock() override { return lock.try_lock(); }
  void unlock() override { lock.unlock(); }
  void wakeAll() override {
    woken = true;
    changed.notify_all();
  }
  void letGo() {
    std::lock_guard held(lock);
    let = true;
    changed.notify_all();
  }

  std::mutex lock;

 private:
  std::condition_variable changed;
  bool woken = false;
  bool let = false;
};

}  // namespace

TEST(ManualClock, SettledOnceEveryBlockedThreadHasTakenInTheLatestAdvance) {
  testclock::ManualClock clock;
  EXPECT_FALSE(clock.settled());  // nothing is blocked
  const sp::MonotonicTime start = clock.now();

  // A sleep that an advance leaves short of its deadline stays blocked, and counts once it
  // has looked at the new time.
  std::atomic<bool> slept{false};
  std::thread sleeper([&] {
    clock.sleepUntil(start + 20ms);
    slept = true;
  });
  ASSERT_TRUE(testclock::waitUntil([&] { return clock.settled(); }));
  clock.advance(10ms);
  ASSERT_TRUE(testclock::waitUntil([&] { return clock.settled(); }));
  EXPECT_FALSE(slept.load());
  EXPECT_EQ(1, clock.blocked());

  // A wait the advance woke does not count until it has left; the sleep ends at its deadline.
  HeldWait held;
  std::atomic<sp::WaitResult> waited{sp::WaitResult::kFailed};
  std::thread waiter([&] {
    held.lock.lock();
    waited = clock.wait(held, start + 1h);
    held.lock.unlock();
  });
  ASSERT_TRUE(clock.awaitBlocked(2, 2));
  ASSERT_TRUE(testclock::waitUntil([&] { return clock.settled(); }));
  clock.advance(10ms);
  sleeper.join();
  EXPECT_TRUE(slept.load());
  EXPECT_FALSE(clock.settled());
  held.letGo();
  waiter.join();
  EXPECT_EQ(sp::WaitResult::kWoken, waited.load());
  EXPECT_EQ(0, clock.blocked());
  EXPECT_FALSE(clock.settled());
}

// A standard condition's wait on the clock: it ends at its deadline and not a step before, or
// as soon as what it waits for holds.
TEST(ManualClock, AStandardConditionWaitsOnTheClock) {
  testclock::ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::atomic<int> outcome{-1};
  auto waitForReady = [&] {
    std::unique_lock lock(mutex);
    outcome = sp::waitUntil(clock, changed, lock, clock.now() + 100ms, [&] { return ready; });
  };

  std::thread timedOut(waitForReady);
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(99ms);
  ASSERT_TRUE(testclock::waitUntil([&] { return clock.settled(); }));
  EXPECT_EQ(-1, outcome.load());
  clock.advance(1ms);
  timedOut.join();
  EXPECT_EQ(0, outcome.load());

  outcome = -1;
  const int begun = clock.begun();
  std::thread notified(waitForReady);
  ASSERT_TRUE(clock.awaitBlocked(begun + 1));
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  changed.notify_all();
  notified.join();
  EXPECT_EQ(1, outcome.load());
}

// The time a call takes on the clock: moved a step at a time, each once the call waits again.
TEST(ManualClock, TimeTakenIsTheTimeMovedUntilTheCallReturned) {
  testclock::ManualClock clock;
  EXPECT_EQ(0ns, clock.timeTaken([] {}, 10ms));
  auto threeSleeps = [&] {
    for (int i = 0; i < 3; ++i) clock.sleepUntil(clock.now() + 10ms);
  };
  EXPECT_EQ(30ms, clock.timeTaken(threeSleeps, 10ms));
  EXPECT_EQ(30ms, clock.timeTaken(threeSleeps, 5ms));
  // A step longer than a sleep ends it at the step.
  EXPECT_EQ(45ms, clock.timeTaken(threeSleeps, 15ms));
}
