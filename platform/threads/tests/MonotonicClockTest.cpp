// The system's clock, the process clock and condition-variable waits measured on a clock.

#include "platform/ClockWait.h"
#include "platform/MonotonicClock.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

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

TEST(MonotonicClock, AWaitPastItsDeadlineEndsAtOnceWithTheCondition) {
  std::mutex mutex;
  std::condition_variable condition;
  std::unique_lock lock(mutex);
  sp::MonotonicTime past = sp::systemClock().now() - 1s;
  EXPECT_FALSE(sp::waitUntil(sp::systemClock(), lock, condition, past, [] { return false; }));
  EXPECT_TRUE(sp::waitUntil(sp::systemClock(), lock, condition, past, [] { return true; }));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(MonotonicClock, AWaitOnTheSystemClockEndsWhenNotified) {
  std::mutex mutex;
  std::condition_variable condition;
  bool ready = false;
  std::thread notifier([&] {
    std::lock_guard lock(mutex);
    ready = true;
    condition.notify_all();
  });
  std::unique_lock lock(mutex);
  // The limit only guards against a hang.
  EXPECT_TRUE(sp::waitFor(sp::systemClock(), lock, condition, 60s, [&] { return ready; }));
  lock.unlock();
  notifier.join();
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
