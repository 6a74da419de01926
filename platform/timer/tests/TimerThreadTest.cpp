#include "platform/TimerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

TEST(TimerThread, PeriodicTicksKeepTheirCadence) {
  std::atomic<int> ticks{0};
  sp::TimerThread timer;
  unsigned id = timer.start(20, true, [&] { ++ticks; });
  ASSERT_NE(0u, id);
  std::this_thread::sleep_for(1000ms);
  timer.cancel(id);
  int counted = ticks.load();
  EXPECT_GE(counted, 35);  // loose: a loaded machine may drop late ticks
  EXPECT_LE(counted, 51);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(counted, ticks.load());
}

TEST(TimerThread, OneShotRunsOnceAndCanBeRestartedFromItsCallback) {
  std::atomic<int> calls{0};
  sp::TimerThread timer;
  std::function<void()> again = [&] {
    if (++calls < 3) timer.start(5, false, again);
  };
  ASSERT_NE(0u, timer.start(5, false, again));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(3, calls.load());
}

TEST(TimerThread, CancelWaitsForARunningCallback) {
  std::atomic<bool> inside{false}, finished{false};
  sp::TimerThread timer;
  unsigned id = timer.start(1, false, [&] {
    inside = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  timer.cancel(id);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(0u, timer.start(0, true, [] {}));
  EXPECT_EQ(0u, timer.start(10, true, nullptr));
}
