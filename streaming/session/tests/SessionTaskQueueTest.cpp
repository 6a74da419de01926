// The session's task queue and "Receiver" worker on a manual clock: posting order, timed
// posts, cancellation, waking by an earlier post, stop, and the 32-bit clock's wrap.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SessionTestSupport.h"
#include "WaitUntil.h"
#include "enginetest/EngineManualClock.h"
#include "session/SessionTaskQueue.h"

namespace {

using orbel::abr::SessionTask;
using orbel::abr::SessionTaskQueue;
using sessiontest::FunctionTask;
using sessiontest::Latch;
using sessiontest::Trace;

struct QueueFixture {
  explicit QueueFixture(uint64_t startMs = 1000) : clock(startMs) {
    queue.setClock(&clock, &clock.monotonic());
    queue.start();
  }
  ~QueueFixture() { queue.stop(); }

  std::shared_ptr<SessionTask> named(const std::string& name) {
    return std::make_shared<FunctionTask>([this, name] { trace.add(name); });
  }
  // A task that tells the test it ran; waiting on it shows everything before it has run.
  std::shared_ptr<SessionTask> barrier() {
    return std::make_shared<FunctionTask>([this] { done.open(); });
  }
  int32_t at(int32_t delta) {
    return static_cast<int32_t>(static_cast<uint32_t>(queue.now()) + static_cast<uint32_t>(delta));
  }
  // Moves the clock once the worker is blocked on it (its `waits`-th wait on the clock), then
  // wakes it again (without moving the clock) until the barrier has run, in case the move
  // came while it was between two waits.
  void advanceUntilDone(uint32_t ms, int waits) {
    ASSERT_TRUE(clock.monotonic().awaitBlocked(waits));
    clock.advance(ms);
    // A poll with real pauses: a tight loop can end before the worker was scheduled.
    testclock::waitUntil(
        [&] {
          if (done.ready()) return true;
          clock.advance(0);
          return false;
        },
        std::chrono::milliseconds(10000), std::chrono::milliseconds(1));
  }

  enginetest::EngineManualClock clock;
  SessionTaskQueue queue;
  Trace trace;
  Latch done;
};

using Names = std::vector<std::string>;

TEST(SessionTaskQueue, RunsImmediateTasksInPostingOrder) {
  QueueFixture f;
  for (const char* name : {"a", "b", "c"}) f.queue.push(f.named(name));
  f.queue.push(f.barrier());
  ASSERT_TRUE(f.done.wait());
  EXPECT_EQ(f.trace.items(), (Names{"a", "b", "c"}));
}

TEST(SessionTaskQueue, TimedTasksRunByDueTimeAndEqualTimesInPostingOrder) {
  QueueFixture f;
  f.queue.pushAt(f.at(100), f.named("a100"));
  f.queue.pushAt(f.at(100), f.named("b100"));
  f.queue.pushAt(f.at(50), f.named("c50"));
  f.queue.pushAt(f.at(100), f.barrier());
  f.advanceUntilDone(100, 1);
  ASSERT_TRUE(f.done.wait());
  EXPECT_EQ(f.trace.items(), (Names{"c50", "a100", "b100"}));
}

TEST(SessionTaskQueue, ADueTimedTaskJoinsBehindTheImmediateOnes) {
  QueueFixture f;
  Latch hold;
  f.queue.push(std::make_shared<FunctionTask>([&] { hold.wait(); }));
  f.queue.pushAt(f.at(10), f.named("timed"));
  f.queue.push(f.named("immediate"));
  f.clock.advance(10);
  f.queue.pushAt(f.at(0), f.barrier());
  hold.open();
  ASSERT_TRUE(f.done.wait());
  EXPECT_EQ(f.trace.items(), (Names{"immediate", "timed"}));
}

TEST(SessionTaskQueue, ACancelledTaskNeverRunsAndARunningOneReportsItHadStarted) {
  QueueFixture f;
  auto cancelled = f.named("cancelled");
  f.queue.pushAt(f.at(100), cancelled);
  EXPECT_TRUE(cancelled->cancel());

  Latch inside;
  Latch hold;
  auto running = std::make_shared<FunctionTask>([&] {
    inside.open();
    hold.wait();
  });
  f.queue.push(running);
  ASSERT_TRUE(inside.wait());
  EXPECT_FALSE(running->cancel());
  hold.open();

  f.queue.pushAt(f.at(100), f.barrier());
  f.advanceUntilDone(100, 1);
  ASSERT_TRUE(f.done.wait());
  EXPECT_TRUE(f.trace.items().empty());
  EXPECT_TRUE(running->started());
  EXPECT_FALSE(cancelled->started());
}

TEST(SessionTaskQueue, AnEarlierTimedPostWakesTheWaitingWorker) {
  QueueFixture f;
  f.queue.pushAt(f.at(1000), f.named("late"));
  ASSERT_TRUE(f.clock.monotonic().awaitBlocked(1));  // waiting for the head, 1000 ms
  f.queue.pushAt(f.at(10), std::make_shared<FunctionTask>([&] {
                   f.trace.add("early");
                   f.done.open();
                 }));
  // The worker leaves that wait and begins one for the new head.
  f.advanceUntilDone(10, 2);
  ASSERT_TRUE(f.done.wait());
  EXPECT_EQ(f.trace.items(), (Names{"early"}));
}

// No clock move is needed; a due time already past sorts before one due now.
TEST(SessionTaskQueue, TimedTasksAlreadyDueRunWithoutAClockMoveInDueOrder) {
  QueueFixture f;
  Latch hold;
  f.queue.push(std::make_shared<FunctionTask>([&] { hold.wait(); }));  // both queued first
  f.queue.pushAt(f.at(0), f.named("zero"));
  f.queue.pushAt(f.at(-5), f.named("past"));
  f.queue.pushAt(f.at(0), f.barrier());
  hold.open();
  ASSERT_TRUE(f.done.wait());
  EXPECT_EQ(f.trace.items(), (Names{"past", "zero"}));
}

TEST(SessionTaskQueue, AfterStopQueuedTasksDoNotRun) {
  QueueFixture f;
  Latch inside;
  Latch hold;
  f.queue.push(std::make_shared<FunctionTask>([&] {
    inside.open();
    hold.wait();
    f.trace.add("running");
  }));
  f.queue.push(f.named("queued"));
  ASSERT_TRUE(inside.wait());
  std::thread stopper([&] { f.queue.stop(); });
  while (f.queue.running()) std::this_thread::yield();
  hold.open();
  stopper.join();
  EXPECT_EQ(f.trace.items(), (Names{"running"}));
  EXPECT_EQ(f.queue.immediateCount(), 1u);
}

// Due times just before and across the wrap of the signed and the unsigned 32-bit count.
TEST(SessionTaskQueue, OrdersDueTimesAcrossTheClockWrap) {
  for (uint64_t start : {(uint64_t{1} << 31) - 50, (uint64_t{1} << 32) - 50}) {
    SCOPED_TRACE(start);
    QueueFixture f(start);
    f.queue.pushAt(f.at(100), f.named("after-wrap"));
    f.queue.pushAt(f.at(40), f.named("before-wrap"));
    f.queue.pushAt(f.at(100), f.barrier());
    f.advanceUntilDone(100, 1);
    ASSERT_TRUE(f.done.wait());
    EXPECT_EQ(f.trace.items(), (Names{"before-wrap", "after-wrap"}));
  }
}

TEST(SessionTaskQueue, EightThreadsPostingKeepEachThreadsOrder) {
  QueueFixture f;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<int> last(kThreads, -1);
  std::atomic<int> disorder{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto task = std::make_shared<FunctionTask>([&, t, i] {
          if (last[t] != i - 1) ++disorder;
          last[t] = i;
        });
        // Timed posts due now keep their order among themselves, not against immediate ones.
        if (t % 2 == 1) {
          f.queue.pushAt(f.at(0), task);
        } else {
          f.queue.push(task);
        }
      }
    });
  }
  for (auto& p : posters) p.join();
  f.queue.pushAt(f.at(0), f.barrier());  // behind every task, timed ones included
  ASSERT_TRUE(f.done.wait());
  EXPECT_EQ(disorder.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], kEach - 1);
}

}  // namespace
