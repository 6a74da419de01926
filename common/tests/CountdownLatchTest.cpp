#include "common/CountdownLatch.h"

#include <gtest/gtest.h>

#include <thread>

TEST(CountdownLatch, ReleasesAtZero) {
  CountdownLatch latch(2);
  EXPECT_FALSE(latch.waitFor(0, 1000000));
  latch.countDown();
  EXPECT_FALSE(latch.waitFor(0, 0));
  std::thread counter([&] { latch.countDown(); });
  EXPECT_TRUE(latch.waitFor(10, 0));
  counter.join();
  EXPECT_TRUE(latch.waitFor(0, 1500000000));  // nanoseconds carry into seconds
}
