#include "common/MultimediaTimer.h"

#include "ManualTimerClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {
void countTick(void* context) { ++*static_cast<std::atomic<int>*>(context); }
}  // namespace

TEST(MultimediaTimer, PeriodicUntilDestroyed) {
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  std::atomic<int> ticks{0};
  {
    MultimediaTimer timer(clock);
    EXPECT_FALSE(timer.start(20, true, nullptr, &ticks));
    ASSERT_TRUE(timer.start(20, true, countTick, &ticks));
    EXPECT_FALSE(timer.start(20, true, countTick, &ticks));  // already running
    // One second of the clock in steps of the period.
    for (int step = 0; step < 50; ++step) {
      ASSERT_TRUE(clock->awaitWaiting()) << step;
      clock->advance(20ms);
    }
    ASSERT_TRUE(clock->awaitWaiting());
  }
  int counted = ticks.load();
  EXPECT_EQ(50, counted);  // a tick every 20 ms: fifty a second
  clock->advance(50ms);
  EXPECT_EQ(counted, ticks.load());
  EXPECT_EQ(0u, clock->waiting());  // the timer's thread has gone
}

TEST(MultimediaTimer, OneShotFiresOnceAndStartsAgain) {
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  std::atomic<int> ticks{0};
  MultimediaTimer timer(clock);
  ASSERT_TRUE(timer.start(5, false, countTick, &ticks));
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(clock->awaitWaiting()) << round;
    clock->advance(5ms);
    ASSERT_TRUE(testclock::waitUntil([&] { return ticks.load() == round; }, 60s)) << round;
    // A shot that fired leaves nothing waiting on the clock: it cannot fire again.
    ASSERT_TRUE(testclock::waitUntil([&] { return clock->waiting() == 0; }, 60s)) << round;
    clock->advance(1s);
    EXPECT_EQ(round, ticks.load());
    // It takes a new start once the shot's callback is over (refused while it runs).
    if (round == 1)
      ASSERT_TRUE(
          testclock::waitUntil([&] { return timer.start(5, false, countTick, &ticks); }, 60s));
  }
}

TEST(MultimediaTimer, StopDisarmsAndTheTimerStartsAgain) {
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  std::atomic<int> ticks{0};
  MultimediaTimer timer(clock);
  timer.stop();  // nothing armed: nothing happens
  ASSERT_TRUE(timer.start(80, false, countTick, &ticks));
  timer.stop();
  clock->advance(1s);  // far past the disarmed shot
  ASSERT_TRUE(testclock::waitUntil([&] { return clock->waiting() == 0; }, 60s));
  EXPECT_EQ(0, ticks.load());
  ASSERT_TRUE(timer.start(5, false, countTick, &ticks));
  ASSERT_TRUE(clock->awaitWaiting());
  clock->advance(5ms);
  ASSERT_TRUE(testclock::waitUntil([&] { return ticks.load() != 0; }, 60s));
  EXPECT_EQ(1, ticks.load());  // the new shot only
}

namespace {
// A tick held until the timer's stop waits for it: a stop that did not wait would return
// first.
struct SlowTick {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<MultimediaTimer*> timer{nullptr};
};
void slowTick(void* context) {
  auto* tick = static_cast<SlowTick*>(context);
  tick->inside = true;
  EXPECT_TRUE(testclock::waitUntil([&] { return tick->timer.load()->stopsWaiting() > 0; }));
  tick->finished = true;
}
}  // namespace

TEST(MultimediaTimer, DestructorWaitsForARunningCallback) {
  SlowTick tick;
  {
    MultimediaTimer timer;
    tick.timer = &timer;
    ASSERT_TRUE(timer.start(1, true, slowTick, &tick));
    ASSERT_TRUE(testclock::waitUntil([&] { return tick.inside.load(); }));
  }
  EXPECT_TRUE(tick.finished.load());
}

TEST(MultimediaTimer, StopWaitsForARunningCallback) {
  SlowTick tick;
  MultimediaTimer timer;
  tick.timer = &timer;
  ASSERT_TRUE(timer.start(1, true, slowTick, &tick));
  ASSERT_TRUE(testclock::waitUntil([&] { return tick.inside.load(); }));
  timer.stop();
  EXPECT_TRUE(tick.finished.load());
}
