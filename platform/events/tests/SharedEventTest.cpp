#include "platform/SharedEvent.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace sp = sentrava::platform;
using Wait = sp::SharedEvent::WaitResult;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string folder() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/events";
}

long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(SharedEvent, AutoResetInOneProcess) {
  sp::SharedEvent a, b;
  bool existed = true;
  ASSERT_EQ(0, a.open(folder(), "Local\\one", true, &existed));
  EXPECT_FALSE(existed);
  ASSERT_EQ(0, b.open(folder(), "Local\\one", false, &existed));
  EXPECT_TRUE(existed);

  EXPECT_EQ(Wait::TimedOut, b.wait(0));
  // Signals without a waiter do not add up: one is kept for the next wait.
  a.signal();
  a.signal();
  EXPECT_EQ(Wait::Signalled, b.wait(0));
  EXPECT_EQ(Wait::TimedOut, b.wait(0));

  auto start = Clock::now();
  EXPECT_EQ(Wait::TimedOut, b.wait(60));
  EXPECT_GE(millisecondsSince(start), 55);

  std::thread signaller([&] {
    ASSERT_TRUE(testclock::waitUntil([&] { return a.waiting() == 1; }));  // b waits now
    a.signal();
  });
  EXPECT_EQ(Wait::Signalled, b.wait(sp::SharedEvent::kInfinite));
  signaller.join();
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
  ASSERT_EQ(0, signaller.open(folder(), "Local\\threads", true));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      sp::SharedEvent mine;
      ASSERT_EQ(0, mine.open(folder(), "Local\\threads", false));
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
  ASSERT_EQ(0, event.open(folder(), "Local\\processes", true));

  // The peers' limits are hang guards. Once one has ended, the other is still waiting with no
  // release left for it: the signal woke exactly one. A second signal then ends the other.
  std::vector<sp::ChildProcess> waiters(2);
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter.start({peer, folder(), "Local\\processes", "wait", "60000"}));
    ASSERT_EQ("ready", waiter.readLine(5000));
  }
  ASSERT_TRUE(testclock::waitUntil([&] { return event.waiting() == 2; }));
  event.signal();
  std::vector<int> codes(waiters.size(), -1);
  auto ended = [&] {
    int count = 0;
    for (size_t i = 0; i < waiters.size(); ++i) {
      if (codes[i] == -1) codes[i] = waiters[i].wait(0);
      count += codes[i] != -1;
    }
    return count;
  };
  ASSERT_TRUE(testclock::waitUntil([&] {
    return ended() == 2 || (ended() == 1 && event.waiting() == 1 && event.pendingReleases() == 0);
  }));
  int woken = 0, stillWaiting = 0;
  for (size_t i = 0; i < waiters.size(); ++i) {
    if (codes[i] == -1) codes[i] = waiters[i].wait(0);
    woken += codes[i] == 0;
    stillWaiting += codes[i] == -1;
  }
  EXPECT_EQ(1, woken);
  EXPECT_EQ(1, stillWaiting);
  event.signal();
  for (size_t i = 0; i < waiters.size(); ++i)
    if (codes[i] == -1) EXPECT_EQ(0, waiters[i].wait(10000));

  // And the other way round: a process signals, this one waits.
  sp::ChildProcess signaller;
  ASSERT_TRUE(signaller.start({peer, folder(), "Local\\processes", "signal"}));
  EXPECT_EQ(0, signaller.wait(5000));
  EXPECT_EQ(Wait::Signalled, event.wait(1000));
}
