#include "platform/ProcessWatch.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

namespace sp = sentrava::platform;

namespace {

// waitForProcessOrWake on a thread of its own, `act` once it waits there; what it returned,
// and whether `act` came first.
struct WaitOutcome {
  sp::ProcessWaitResult result = sp::ProcessWaitResult::Failed;
  bool actedFirst = false;
};

WaitOutcome waitWhile(const sp::ProcessHandle& process, const sp::WakeEvent& wake,
                      const std::function<void()>& act) {
  WaitOutcome outcome;
  outcome.actedFirst = testclock::actWhileWaiting(
      [&] { outcome.result = sp::waitForProcessOrWake(process, wake); }, act);
  return outcome;
}

}  // namespace

TEST(ProcessWatch, ReportsTheEndOfAChild) {
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "30"}));
  sp::ProcessHandle process;
  ASSERT_EQ(0, process.open(child.pid()));
  sp::WakeEvent wake;
  ASSERT_EQ(0, wake.create());
  WaitOutcome outcome = waitWhile(process, wake, [&] { child.kill(SIGTERM); });
  EXPECT_EQ(sp::ProcessWaitResult::ProcessEnded, outcome.result);
  EXPECT_TRUE(outcome.actedFirst);  // not before the child ended
  EXPECT_EQ(128 + SIGTERM, child.wait(1000));
}

TEST(ProcessWatch, TheWakeEventEndsTheWaitAndIsTakenBack) {
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "30"}));
  sp::ProcessHandle process;
  ASSERT_EQ(0, process.open(child.pid()));
  sp::WakeEvent wake;
  ASSERT_EQ(0, wake.create());
  WaitOutcome outcome = waitWhile(process, wake, [&] { EXPECT_TRUE(wake.set()); });
  EXPECT_EQ(sp::ProcessWaitResult::Woken, outcome.result);
  EXPECT_TRUE(outcome.actedFirst);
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
