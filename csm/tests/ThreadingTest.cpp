// Queues, conditions, semaphores, locks, threads and the clock.

#include "csm/Threading.h"

#include "ManualClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

TEST(Threading, QueueOfOneAlternatesWithoutLoss) {
  csm_queue* queue = nullptr;
  ASSERT_EQ(0, csm_queue_create(&queue, 1, sizeof(int)));
  constexpr int kItems = 2000;
  std::thread producer([queue] {
    for (int i = 0; i < kItems; ++i) csm_queue_send(queue, &i, sizeof(i));
  });
  std::vector<int> received;
  for (int i = 0; i < kItems; ++i) {
    int item = -1;
    ASSERT_EQ(0, csm_queue_receive(queue, &item, sizeof(item)));
    received.push_back(item);
  }
  producer.join();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(i, received[i]);
  int item = 7;
  EXPECT_EQ(0, csm_queue_try_send(queue, &item, sizeof(item)));
  EXPECT_EQ(1, csm_queue_try_send(queue, &item, sizeof(item)));
  int peeked = 0;
  EXPECT_EQ(0, csm_queue_peek(queue, &peeked, sizeof(peeked)));
  EXPECT_EQ(7, peeked);
  EXPECT_EQ(0, csm_queue_receive(queue, &peeked, sizeof(peeked)));
  EXPECT_EQ(1, csm_queue_peek(queue, &peeked, sizeof(peeked)));
  EXPECT_EQ(1, csm_queue_send(nullptr, &item, sizeof(item)));
  csm_queue_free(queue);
}

TEST(Threading, SendOnFullQueueBlocksUntilReceive) {
  csm_queue* queue = nullptr;
  ASSERT_EQ(0, csm_queue_create(&queue, 2, sizeof(int)));
  int a = 1, b = 2, c = 3;
  csm_queue_send(queue, &a, sizeof(a));
  csm_queue_send(queue, &b, sizeof(b));
  std::atomic<bool> sent{false};
  int out;
  // The receive comes while the send is asleep in its wait for room, and the send ends after it.
  EXPECT_TRUE(testclock::actWhileWaiting(
      [&] {
        csm_queue_send(queue, &c, sizeof(c));
        sent = true;
      },
      [&] {
        EXPECT_FALSE(sent);
        csm_queue_receive(queue, &out, sizeof(out));
      }));
  EXPECT_TRUE(sent);
  csm_queue_receive(queue, &out, sizeof(out));
  csm_queue_receive(queue, &out, sizeof(out));
  EXPECT_EQ(3, out);
  csm_queue_free(queue);
}

namespace {

// What the receiver returned; -1 when it did not return within a guard of real time against
// a hang (it is then released with an item, so that the test can end).
int resultOf(std::future<int>& received, csm_queue* queue) {
  if (received.wait_for(20s) == std::future_status::ready) return received.get();
  int item = 0;
  csm_queue_send(queue, &item, sizeof(item));
  received.wait();
  return -1;
}

}  // namespace

TEST(Threading, ATimedReceiveGivesUpWhenItsTimeHasPassed) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  csm_queue* queue = nullptr;
  ASSERT_EQ(0, csm_queue_create(&queue, 4, sizeof(int)));
  auto received = std::async(std::launch::async, [queue] {
    int out = 0;
    return csm_queue_receive_timed(queue, &out, sizeof(out), 150);
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(149ms);
  ASSERT_TRUE(clock.awaitBlocked(2));  // woken short of its time: it waits on
  EXPECT_EQ(std::future_status::timeout, received.wait_for(0s));
  clock.advance(1ms);
  EXPECT_EQ(CSM_WAIT_TIMED_OUT, resultOf(received, queue));
  csm_queue_free(queue);
}

TEST(Threading, ATimedReceiveKeepsItsDeadlineAcrossWakeUps) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  csm_queue* queue = nullptr;
  ASSERT_EQ(0, csm_queue_create(&queue, 4, sizeof(int)));
  auto received = std::async(std::launch::async, [queue] {
    int out = 0;
    return csm_queue_receive_timed(queue, &out, sizeof(out), 150);
  });
  // Every advance wakes the receiver to an empty queue; the time still runs from the call.
  for (int wait = 1; wait <= 3; ++wait) {
    ASSERT_TRUE(clock.awaitBlocked(wait));
    clock.advance(50ms);
  }
  // A receiver that began its time again at a wake-up would now wait a fourth time.
  EXPECT_EQ(CSM_WAIT_TIMED_OUT, resultOf(received, queue));
  EXPECT_EQ(3, clock.begun());
  csm_queue_free(queue);
}

TEST(Threading, ATimedReceiveReturnsTheItemSentWhileItWaits) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  csm_queue* queue = nullptr;
  ASSERT_EQ(0, csm_queue_create(&queue, 4, sizeof(int)));
  auto received = std::async(std::launch::async, [queue] {
    int out = 0;
    int result = csm_queue_receive_timed(queue, &out, sizeof(out), 5000);
    return std::make_pair(result, out);
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  int item = 42;
  ASSERT_EQ(0, csm_queue_send(queue, &item, sizeof(item)));
  EXPECT_EQ(std::make_pair(0, 42), received.get());
  int out = 0;
  EXPECT_EQ(0, csm_queue_try_send(queue, &item, sizeof(item)));  // an item already there
  EXPECT_EQ(0, csm_queue_receive_timed(queue, &out, sizeof(out), 0));
  EXPECT_EQ(42, out);
  EXPECT_EQ(CSM_WAIT_TIMED_OUT, csm_queue_receive_timed(queue, &out, sizeof(out), 0));
  csm_queue_free(queue);
}

TEST(Threading, ConditionSignalAndBroadcast) {
  csm_mutex* lock = nullptr;
  csm_cond* cond = nullptr;
  ASSERT_EQ(0, csm_mutex_create(&lock));
  ASSERT_EQ(0, csm_cond_create(&cond));
  int ready = 0, woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      csm_mutex_lock(lock);
      ++ready;
      while (ready < 100) csm_cond_wait(cond, lock);
      ++woken;
      csm_mutex_unlock(lock);
    });
  // Once all four wait (each counted itself under the lock it waits with), one broadcast.
  EXPECT_TRUE(testclock::waitUntil([&] {
    csm_mutex_lock(lock);
    const bool all = ready == 4;
    if (all) {
      ready = 100;
      csm_cond_broadcast(cond);
    }
    csm_mutex_unlock(lock);
    return all;
  }));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(4, woken);
  // A past deadline reports the time-out at once; a recursive lock may be taken twice.
  csm_mutex_lock(lock);
  csm_mutex_lock(lock);
  csm_mutex_unlock(lock);
  csm_clock past{0, 0};
  EXPECT_EQ(CSM_WAIT_TIMED_OUT, csm_cond_timed_wait(cond, lock, &past));
  csm_clock soon = csm_clock_after_ms(30);
  EXPECT_EQ(CSM_WAIT_TIMED_OUT, csm_cond_timed_wait(cond, lock, &soon));
  csm_mutex_unlock(lock);
  EXPECT_EQ(1, csm_cond_wait(nullptr, lock));
  EXPECT_EQ(1, csm_mutex_lock(nullptr));
  csm_cond_free(cond);
  csm_mutex_free(lock);
}

TEST(Threading, ASleepLastsItsTimeOnTheClock) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  csm_clock before;
  ASSERT_EQ(0, csm_clock_now(&before));
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    csm_sleep_ms(120);
    woke = true;
  });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(119ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  csm_clock after, slept;
  ASSERT_EQ(0, csm_clock_now(&after));
  ASSERT_EQ(0, csm_clock_diff(&after, &before, &slept));
  EXPECT_EQ(0, slept.seconds);
  EXPECT_EQ(120000000, slept.nanoseconds);
  csm_clock later = csm_clock_after_ms(2500);
  EXPECT_EQ(after.seconds + 2, later.seconds);
  EXPECT_EQ(after.nanoseconds + 500000000, later.nanoseconds);
}

TEST(Threading, CountingSemaphore) {
  csm_sem* sem = nullptr;
  EXPECT_EQ(1, csm_sem_create(&sem, 3, 2));
  ASSERT_EQ(0, csm_sem_create(&sem, 0, 2));
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      csm_sem_wait(sem);
      ++passed;
    });
  for (int i = 0; i < 3; ++i) {
    while (csm_sem_post(sem) != 0) std::this_thread::yield();  // at the maximum, retry
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, passed);
  EXPECT_EQ(0, csm_sem_post(sem));
  EXPECT_EQ(0, csm_sem_post(sem));
  EXPECT_EQ(1, csm_sem_post(sem));  // at the maximum: refused, value kept
  EXPECT_EQ(2, csm_sem_value(sem));
  csm_sem_free(sem);
}

TEST(Threading, ThreadsClockAndAtomics) {
  std::atomic<int> ran{0};
  csm_thread thread;
  ASSERT_EQ(0, csm_thread_start([](void* p) { static_cast<std::atomic<int>*>(p)->store(1); }, &ran,
                                0, 1, &thread));
  EXPECT_FALSE(csm_thread_is_current(thread));
  EXPECT_EQ(0, csm_thread_join(thread));
  EXPECT_EQ(1, ran);
  csm_clock a{10, 100}, b{9, 900000000}, out;
  EXPECT_EQ(0, csm_clock_diff(&a, &b, &out));
  EXPECT_EQ(0, out.seconds);
  EXPECT_EQ(100000100, out.nanoseconds);
  EXPECT_EQ(1, csm_clock_diff(&b, &a, &out));
  volatile int32_t word = 0;
  EXPECT_EQ(1, csm_atomic_inc(&word));
  EXPECT_EQ(0, csm_atomic_dec(&word));
  EXPECT_EQ(1, csm_atomic_cas(&word, 0, 1));
  EXPECT_EQ(0, csm_atomic_cas(&word, 0, 1));
  std::vector<std::thread> spinners;
  int shared = 0;
  volatile int32_t spin = 0;
  for (int t = 0; t < 4; ++t)
    spinners.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        while (!csm_atomic_cas(&spin, 0, 1)) {}
        ++shared;
        csm_atomic_cas(&spin, 1, 0);
      }
    });
  for (auto& s : spinners) s.join();
  EXPECT_EQ(4000, shared);
}
