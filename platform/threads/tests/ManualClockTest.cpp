// The clock the tests move by hand: it moves only when advanced, and no wake-up is lost
// between a waiter's look at the time and its block.

#include "platform/Condition.h"
#include "platform/RecursiveLock.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
