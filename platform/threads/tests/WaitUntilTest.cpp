#include "WaitUntil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

TEST(WaitUntil, SeesAThreadAsleepInABlockingReadAndNotOneThatRuns) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  std::atomic<pid_t> reader{0};
  std::thread blocked([&] {
    reader = gettid();
    char byte;
    EXPECT_EQ(1, read(ends[0], &byte, 1));
  });
  ASSERT_TRUE(testclock::waitUntil([&] { return reader.load() != 0; }));
  EXPECT_TRUE(testclock::waitUntil([&] { return testclock::threadIsAsleep(reader); }));
  // This thread is running while it asks.
  EXPECT_FALSE(testclock::threadIsAsleep(gettid()));
  ASSERT_EQ(1, write(ends[1], "x", 1));
  blocked.join();
  close(ends[0]);
  close(ends[1]);
  // A thread that has ended (and any id that is no thread of ours) is not asleep.
  EXPECT_FALSE(testclock::threadIsAsleep(reader));
  EXPECT_FALSE(testclock::threadIsAsleep(0));
}

TEST(WaitUntil, OtherThreadsAreAsleepOnlyWhileNoneOfThemRuns) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  std::atomic<bool> spin{true};
  std::atomic<bool> spinning{false};
  std::thread runner([&] {
    spinning = true;
    while (spin.load()) {
    }
  });
  std::thread blocked([&] {
    char byte;
    EXPECT_EQ(1, read(ends[0], &byte, 1));
  });
  ASSERT_TRUE(testclock::waitUntil([&] { return spinning.load(); }));
  // One thread runs: not all the others are asleep, however long this one looks.
  for (int look = 0; look < 50; ++look) EXPECT_FALSE(testclock::otherThreadsAsleep());
  spin = false;
  runner.join();
  // The one left waits in its read; the asking thread does not count itself.
  EXPECT_TRUE(testclock::waitUntil([] { return testclock::otherThreadsAsleep(); }));
  ASSERT_EQ(1, write(ends[1], "x", 1));
  blocked.join();
  close(ends[0]);
  close(ends[1]);
}

TEST(WaitUntil, ActsWhileACallWaitsAndTellsACallThatDidNotWait) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  char byte = 0;
  EXPECT_TRUE(testclock::actWhileWaiting([&] { EXPECT_EQ(1, read(ends[0], &byte, 1)); },
                                         [&] { EXPECT_EQ(1, write(ends[1], "y", 1)); }));
  EXPECT_EQ('y', byte);
  // A call that returns at once is over before the act.
  bool acted = false;
  EXPECT_FALSE(testclock::actWhileWaiting([] {}, [&] { acted = true; }));
  EXPECT_TRUE(acted);
  close(ends[0]);
  close(ends[1]);
}

TEST(WaitUntil, ReturnsOnceTheConditionHoldsAndFalseWhenTheLimitPasses) {
  int polls = 0;
  EXPECT_TRUE(testclock::waitUntil([&] { return ++polls == 3; }));
  EXPECT_EQ(3, polls);
  EXPECT_FALSE(testclock::waitUntil([] { return false; }, std::chrono::milliseconds(5)));
}
