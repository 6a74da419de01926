#include "platform/ChildWatch.h"

#include "ChildProcess.h"
#include "ProcessTestSupport.h"
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include "WaitUntil.h"

namespace sp = sentrava::platform;
using namespace processtest;
using namespace std::chrono_literals;

namespace {

pid_t spawnPeer(std::vector<std::string> arguments) {
  sp::SpawnRequest request;
  request.program = peerPath();
  request.arguments = std::move(arguments);
  pid_t pid = 0;
  EXPECT_EQ(0, sp::spawnProcess(request, pid));
  return pid;
}

// What the callbacks of one test saw.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> statuses;
  std::vector<std::thread::id> threads;
  std::vector<bool> reapedBefore;

  sp::ChildWatch::ExitCallback record(pid_t pid) {
    return [this, pid](int status) {
      bool reaped = isReaped(pid);
      std::lock_guard lock(mutex);
      statuses.push_back(status);
      threads.push_back(std::this_thread::get_id());
      reapedBefore.push_back(reaped);
      changed.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 3s, [&] { return statuses.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }
};

// Every test starts when the watches of the one before have all finished.
class ChildWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testclock::waitUntil([] { return sp::ChildWatch::watchedCount() == 0; }));
  }
};

}  // namespace

TEST_F(ChildWatchTest, ReportsTheExitCodeOnceAfterReaping) {
  pid_t pid = spawnPeer({"exit", "7"});
  ASSERT_GT(pid, 0);
  Calls calls;
  ASSERT_NE(0u, sp::ChildWatch::add(pid, calls.record(pid)));
  ASSERT_TRUE(calls.waitFor(1));
  // The watch is gone once its callback has returned: no second call can come.
  EXPECT_TRUE(testclock::waitUntil([&] { return sp::ChildWatch::watchedCount() == 0; }));
  std::lock_guard lock(calls.mutex);
  ASSERT_EQ(1u, calls.statuses.size());
  EXPECT_EQ(7, calls.statuses[0]);
  EXPECT_TRUE(calls.reapedBefore[0]);
  EXPECT_NE(std::this_thread::get_id(), calls.threads[0]);
}

TEST_F(ChildWatchTest, ReportsTheSignalThatEndedTheChild) {
  pid_t terminated = spawnPeer({"sleep", "10000"});
  pid_t killed = spawnPeer({"sleep", "10000"});
  ASSERT_GT(terminated, 0);
  ASSERT_GT(killed, 0);
  Calls first, second;
  ASSERT_NE(0u, sp::ChildWatch::add(terminated, first.record(terminated)));
  ASSERT_NE(0u, sp::ChildWatch::add(killed, second.record(killed)));
  kill(terminated, SIGTERM);
  kill(killed, SIGKILL);
  ASSERT_TRUE(first.waitFor(1));
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(128 + SIGTERM, first.statuses[0]);
  EXPECT_EQ(128 + SIGKILL, second.statuses[0]);
}

TEST_F(ChildWatchTest, EachOfSeveralChildrenReportsItsOwnCode) {
  Calls calls[5];
  pid_t pids[5];
  for (int i = 0; i < 5; ++i) {
    pids[i] = spawnPeer({"exit", std::to_string(i + 1)});
    ASSERT_GT(pids[i], 0);
    ASSERT_NE(0u, sp::ChildWatch::add(pids[i], calls[i].record(pids[i])));
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(calls[i].waitFor(1));
    EXPECT_EQ(i + 1, calls[i].statuses[0]);
  }
}

TEST_F(ChildWatchTest, AChildThatEndedBeforeTheWatchIsReported) {
  pid_t pid = spawnPeer({"exit", "3"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(testclock::waitUntil([&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }));
  Calls calls;
  ASSERT_NE(0u, sp::ChildWatch::add(pid, calls.record(pid)));
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_EQ(3, calls.statuses[0]);
}

TEST_F(ChildWatchTest, ACancelledWatchStillReapsTheChild) {
  pid_t pid = spawnPeer({"sleep", "50"});
  ASSERT_GT(pid, 0);
  Calls calls;
  uint64_t id = sp::ChildWatch::add(pid, calls.record(pid));
  ASSERT_NE(0u, id);
  sp::ChildWatch::cancel(id);
  sp::ChildWatch::cancel(id);  // twice, and once more after the end
  // The watch is gone once its child is reaped: a callback could only have run before.
  EXPECT_TRUE(testclock::waitUntil([&] { return sp::ChildWatch::watchedCount() == 0; }));
  sp::ChildWatch::cancel(id);
  EXPECT_TRUE(isReaped(pid));
  EXPECT_EQ(0u, calls.count());
}

TEST_F(ChildWatchTest, AnEmptyCallbackOnlyReaps) {
  pid_t pid = spawnPeer({"exit", "0"});
  ASSERT_GT(pid, 0);
  EXPECT_NE(0u, sp::ChildWatch::add(pid, nullptr));
  EXPECT_TRUE(testclock::waitUntil([&] { return sp::ChildWatch::watchedCount() == 0; }));
  EXPECT_TRUE(isReaped(pid));
}

TEST_F(ChildWatchTest, ACallbackMayCancelItselfAndOthers) {
  pid_t sleeper = spawnPeer({"sleep", "10000"});
  ASSERT_GT(sleeper, 0);
  Calls sleeperCalls;
  uint64_t sleeperId = sp::ChildWatch::add(sleeper, sleeperCalls.record(sleeper));
  ASSERT_NE(0u, sleeperId);

  std::promise<uint64_t> ownId;
  std::shared_future<uint64_t> ownIdKnown = ownId.get_future().share();
  std::promise<void> returned;
  pid_t quick = spawnPeer({"exit", "0"});
  ASSERT_GT(quick, 0);
  uint64_t quickId = sp::ChildWatch::add(quick, [&, ownIdKnown](int) {
    sp::ChildWatch::cancel(ownIdKnown.get());
    sp::ChildWatch::cancel(sleeperId);
    returned.set_value();
  });
  ASSERT_NE(0u, quickId);
  ownId.set_value(quickId);
  ASSERT_EQ(std::future_status::ready, returned.get_future().wait_for(3s));

  kill(sleeper, SIGKILL);
  EXPECT_TRUE(testclock::waitUntil([&] { return sp::ChildWatch::watchedCount() == 0; }));
  EXPECT_TRUE(isReaped(sleeper));
  EXPECT_EQ(0u, sleeperCalls.count());
}

TEST_F(ChildWatchTest, CancelWaitsForTheRunningCallback) {
  pid_t pid = spawnPeer({"exit", "0"});
  ASSERT_GT(pid, 0);
  std::atomic<bool> entered{false}, finished{false};
  const uint64_t cancelsWaiting = sp::ChildWatch::cancelsWaiting();
  uint64_t id = sp::ChildWatch::add(pid, [&](int) {
    entered = true;
    // Held until the cancel waits for it: a cancel that did not wait would return first.
    EXPECT_TRUE(
        testclock::waitUntil([&] { return sp::ChildWatch::cancelsWaiting() > cancelsWaiting; }));
    finished = true;
  });
  ASSERT_NE(0u, id);
  ASSERT_TRUE(testclock::waitUntil([&] { return entered.load(); }));
  sp::ChildWatch::cancel(id);
  EXPECT_TRUE(finished);
}

TEST_F(ChildWatchTest, ProcessesThatAreNotOurUnreapedChildrenAreRefused) {
  EXPECT_EQ(0u, sp::ChildWatch::add(0, [](int) {}));
  EXPECT_EQ(0u, sp::ChildWatch::add(-1, [](int) {}));
  EXPECT_EQ(0u, sp::ChildWatch::add(getpid(), [](int) {}));
  EXPECT_EQ(0u, sp::ChildWatch::add(getppid(), [](int) {}));
  pid_t pid = spawnPeer({"exit", "0"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, waitChild(pid, 3000));
  EXPECT_EQ(0u, sp::ChildWatch::add(pid, [](int) {}));
  EXPECT_EQ(0u, sp::ChildWatch::watchedCount());
  sp::ChildWatch::cancel(0);
  sp::ChildWatch::cancel(~uint64_t{0});
}

TEST_F(ChildWatchTest, AProgramEndsWithoutWaitingForWatchedChildren) {
  sp::ChildProcess program;
  ASSERT_TRUE(program.start({peerPath(), "orphan", "30000"}));
  std::string line = program.readLine(3000);
  pid_t orphan = static_cast<pid_t>(std::atol(line.c_str()));
  ASSERT_GT(orphan, 0) << line;
  EXPECT_EQ(0, program.wait(3000));
  // Not ours to reap; whoever adopted it does.
  kill(orphan, SIGKILL);
}
