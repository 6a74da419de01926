#include "platform/Interlocked.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sp = sentrava::platform;

namespace {

struct Started {
  std::atomic<int> calls{0};
  sp::ThreadHandle self{};
};

void entry(void* raw) {
  auto* run = static_cast<Started*>(raw);
  run->self = pthread_self();
  ++run->calls;
}

}  // namespace

TEST(Thread, RunsTheEntryWithItsArgumentOnAThreadOfItsOwn) {
  Started run;
  sp::ThreadHandle thread;
  ASSERT_TRUE(sp::startThread(entry, &run, 1, &thread));  // raised to the system's minimum
  EXPECT_FALSE(sp::isCurrentThread(thread));
  ASSERT_TRUE(sp::joinThread(thread));
  EXPECT_EQ(1, run.calls.load());
  EXPECT_TRUE(pthread_equal(thread, run.self));
  EXPECT_TRUE(sp::isCurrentThread(pthread_self()));
  EXPECT_FALSE(sp::startThread(nullptr, &run, 0, &thread));
  EXPECT_FALSE(sp::startThread(entry, &run, 0, nullptr));
}

TEST(Interlocked, StepsAreNeverHalfDone) {
  volatile int32_t word = 0;
  EXPECT_EQ(1, sp::interlockedIncrement(&word));
  EXPECT_EQ(0, sp::interlockedDecrement(&word));
  EXPECT_TRUE(sp::interlockedCompareExchange(&word, 0, 5));
  EXPECT_FALSE(sp::interlockedCompareExchange(&word, 0, 6));
  EXPECT_EQ(5, word);

  volatile int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) sp::interlockedIncrement(&counter);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(40000, counter);
}
