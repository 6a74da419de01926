#include "host/TspWorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A lane job of the stress tests: it records which submitter sent it and its number there,
// and counts how many jobs of its lane run at once.
struct StressLane {
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::vector<int> lastBySubmitter;  // written only by the lane's running job
  std::atomic<int> outOfOrder{0};
  std::atomic<int> ran{0};
};

struct StressJobArg {
  StressLane* lane;
  int submitter;
  int number;
};

void stressJob(void* argument) {
  auto* a = static_cast<StressJobArg*>(argument);
  StressLane& lane = *a->lane;
  const int now = lane.running.fetch_add(1) + 1;
  int most = lane.mostAtOnce.load();
  while (now > most && !lane.mostAtOnce.compare_exchange_weak(most, now)) {}
  // Each submitter's jobs must come in its own order, one after the other.
  int& last = lane.lastBySubmitter[a->submitter];
  if (a->number != last + 1) lane.outOfOrder.fetch_add(1);
  last = a->number;
  lane.ran.fetch_add(1);
  lane.running.fetch_sub(1);
}

// A job left behind shows as a wait that does not end: counted, so that the test fails
// instead of hanging (the limit only guards against a hang).
std::atomic<int> gStrandedWaits{0};
void waitForOne(TspSemaphore& done) {
  if (done.wait(30000) != TspSemaphore::WaitResult::Signalled) gStrandedWaits.fetch_add(1);
}

void submitUntilTaken(TspWorkerPool& pool, const TspJob& job, int32_t lane) {
  // The request nodes are shared and few; a refused job is still ours to resend.
  while (!pool.submitLaneJob(job, lane)) std::this_thread::yield();
}

// Many submitters on one lane while its jobs finish: each submitter either waits for every job
// (so the lane falls idle between jobs and submits race the worker that lets it go) or sends
// bursts (so submits race a worker taking the next pending job). No job is lost, none runs
// twice, never two at once, and each submitter's jobs run in its order.
TEST(TspWorkerPool, ConcurrentSubmitsAndFinishesKeepOneLaneInOrder) {
  constexpr int kSubmitters = 8;
  constexpr int kJobs = 2000;  // per submitter
  TspWorkerPool pool(TspWorkerPool::kElementPool);
  ASSERT_TRUE(pool.running());
  StressLane lane;
  lane.lastBySubmitter.assign(kSubmitters, -1);
  std::vector<std::vector<StressJobArg>> args(kSubmitters, std::vector<StressJobArg>(kJobs));
  std::deque<TspSemaphore> done;
  std::deque<TspHandleLease> leases;
  for (int t = 0; t < kSubmitters; ++t) {
    done.emplace_back(0, kJobs);
    leases.emplace_back(done.back());
  }
  std::vector<std::thread> submitters;
  for (int t = 0; t < kSubmitters; ++t) {
    submitters.emplace_back([&, t] {
      const int burst = t % 2 == 0 ? 1 : 1 + t;  // 1: wait for each job
      for (int i = 0; i < kJobs; i += burst) {
        const int end = std::min(kJobs, i + burst);
        for (int j = i; j < end; ++j) {
          args[t][j] = StressJobArg{&lane, t, j};
          submitUntilTaken(pool, TspJob{kTspJobVideo, stressJob, &args[t][j], leases[t].handle()},
                           0);
        }
        for (int j = i; j < end; ++j) waitForOne(done[t]);
      }
    });
  }
  for (auto& t : submitters) t.join();
  EXPECT_EQ(gStrandedWaits.load(), 0);
  EXPECT_EQ(lane.ran.load(), kSubmitters * kJobs);
  EXPECT_EQ(lane.mostAtOnce.load(), 1);
  EXPECT_EQ(lane.outOfOrder.load(), 0);
  for (int t = 0; t < kSubmitters; ++t) EXPECT_EQ(lane.lastBySubmitter[t], kJobs - 1);
}

// The pool releases a job's completion before its worker looks for the lane's next job, so a
// submitter that polls the completion sends its next job while the worker is letting the lane
// go: the race of a submit and a finish, at each job. With one submitter nothing else would
// ever come to take a job left behind.
TEST(TspWorkerPool, AJobSubmittedAsTheLaneIsLetGoIsNeverLeftBehind) {
  constexpr int kJobs = 20000;
  TspWorkerPool pool(TspWorkerPool::Config{2, 1});
  ASSERT_TRUE(pool.running());
  StressLane lane;
  lane.lastBySubmitter.assign(1, -1);
  std::vector<StressJobArg> args(kJobs);
  TspSemaphore done(0, 1);
  const TspHandleLease lease(done);
  int stranded = 0;
  for (int i = 0; i < kJobs && stranded == 0; ++i) {
    args[i] = StressJobArg{&lane, 0, i};
    submitUntilTaken(pool, TspJob{kTspJobVideo, stressJob, &args[i], lease.handle()}, 0);
    int polls = 0;
    while (!done.tryWait() && ++polls < 1000000) {}
    if (polls == 1000000 && done.wait(30000) != TspSemaphore::WaitResult::Signalled) ++stranded;
  }
  EXPECT_EQ(stranded, 0);
  EXPECT_EQ(lane.ran.load(), kJobs);
  EXPECT_EQ(lane.outOfOrder.load(), 0);
}

// A job submitted while its lane's job runs is not started by the free workers: it waits for
// the running one, then runs.
TEST(TspWorkerPool, AJobSubmittedWhileItsLaneRunsWaitsForIt) {
  TspWorkerPool pool(TspWorkerPool::Config{4, 2});
  ASSERT_TRUE(pool.running());
  Gate gate;
  struct Second {
    Gate* gate;
    std::atomic<int> runs{0};
    std::atomic<bool> gateWasOpen{false};
  } second{&gate};
  TspSemaphore done(0, 2);
  const TspHandleLease lease(done);
  auto gateJob = [](void* a) { waitAtGate(a); };
  auto secondJob = [](void* a) {
    auto* s = static_cast<Second*>(a);
    // The gate job takes its count only once the test opens it; the job behind it may not run
    // before the gate job took it and ended.
    s->gateWasOpen.store(s->gate->open.count() == 0);
    s->runs.fetch_add(1);
  };
  ASSERT_TRUE(pool.submitLaneJob(TspJob{kTspJobVideo, gateJob, &gate, lease.handle()}, 0));
  ASSERT_EQ(gate.entered.wait(5000), TspSemaphore::WaitResult::Signalled);
  ASSERT_TRUE(pool.submitLaneJob(TspJob{kTspJobVideo, secondJob, &second, lease.handle()}, 0));

  // Three workers are free, and a worker that wakes takes a ready lane job before a task: once
  // tasks posted after the submit have all run, a job handed out would have run too.
  constexpr int kTasks = 40;
  std::vector<TaskArg> args(kTasks);
  TspSemaphore tasksDone(0, kTasks);
  const TspHandleLease tasksLease(tasksDone);
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(pool.postTask(TspTask{countRun, &args[i], tasksLease.handle()}));
  for (int i = 0; i < kTasks; ++i)
    ASSERT_EQ(tasksDone.wait(5000), TspSemaphore::WaitResult::Signalled);
  EXPECT_EQ(second.runs.load(), 0);

  gate.open.release();
  ASSERT_EQ(done.wait(5000), TspSemaphore::WaitResult::Signalled);
  ASSERT_EQ(done.wait(5000), TspSemaphore::WaitResult::Signalled);
  EXPECT_EQ(second.runs.load(), 1);
  EXPECT_TRUE(second.gateWasOpen.load());
}

// Tasks and lane jobs of several lanes at once, each posted from threads of its own: every
// task runs once, and each lane keeps its order and runs one job at a time.
TEST(TspWorkerPool, TasksAndLaneJobsMixed) {
  constexpr int kLanes = 3;
  constexpr int kJobs = 1500;   // per lane, from one submitter each
  constexpr int kTasks = 3000;  // from two posters
  TspWorkerPool pool(TspWorkerPool::Config{6, kLanes});
  ASSERT_TRUE(pool.running());
  StressLane lanes[kLanes];
  std::vector<StressJobArg> args[kLanes];
  std::deque<TspSemaphore> done;
  std::deque<TspHandleLease> leases;
  for (int l = 0; l < kLanes; ++l) {
    lanes[l].lastBySubmitter.assign(1, -1);
    args[l].resize(kJobs);
    done.emplace_back(0, kJobs);
    leases.emplace_back(done.back());
  }
  std::vector<TaskArg> taskArgs(kTasks);
  TspSemaphore tasksDone(0, kTasks);
  const TspHandleLease tasksLease(tasksDone);

  std::vector<std::thread> threads;
  for (int l = 0; l < kLanes; ++l) {
    threads.emplace_back([&, l] {
      int waited = 0;
      for (int i = 0; i < kJobs; ++i) {
        args[l][i] = StressJobArg{&lanes[l], 0, i};
        submitUntilTaken(pool, TspJob{kTspJobVideo, stressJob, &args[l][i], leases[l].handle()},
                         l);
        if (i % (l + 2) == 0) {  // now and then the lane falls idle
          waitForOne(done[l]);
          ++waited;
        }
      }
      for (; waited < kJobs; ++waited) waitForOne(done[l]);
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kTasks; i += 2)
        while (!pool.postTask(TspTask{countRun, &taskArgs[i], tasksLease.handle()}))
          std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kTasks; ++i) waitForOne(tasksDone);
  EXPECT_EQ(gStrandedWaits.load(), 0);

  for (auto& a : taskArgs) ASSERT_EQ(a.runs.load(), 1);
  for (auto& lane : lanes) {
    EXPECT_EQ(lane.ran.load(), kJobs);
    EXPECT_EQ(lane.mostAtOnce.load(), 1);
    EXPECT_EQ(lane.outOfOrder.load(), 0);
    EXPECT_EQ(lane.lastBySubmitter[0], kJobs - 1);
  }
}

// A lane job that submits the lane's next job from its body: the new job runs after it, on
// the same lane, without a deadlock.
struct Chain {
  TspWorkerPool* pool;
  TspHandle completion;
  int length;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  int count = 0;  // written only by the lane's running job
};

void chainLink(void* argument) {
  auto* c = static_cast<Chain*>(argument);
  const int now = c->running.fetch_add(1) + 1;
  int most = c->mostAtOnce.load();
  while (now > most && !c->mostAtOnce.compare_exchange_weak(most, now)) {}
  if (++c->count < c->length)
    submitUntilTaken(*c->pool, TspJob{kTspJobVideo, chainLink, c, c->completion}, 0);
  c->running.fetch_sub(1);
}

TEST(TspWorkerPool, ALaneJobMaySubmitToItsOwnLane) {
  constexpr int kChain = 500;
  TspWorkerPool pool(TspWorkerPool::Config{2, 1});
  ASSERT_TRUE(pool.running());
  TspSemaphore done(0, kChain);
  const TspHandleLease lease(done);
  Chain chain{&pool, lease.handle(), kChain};
  ASSERT_TRUE(pool.submitLaneJob(TspJob{kTspJobVideo, chainLink, &chain, lease.handle()}, 0));
  for (int i = 0; i < kChain; ++i) ASSERT_EQ(done.wait(5000), TspSemaphore::WaitResult::Signalled);
  EXPECT_EQ(chain.count, kChain);
  EXPECT_EQ(chain.mostAtOnce.load(), 1);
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
