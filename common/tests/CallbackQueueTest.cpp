#include "common/AsyncCallbackQueue.h"
#include "common/Synchronizer.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using orbel::util::AsyncCallbackQueue;
using orbel::util::Synchronizer;

namespace {

// Blocks the worker until opened, so callbacks can be queued behind it deterministically.
struct Gate {
  Synchronizer open;
  Synchronizer entered;
  void block(AsyncCallbackQueue& queue, const unsigned& id) {
    queue.post(
        [this] {
          entered.signal();
          open.wait();
        },
        id);
    entered.wait();
  }
};

// Waits until everything posted so far on `id` has run.
void drain(AsyncCallbackQueue& queue, const unsigned& id) {
  Synchronizer done;
  queue.post([&] { done.signal(); }, id);
  ASSERT_TRUE(done.timedWait(10000));
}

}  // namespace

TEST(AsyncCallbackQueue, RunsInPostingOrderForRegisteredIds) {
  AsyncCallbackQueue queue;
  unsigned id = queue.registerClient();
  EXPECT_EQ(1u, id);
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); }, id);
  drain(queue, id);
  ASSERT_EQ(100u, order.size());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[static_cast<size_t>(i)]);
  unsigned zero = 0;
  bool ran = false;
  queue.post([&] { ran = true; }, zero);  // 0 is never issued: never runs
  drain(queue, id);
  EXPECT_FALSE(ran);
}

TEST(AsyncCallbackQueue, ReleaseCancelsWhatWaits) {
  AsyncCallbackQueue queue;
  unsigned keeper = queue.registerClient();
  unsigned client = queue.registerClient();
  Gate gate;
  gate.block(queue, keeper);
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; }, client);
  queue.release(client);
  EXPECT_EQ(0u, client);
  queue.post([&] { ++ran; }, client);  // posted with 0 after the release
  gate.open.signal();
  drain(queue, keeper);
  EXPECT_EQ(0, ran);
}

TEST(AsyncCallbackQueue, LastReleaseDiscardsEverythingWaiting) {
  AsyncCallbackQueue queue;
  unsigned a = queue.registerClient();
  unsigned b = queue.registerClient();
  Gate gate;
  gate.block(queue, a);
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; }, a);
  queue.post([&] { ++ran; }, b);
  unsigned oldA = a;
  queue.release(a);
  queue.release(b);  // the last: both waiting callbacks go
  gate.open.signal();
  unsigned c = queue.registerClient();
  EXPECT_GT(c, oldA);  // ids are never reused
  drain(queue, c);
  EXPECT_EQ(0, ran);
}

TEST(AsyncCallbackQueue, ReRegisterAndNestedPosting) {
  AsyncCallbackQueue queue;
  unsigned id = 0;
  queue.reRegister(id);
  unsigned first = id;
  EXPECT_NE(0u, first);
  unsigned other = queue.registerClient();
  queue.reRegister(id);
  EXPECT_NE(first, id);
  std::vector<int> order;
  Synchronizer done;
  queue.post(
      [&] {
        order.push_back(1);
        queue.post(
            [&] {
              order.push_back(3);
              done.signal();
            },
            id);  // from the worker itself: no deadlock, runs after what already waits
      },
      id);
  queue.post([&] { order.push_back(2); }, id);
  ASSERT_TRUE(done.timedWait(10000));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
  bool stale = false;
  queue.post([&] { stale = true; }, first);  // released by the re-registration
  drain(queue, other);
  EXPECT_FALSE(stale);
}

TEST(AsyncCallbackQueue, DestructionDropsWaitingCallbacks) {
  std::atomic<int> ran{0}, gone{0};
  Gate gate;
  std::thread opener;
  {
    AsyncCallbackQueue queue;
    unsigned id = queue.registerClient();
    gate.block(queue, id);
    // Each callback holds a guard that counts its end: behind the closed gate a callback can
    // only end by being dropped.
    for (int i = 0; i < 10; ++i) {
      std::shared_ptr<void> guard(nullptr, [&gone](void*) { ++gone; });
      queue.post([&ran, guard] { ++ran; }, id);
    }
    // Opens the gate once the queue's destruction has dropped the ten (and waits for the
    // worker); the limit only guards against a hang.
    opener = std::thread([&] {
      EXPECT_TRUE(testclock::waitUntil([&] { return gone.load() == 10; }));
      gate.open.signal();
    });
  }
  opener.join();
  EXPECT_EQ(0, ran);
}

TEST(AsyncCallbackQueue, AClientRegisteringDuringTheLastReleaseKeepsItsCallbacks) {
  AsyncCallbackQueue queue;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      unsigned id = queue.registerClient();
      queue.release(id);  // often the last release
    }
  });
  int lost = 0;
  for (int round = 0; round < 300; ++round) {
    unsigned id = queue.registerClient();
    std::atomic<int> ran{0};
    Synchronizer done;
    for (int i = 0; i < 5; ++i) queue.post([&] { ++ran; }, id);
    queue.post([&] { done.signal(); }, id);
    if (!done.timedWait(10000) || ran != 5) ++lost;
    queue.release(id);
  }
  stop = true;
  churn.join();
  EXPECT_EQ(0, lost);
}

TEST(AsyncCallbackQueue, ProcessSingletonIsOneQueue) {
  auto& a = orbel::util::getProcessSingleton();
  auto& b = orbel::util::getProcessSingleton(true);
  EXPECT_EQ(&a, &b);
  unsigned id = a.registerClient();
  drain(b, id);
  orbel::util::releaseRegistration(id);
  EXPECT_EQ(0u, id);
}
