// The system's clock, the process clock and sleeps on it.

#include "platform/MonotonicClock.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

TEST(MonotonicClock, TheSystemClockIsTheSteadyClock) {
  sp::MonotonicTime before = std::chrono::steady_clock::now().time_since_epoch();
  sp::MonotonicTime reading = sp::systemClock().now();
  sp::MonotonicTime after = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

TEST(MonotonicClock, TheProcessClockIsTheSystemsUnlessATestSetsOne) {
  EXPECT_EQ(&sp::systemClock(), &sp::processClock());
  testclock::ManualClock clock;
  {
    testclock::ProcessClockScope scope(clock);
    EXPECT_EQ(&clock, &sp::processClock());
  }
  EXPECT_EQ(&sp::systemClock(), &sp::processClock());
}

TEST(MonotonicClock, ASleepOnTheProcessClockEndsWhenItsTimeHasCome) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    sp::sleepFor(30ms);
    woke = true;
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(29ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(1, clock.blocked());
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(MonotonicClock, ASleepWhoseTimeHasComeDoesNotBlock) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  sp::sleepFor(0ms);
  EXPECT_EQ(0, clock.begun());
}
