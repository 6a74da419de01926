#include "platform/SharedEvent.h"

#include "ChildProcess.h"
#include "ManualClock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;
using Wait = sp::SharedEvent::WaitResult;
using namespace std::chrono_literals;

namespace {

std::string folder() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/events";
}

// A name no run of the tests has used before in this folder (a test repeated in one process
// makes its event anew).
std::string fresh(const char* stem) {
  static std::atomic<int> count{0};
  return std::string("Local\\") + stem + std::to_string(getpid()) + "_" + std::to_string(++count);
}

}  // namespace

TEST(SharedEvent, AutoResetInOneProcess) {
  sp::SharedEvent a, b;
  const std::string name = fresh("one");
  bool existed = true;
  ASSERT_EQ(0, a.open(folder(), name, true, &existed));
  EXPECT_FALSE(existed);
  ASSERT_EQ(0, b.open(folder(), name, false, &existed));
  EXPECT_TRUE(existed);

  EXPECT_EQ(Wait::TimedOut, b.wait(0));
  // Signals without a waiter do not add up: one is kept for the next wait.
  a.signal();
  a.signal();
  EXPECT_EQ(Wait::Signalled, b.wait(0));
  EXPECT_EQ(Wait::TimedOut, b.wait(0));

  std::thread signaller([&] {
    ASSERT_TRUE(testclock::waitUntil([&] { return a.waiting() == 1; }));  // b waits now
    a.signal();
  });
  EXPECT_EQ(Wait::Signalled, b.wait(sp::SharedEvent::kInfinite));
  signaller.join();
}

// A timed wait on a clock the test moves: it ends at its limit and not a step before, and a
// signal ends it with the time standing still.
TEST(SharedEvent, ATimedWaitEndsAtItsLimitOrAtASignal) {
  testclock::ManualClock clock;
  sp::SharedEvent signaller, waiting(clock);
  const std::string name = fresh("timed");
  ASSERT_EQ(0, signaller.open(folder(), name, true));
  ASSERT_EQ(0, waiting.open(folder(), name, false));

  std::atomic<int> result{-1};
  std::thread waiter([&] { result = static_cast<int>(waiting.wait(60)); });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(59ms);
  // Woken by the advance, it has looked at the time and waits again.
  ASSERT_TRUE(testclock::waitUntil([&] { return clock.settled(); }));
  EXPECT_EQ(-1, result.load());
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(static_cast<int>(Wait::TimedOut), result.load());
  EXPECT_EQ(0u, signaller.waiting());

  const int begun = clock.begun();
  std::thread signalled([&] { result = static_cast<int>(waiting.wait(60)); });
  ASSERT_TRUE(clock.awaitBlocked(begun + 1));
  signaller.signal();
  signalled.join();
  EXPECT_EQ(static_cast<int>(Wait::Signalled), result.load());
}

TEST(SharedEvent, RefusesNamesOutsideItsFolder) {
  sp::SharedEvent event;
  for (const char* name : {"", "Local\\", "../x", "Local\\a/b", "a\\b\\c", "..\\x"})
    EXPECT_NE(0, event.open(folder(), name, true)) << name;
  EXPECT_NE(0, event.open(folder(), "Local\\missing", false));
  EXPECT_FALSE(event.signal());
  EXPECT_EQ(Wait::Failed, event.wait(0));
}

TEST(SharedEvent, EachSignalReleasesOneOfSeveralWaitingThreads) {
  sp::SharedEvent signaller;
  const std::string name = fresh("threads");
  ASSERT_EQ(0, signaller.open(folder(), name, true));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      sp::SharedEvent mine;
      ASSERT_EQ(0, mine.open(folder(), name, false));
      if (mine.wait(60000) == Wait::Signalled) ++released;
    });
  ASSERT_TRUE(testclock::waitUntil([&] { return signaller.waiting() == 3; }));
  // Each signal once the one before has released its wait; the limits are hang guards, not
  // measures. A signal has released no second wait once its release is taken and the others
  // still wait: nothing is left that could end them.
  for (int signals = 1; signals <= 3; ++signals) {
    signaller.signal();
    ASSERT_TRUE(testclock::waitUntil([&] {
      return released.load() > signals ||
             (released.load() == signals && signaller.pendingReleases() == 0 &&
              signaller.waiting() == static_cast<uint32_t>(3 - signals));
    }, 60s)) << signals;
    EXPECT_EQ(signals, released.load());
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, released.load());
}

TEST(SharedEvent, OneSignalWakesExactlyOneWaitingProcess) {
  const char* peer = std::getenv("EVENT_PEER");
  ASSERT_NE(nullptr, peer);
  sp::SharedEvent event;
  const std::string name = fresh("processes");
  ASSERT_EQ(0, event.open(folder(), name, true));

  // The peers' limits are hang guards. Once one has ended, the other is still waiting with no
  // release left for it: the signal woke exactly one. A second signal then ends the other.
  std::vector<sp::ChildProcess> waiters(2);
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter.start({peer, folder(), name, "wait", "60000"}));
    ASSERT_EQ("ready", waiter.readLine(5000));
  }
  ASSERT_TRUE(testclock::waitUntil([&] { return event.waiting() == 2; }));
  event.signal();
  ASSERT_TRUE(testclock::waitUntil([&] {
    const int count = sp::countEnded(waiters);
    return count == 2 || (count == 1 && event.waiting() == 1 && event.pendingReleases() == 0);
  }));
  int woken = 0, stillWaiting = 0;
  for (sp::ChildProcess& waiter : waiters) {
    const int code = waiter.wait(0);
    woken += code == 0;
    stillWaiting += code == -1;
  }
  EXPECT_EQ(1, woken);
  EXPECT_EQ(1, stillWaiting);
  event.signal();
  for (sp::ChildProcess& waiter : waiters) EXPECT_EQ(0, waiter.wait(10000));

  // And the other way round: a process signals, this one waits.
  sp::ChildProcess signaller;
  ASSERT_TRUE(signaller.start({peer, folder(), name, "signal"}));
  EXPECT_EQ(0, signaller.wait(5000));
  EXPECT_EQ(Wait::Signalled, event.wait(1000));
}
