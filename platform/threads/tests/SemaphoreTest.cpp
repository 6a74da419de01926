#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sp = sentrava::platform;

TEST(Semaphore, ValidNumbersLieBetweenZeroAndTheMaximum) {
  EXPECT_TRUE(sp::Semaphore::valid(0, 0));
  EXPECT_TRUE(sp::Semaphore::valid(2, 3));
  EXPECT_FALSE(sp::Semaphore::valid(3, 2));
  EXPECT_FALSE(sp::Semaphore::valid(-1, 2));
}

TEST(Semaphore, APostAtTheMaximumIsRefusedAndKeepsTheValue) {
  sp::Semaphore semaphore(1, 2);
  EXPECT_TRUE(semaphore.post());
  EXPECT_FALSE(semaphore.post());
  EXPECT_EQ(2, semaphore.value());
  semaphore.wait();
  EXPECT_EQ(1, semaphore.value());
}

TEST(Semaphore, EachPostReleasesOneWaiter) {
  sp::Semaphore semaphore(0, 1);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      semaphore.wait();
      ++passed;
    });
  for (int i = 0; i < 3; ++i)
    while (!semaphore.post()) std::this_thread::yield();  // at the maximum: again
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(3, passed.load());
  EXPECT_EQ(0, semaphore.value());
}
