#include "host/TspWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct LaneRecord {
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::vector<int> order;  // written only by the lane's running job
};

struct LaneJobArg {
  LaneRecord* lane;
  int number;
};

void laneJob(void* argument) {
  auto* a = static_cast<LaneJobArg*>(argument);
  const int now = a->lane->running.fetch_add(1) + 1;
  int most = a->lane->mostAtOnce.load();
  while (now > most && !a->lane->mostAtOnce.compare_exchange_weak(most, now)) {}
  a->lane->order.push_back(a->number);
  std::this_thread::yield();  // leaves room for a second job of the lane, were it let in
  a->lane->running.fetch_sub(1);
}

TEST(TspWorkerPool, LaneJobsRunOneAtATimeInSubmissionOrder) {
  constexpr int kJobs = 1000;
  TspWorkerPool pool(TspWorkerPool::kElementPool);
  ASSERT_TRUE(pool.running());
  LaneRecord lanes[2];
  std::vector<LaneJobArg> args[2];
  std::deque<TspSemaphore> done;
  done.emplace_back(0, kJobs);
  done.emplace_back(0, kJobs);
  std::deque<TspHandleLease> leases;
  leases.emplace_back(done[0]);
  leases.emplace_back(done[1]);

  std::vector<std::thread> submitters;
  for (int lane = 0; lane < 2; ++lane) {
    args[lane].resize(kJobs);
    submitters.emplace_back([&, lane] {
      for (int i = 0; i < kJobs; ++i) {
        args[lane][i] = LaneJobArg{&lanes[lane], i};
        const TspJob job{lane == 0 ? kTspJobVideo : kTspJobAudio, laneJob, &args[lane][i],
                         leases[lane].handle()};
        // The request nodes are shared and few; a refused job is still ours to resend.
        while (!pool.submitLaneJob(job, lane)) std::this_thread::yield();
      }
    });
  }
  for (auto& t : submitters) t.join();
  for (int lane = 0; lane < 2; ++lane)
    for (int i = 0; i < kJobs; ++i) done[lane].wait();

  for (auto& lane : lanes) {
    EXPECT_EQ(lane.mostAtOnce.load(), 1);
    ASSERT_EQ(lane.order.size(), size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(lane.order[i], i);
  }
}

struct TaskArg {
  std::atomic<int> runs{0};
};

int countRun(void* argument) {
  static_cast<TaskArg*>(argument)->runs.fetch_add(1);
  return 0;
}

TEST(TspWorkerPool, EveryPostedTaskRunsExactlyOnce) {
  constexpr int kTasks = 600;
  TspWorkerPool pool(TspWorkerPool::kDecoderPool);
  ASSERT_TRUE(pool.running());
  std::vector<TaskArg> args(kTasks);
  TspSemaphore done(0, kTasks);
  const TspHandleLease lease(done);
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = t; i < kTasks; i += 3)
        while (!pool.postTask(TspTask{countRun, &args[i], lease.handle()}))
          std::this_thread::yield();
    });
  }
  for (auto& t : posters) t.join();
  for (int i = 0; i < kTasks; ++i) done.wait();
  for (auto& a : args) ASSERT_EQ(a.runs.load(), 1);
}

struct Gate {
  TspSemaphore entered{0, 1};
  TspSemaphore open{0, 1};
};

int waitAtGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->entered.release();
  gate->open.wait();
  return 0;
}

TEST(TspWorkerPool, TeardownWithQueuedWorkReleasesEveryCompletion) {
  constexpr int kTasks = 100;
  constexpr int kJobs = 20;
  Gate gate;
  std::vector<TaskArg> args(kTasks + kJobs);
  TspSemaphore done(0, kTasks + kJobs + 1);
  const TspHandleLease lease(done);
  auto pool = std::make_unique<TspWorkerPool>(TspWorkerPool::Config{1, 1});
  ASSERT_TRUE(pool->running());
  ASSERT_TRUE(pool->postTask(TspTask{waitAtGate, &gate, lease.handle()}));
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(pool->postTask(TspTask{countRun, &args[i], lease.handle()}));
  auto jobBody = [](void* a) { countRun(a); };
  for (int i = 0; i < kJobs; ++i)
    ASSERT_TRUE(pool->submitLaneJob(
        TspJob{kTspJobVideo, jobBody, &args[kTasks + i], lease.handle()}, 0));
  // The one worker is held at the gate with the rest queued behind it; the teardown waits
  // for it, and the gate is let go once it does.
  ASSERT_EQ(gate.entered.wait(5000), TspSemaphore::WaitResult::Signalled);
  EXPECT_TRUE(testclock::actWhileWaiting([&] { pool.reset(); }, [&] { gate.open.release(); }));

  // Run or dropped, every piece of work has had its completion released, and none ran twice.
  for (int i = 0; i < kTasks + kJobs + 1; ++i)
    ASSERT_EQ(done.wait(5000), TspSemaphore::WaitResult::Signalled);
  for (auto& a : args) EXPECT_LE(a.runs.load(), 1);
}

TEST(TspWorkerPool, RefusesWorkItCannotQueue) {
  static TspStaticNodePool<TspTask, 3> taskNodes;
  static TspStaticNodePool<TspJob, 2> requestNodes;
  Gate gate;
  std::vector<TaskArg> args(4);
  {
    TspWorkerPool pool(TspWorkerPool::Config{1, 1}, taskNodes, requestNodes);
    ASSERT_TRUE(pool.running());
    // Once the worker holds the gate task, two of the three nodes are free beside the
    // queue's dummy.
    ASSERT_TRUE(pool.postTask(TspTask{waitAtGate, &gate, 0}));
    gate.entered.wait();
    EXPECT_TRUE(pool.postTask(TspTask{countRun, &args[0], 0}));
    EXPECT_TRUE(pool.postTask(TspTask{countRun, &args[1], 0}));
    EXPECT_FALSE(pool.postTask(TspTask{countRun, &args[2], 0}));
    EXPECT_FALSE(pool.submitLaneJob(TspJob{kTspJobVideo, nullptr, nullptr, 0}, 1));
    EXPECT_FALSE(pool.submitLaneJob(TspJob{kTspJobVideo, nullptr, nullptr, 0}, -1));
    gate.open.release();
  }
  EXPECT_EQ(args[2].runs.load(), 0);
}

TEST(TspJobLane, SubmitNeedsTheElementPoolAndUsesFixedLanes) {
  TspJobLane::registerLanes();
  TspJobLane::registerLanes();
  EXPECT_EQ(TspJobLane::video().index(), 0);
  EXPECT_EQ(TspJobLane::audio().index(), 1);

  TaskArg arg;
  TspSemaphore done(0, 2);
  const TspHandleLease lease(done);
  const TspJob job{kTspJobAudio, [](void* a) { countRun(a); }, &arg, lease.handle()};
  TspElementPool::destroy();
  EXPECT_FALSE(TspJobLane::audio().submit(job));

  ASSERT_TRUE(TspElementPool::create());
  TspWorkerPool* pool = TspElementPool::get();
  ASSERT_TRUE(TspElementPool::create());
  EXPECT_EQ(TspElementPool::get(), pool);  // built once, never replaced
  EXPECT_EQ(pool->workerCount(), 10);
  EXPECT_EQ(pool->laneCount(), 10);
  ASSERT_TRUE(TspJobLane::audio().submit(job));
  ASSERT_TRUE(TspJobLane::video().submit(job));
  done.wait();
  done.wait();
  EXPECT_EQ(arg.runs.load(), 2);
  TspElementPool::destroy();
}

}  // namespace
