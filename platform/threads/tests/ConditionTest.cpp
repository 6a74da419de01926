// The layer's condition and recursive lock, its timed waits on the process clock.

#include "platform/Condition.h"
#include "platform/RecursiveLock.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace sp = sentrava::platform;
using namespace std::chrono_literals;

namespace {

struct LockedCondition {
  LockedCondition() {
    lock.init();
    condition.init();
  }
  ~LockedCondition() {
    condition.destroy();
    lock.destroy();
  }
  sp::RecursiveLock lock;
  sp::Condition condition;
};

}  // namespace

TEST(Condition, ATimedWaitEndsAtItsDeadlineOnTheProcessClock) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  LockedCondition c;
  sp::MonotonicTime deadline = clock.now() + 40ms;
  auto waited = std::async(std::launch::async, [&] {
    c.lock.lock();
    sp::WaitResult result = sp::WaitResult::kWoken;
    while (result == sp::WaitResult::kWoken) result = c.condition.waitUntil(c.lock, deadline);
    c.lock.unlock();
    return result;
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(39ms);
  ASSERT_TRUE(clock.awaitBlocked(2));
  EXPECT_EQ(std::future_status::timeout, waited.wait_for(0s));
  clock.advance(1ms);
  EXPECT_EQ(sp::WaitResult::kTimedOut, waited.get());
}

TEST(Condition, APassedDeadlineTimesOutWithoutBlocking) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  LockedCondition c;
  ASSERT_TRUE(c.lock.lock());
  ASSERT_TRUE(c.lock.lock());  // recursive
  ASSERT_TRUE(c.lock.unlock());
  EXPECT_EQ(sp::WaitResult::kTimedOut, c.condition.waitUntil(c.lock, clock.now() - 1ns));
  EXPECT_EQ(0, clock.begun());
  EXPECT_TRUE(c.lock.unlock());
}

TEST(Condition, ASignalEndsATimedWait) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  LockedCondition c;
  bool ready = false;
  auto waited = std::async(std::launch::async, [&] {
    c.lock.lock();
    while (!ready) c.condition.waitUntil(c.lock, clock.now() + 1h);
    c.lock.unlock();
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  c.lock.lock();
  ready = true;
  c.condition.signal();
  c.lock.unlock();
  waited.get();
  EXPECT_TRUE(ready);
}

TEST(Condition, TimedWaitsOnTheSystemClockEnd) {
  LockedCondition c;
  c.lock.lock();
  sp::MonotonicTime soon = sp::systemClock().now() + 20ms;
  sp::WaitResult result = sp::WaitResult::kWoken;
  while (result == sp::WaitResult::kWoken) result = c.condition.waitUntil(c.lock, soon);
  EXPECT_EQ(sp::WaitResult::kTimedOut, result);
  c.lock.unlock();
}
