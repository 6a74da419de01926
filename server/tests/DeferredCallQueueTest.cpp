#include "server/api/DeferredCallQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using quorvinapi::DeferredCallQueue;

TEST(DeferredCallQueue, DeferrableCallsWaitForTheRelease) {
  DeferredCallQueue queue;
  std::string ran;
  for (char c : {'a', 'b', 'c'}) queue.post(1, [&ran, c] { ran += c; });
  queue.post(0, [&ran] { ran += 'd'; });
  queue.post(2, [&ran] { ran += '2'; });   // not deferrable: at once
  queue.post(-1, [&ran] { ran += '-'; });  // neither
  EXPECT_EQ("2-", ran);
  queue.release(5);  // a code other than 0 changes nothing
  EXPECT_EQ("2-", ran);
  queue.release(0);
  EXPECT_EQ("2-abcd", ran);
  queue.post(1, [&ran] { ran += 'e'; });
  EXPECT_EQ("2-abcde", ran);
  queue.release(0);
  EXPECT_EQ("2-abcde", ran);
}

TEST(DeferredCallQueue, ClearDropsKeptCallsAndTheirArguments) {
  DeferredCallQueue queue;
  int runs = 0;
  auto argument = std::make_shared<int>(1);
  std::weak_ptr<int> watch = argument;
  queue.post(0, [&runs, argument] { ++runs; });
  argument.reset();
  EXPECT_FALSE(watch.expired());
  queue.clear();
  EXPECT_TRUE(watch.expired());
  queue.release(0);
  EXPECT_EQ(0, runs);
  queue.clear();  // the released state stays
  queue.post(0, [&runs] { ++runs; });
  EXPECT_EQ(1, runs);
}

TEST(DeferredCallQueue, RunningCallsMayPostAgain) {
  DeferredCallQueue queue;
  std::string ran;
  queue.post(1, [&] {
    ran += 'a';
    queue.post(1, [&ran] { ran += 'b'; });  // released by now: runs inside
  });
  queue.post(1, [&ran] { ran += 'c'; });
  queue.release(0);
  EXPECT_EQ("abc", ran);
}

TEST(DeferredCallQueue, PostsFromManyThreadsRunOnceEach) {
  DeferredCallQueue queue;
  std::atomic<int> runs{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        queue.post(i % 3, [&runs] { runs.fetch_add(1, std::memory_order_relaxed); });
      if (t == 0) queue.release(0);
    });
  for (auto& poster : posters) poster.join();
  queue.release(0);
  EXPECT_EQ(2000, runs.load());
}
