#include "platform/TimerThread.h"

#include "ManualTimerClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

TEST(TimerThread, PeriodicTicksKeepTheirCadence) {
  auto clock = std::make_shared<sp::ManualTimerClock>();
  std::atomic<int> ticks{0};
  sp::TimerThread timer(clock);
  unsigned id = timer.start(20, true, [&] { ++ticks; });
  ASSERT_NE(0u, id);
  // One second in steps of the period: fifty ticks.
  for (int step = 0; step < 50; ++step) {
    ASSERT_TRUE(clock->awaitWaiting()) << step;
    EXPECT_EQ(step, ticks.load());
    clock->advance(20ms);
  }
  ASSERT_TRUE(clock->awaitWaiting());
  timer.cancel(id);
  int counted = ticks.load();
  EXPECT_EQ(50, counted);
  clock->advance(60ms);
  EXPECT_EQ(counted, ticks.load());
}

TEST(TimerThread, LateTicksAreDroppedAndTheCadenceStays) {
  auto clock = std::make_shared<sp::ManualTimerClock>();
  std::atomic<int> ticks{0};
  sp::TimerThread timer(clock);
  ASSERT_NE(0u, timer.start(20, true, [&] { ++ticks; }));
  ASSERT_TRUE(clock->awaitWaiting());
  clock->advance(50ms);  // the ticks due at 20 and 40 ms: one runs, one is dropped
  ASSERT_TRUE(clock->awaitWaiting());
  EXPECT_EQ(1, ticks.load());
  clock->advance(9ms);  // 59 ms: the next tick stays due at 60 ms
  ASSERT_TRUE(clock->awaitWaiting());
  EXPECT_EQ(1, ticks.load());
  clock->advance(1ms);
  ASSERT_TRUE(clock->awaitWaiting());
  EXPECT_EQ(2, ticks.load());
}

TEST(TimerThread, OneShotRunsOnceAndCanBeRestartedFromItsCallback) {
  auto clock = std::make_shared<sp::ManualTimerClock>();
  std::atomic<int> calls{0};
  sp::TimerThread timer(clock);
  std::function<void()> again = [&] {
    if (++calls < 3) timer.start(5, false, again);
  };
  ASSERT_NE(0u, timer.start(5, false, again));
  for (int call = 1; call <= 3; ++call) {
    ASSERT_TRUE(clock->awaitWaiting()) << call;
    clock->advance(5ms);
    // The limit is a hang guard.
    ASSERT_TRUE(testclock::waitUntil([&] { return calls.load() == call; }, 60s)) << call;
  }
  // The third call starts no fourth: nothing waits on the clock, and a second more calls nothing.
  ASSERT_TRUE(testclock::waitUntil([&] { return clock->waiting() == 0; }, 60s));
  clock->advance(1s);
  EXPECT_EQ(3, calls.load());
}

TEST(TimerThread, CancelWaitsForARunningCallback) {
  std::atomic<bool> inside{false}, finished{false};
  sp::TimerThread timer;
  unsigned id = timer.start(1, false, [&] {
    inside = true;
    // Held until the cancel waits for it: a cancel that did not wait would return first.
    EXPECT_TRUE(testclock::waitUntil([&] { return timer.cancelsWaiting() > 0; }));
    finished = true;
  });
  ASSERT_TRUE(testclock::waitUntil([&] { return inside.load(); }));
  timer.cancel(id);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(0u, timer.start(0, true, [] {}));
  EXPECT_EQ(0u, timer.start(10, true, nullptr));
}
