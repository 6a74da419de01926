// The clock the tests move by hand: waits end at their deadline and not before, and no
// wake-up is lost between a waiter's check and its block.

#include "platform/ClockWait.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenAdvanced) {
  testclock::ManualClock clock(5s);
  EXPECT_EQ(sp::MonotonicTime(5s), clock.now());
  clock.advance(250ms);
  EXPECT_EQ(sp::MonotonicTime(5250ms), clock.now());
}

TEST(ManualClock, AWaitTimesOutExactlyAtItsDeadline) {
  testclock::ManualClock clock;
  std::mutex mutex;
  std::condition_variable condition;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return sp::waitFor(clock, lock, condition, 100ms, [] { return false; });
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(99ms);
  // The advance woke the wait; short of its deadline, it blocks again.
  ASSERT_TRUE(clock.awaitBlocked(2));
  EXPECT_EQ(std::future_status::timeout, waited.wait_for(0s));
  clock.advance(1ms);
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(0, clock.blocked());
}

TEST(ManualClock, AWaitEndsWhenItsConditionIsMet) {
  testclock::ManualClock clock;
  std::mutex mutex;
  std::condition_variable condition;
  bool ready = false;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return sp::waitFor(clock, lock, condition, 1h, [&] { return ready; });
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  condition.notify_all();
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(1, clock.begun());
}

TEST(ManualClock, NoWakeUpIsLostWhileTheWaiterChecksItsCondition) {
  testclock::ManualClock clock;
  std::mutex mutex;
  std::condition_variable condition;
  constexpr int kRounds = 300;
  std::atomic<int> armed{0}, finished{0};
  std::thread waiter([&] {
    for (int round = 1; round <= kRounds; ++round) {
      std::unique_lock lock(mutex);
      sp::MonotonicTime deadline = clock.now() + 1ms;
      armed = round;
      sp::waitUntil(clock, lock, condition, deadline, [] { return false; });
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
}
