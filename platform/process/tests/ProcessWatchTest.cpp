#include "platform/ProcessWatch.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace sp = sentrava::platform;
using Clock = std::chrono::steady_clock;

TEST(ProcessWatch, ReportsTheEndOfAChild) {
  sp::ChildProcess child;
  // Timed from before the start: the child's 200 ms cannot have begun earlier, however
  // late this thread gets to the wait.
  auto start = Clock::now();
  ASSERT_TRUE(child.start({"/bin/sleep", "0.2"}));
  sp::ProcessHandle process;
  ASSERT_EQ(0, process.open(child.pid()));
  sp::WakeEvent wake;
  ASSERT_EQ(0, wake.create());
  EXPECT_EQ(sp::ProcessWaitResult::ProcessEnded, sp::waitForProcessOrWake(process, wake));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(195));
  EXPECT_EQ(0, child.wait(1000));
}

TEST(ProcessWatch, TheWakeEventEndsTheWaitAndIsTakenBack) {
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "30"}));
  sp::ProcessHandle process;
  ASSERT_EQ(0, process.open(child.pid()));
  sp::WakeEvent wake;
  ASSERT_EQ(0, wake.create());
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.set();
  });
  EXPECT_EQ(sp::ProcessWaitResult::Woken, sp::waitForProcessOrWake(process, wake));
  setter.join();
  child.kill(SIGKILL);
  // The setting was consumed: the next wait sees the killed child.
  EXPECT_EQ(sp::ProcessWaitResult::ProcessEnded, sp::waitForProcessOrWake(process, wake));
  EXPECT_EQ(128 + SIGKILL, child.wait(1000));
}

TEST(ProcessWatch, AReapedProcessCannotBeOpened) {
  pid_t pid;
  {
    sp::ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/true"}));
    pid = child.pid();
    ASSERT_EQ(0, child.wait(5000));
  }
  sp::ProcessHandle process;
  EXPECT_NE(0, process.open(pid));
  EXPECT_NE(0, process.open(0));
  sp::WakeEvent wake;
  ASSERT_EQ(0, wake.create());
  EXPECT_EQ(sp::ProcessWaitResult::Failed, sp::waitForProcessOrWake(process, wake));
}

TEST(ProcessWatch, SignalsGoThroughTheHandleAndItsWaitSeesTheEnd) {
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "30"}));
  sp::ProcessHandle process;
  ASSERT_EQ(0, process.open(child.pid()));
  EXPECT_FALSE(process.waitForEnd(0));  // still running
  ASSERT_EQ(0, process.sendSignal(SIGTERM));
  EXPECT_TRUE(process.waitForEnd(30000));  // ended, not yet reaped
  EXPECT_EQ(128 + SIGTERM, child.wait(1000));
  EXPECT_EQ(ESRCH, process.sendSignal(SIGTERM));  // reaped: its id may be another's now
  sp::ProcessHandle closed;
  EXPECT_EQ(EBADF, closed.sendSignal(SIGTERM));
  EXPECT_FALSE(closed.waitForEnd(0));
}
