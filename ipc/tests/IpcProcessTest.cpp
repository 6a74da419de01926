#include "IpcTestSupport.h"

#include "common/NamedEvent.h"
#include "platform/SharedEvent.h"
#include "ipc/IPCBlocked.h"
#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"

#include "ChildProcess.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include "WaitUntil.h"

using namespace std::chrono_literals;

using sentrava::platform::ChildProcess;
using sentrava::platform::countEnded;

namespace {

std::string peerProgram() {
  const char* peer = std::getenv("IPC_PEER");
  return peer ? peer : "";
}


// This process's end of the peer's echo link: calls go out on `channel`, answers come back
// on `channel`_Back.
struct EchoLink {
  explicit EchoLink(const std::string& channel)
      : out(channel, nullptr, 4096, 4), back(channel + "_Back", nullptr) {
    back.registerHandler<const std::string&, int32_t, bool, int32_t>(
        ipctest::heardKey(),
        [this](const std::string& text, int32_t n, bool flag, int32_t sum) {
          std::lock_guard lock(mutex);
          heard.push_back(text + "/" + std::to_string(n) + "/" + (flag ? "true" : "false") + "/" +
                          std::to_string(sum));
        },
        nullptr);
  }
  void connect() {
    std::thread b([&] { EXPECT_EQ(0u, back.connect(20000)); });
    EXPECT_EQ(0u, out.connect(20000));
    b.join();
  }
  size_t heardCount() {
    std::lock_guard lock(mutex);
    return heard.size();
  }
  ipc::IPCSender out;
  ipc::IPCReceiver back;
  std::mutex mutex;
  std::vector<std::string> heard;
};

}  // namespace

TEST(IpcProcesses, TwoProcessesConnectInBothStartOrdersAndExchangeCalls) {
  for (bool peerFirst : {true, false}) {
    std::string channel = ipctest::uniqueChannel(peerFirst ? "peerfirst" : "peerlast");
    // The second side starts once the first waits in both its connects.
    ChildProcess peer;
    if (peerFirst) {
      ASSERT_TRUE(peer.start({peerProgram(), "echo", channel}));
      ASSERT_EQ("waiting", peer.readLine(10000));
    }
    EchoLink link(channel);
    std::thread connecting([&] { link.connect(); });
    if (!peerFirst) {
      EXPECT_TRUE(testclock::waitUntil([&] {
        return link.out.queue().connectsBegun() > 0 && link.back.queue().connectsBegun() > 0;
      }));
      EXPECT_TRUE(peer.start({peerProgram(), "echo", channel}));
      EXPECT_EQ("waiting", peer.readLine(10000));
    }
    connecting.join();
    ASSERT_EQ("connected", peer.readLine(10000));

    for (int i = 0; i < 20; ++i)
      link.out.send(ipctest::sayKey(), "call " + std::to_string(i), int32_t{i}, i % 2 == 0,
                    std::array<int32_t, 6>{i, 1, 2, 3, 4, 5});
    ASSERT_TRUE(testclock::waitUntil([&] { return link.heardCount() == 20; }, 10000ms));
    EXPECT_EQ("call 0/1/false/15", link.heard[0]);
    EXPECT_EQ("call 19/20/true/34", link.heard[19]);
    link.out.send(ipctest::quitKey());
    EXPECT_EQ(0, peer.wait(10000));
  }
}

TEST(IpcProcesses, BlockedCallsToAnotherProcess) {
  std::string channel = ipctest::uniqueChannel("answer");
  // The peer's slow calls answer once this event is signalled; the test's own handle on it
  // shows when the peer waits for it and when it has taken a signal.
  NamedEvent release;
  ASSERT_TRUE(release.open(true, channel + ipctest::kReleaseSuffix));
  sentrava::platform::SharedEvent releaseWords;
  ASSERT_EQ(0, releaseWords.open(namedObjectFolder(), "Local\\" + channel + ipctest::kReleaseSuffix,
                                 false));
  ChildProcess peer;
  ASSERT_TRUE(peer.start({peerProgram(), "answer", channel}));
  testclock::ManualClock clock;  // the calls' waits for their values
  ipc::IPCBlockedSender caller(channel, 256, 2, nullptr, clock);
  caller.connect();
  ASSERT_TRUE(testclock::waitUntil([&] { return caller.isConnected(); }, 10000ms));
  ASSERT_EQ("connected", peer.readLine(10000));
  EXPECT_TRUE(caller.call<bool>(ipctest::isEvenKey(), int32_t{-4}));
  EXPECT_FALSE(caller.call<bool>(ipctest::isEvenKey(), int32_t{3}));
  EXPECT_EQ(1000u, caller.call<uint32_t>(ipctest::addKey(), uint32_t{600}, uint32_t{400}));
  // A call without an answer gives up at its time-out, 2 s on its clock.
  auto heldCall = [&] {
    EXPECT_THROW(caller.call<uint32_t>(ipctest::slowKey(), uint32_t{2300}),
                 orbel::mox::util::MoxStatusExceptionWrapper);
  };
  EXPECT_EQ(2000ms, clock.timeTaken(heldCall, 100ms));
  // The held call answers late; the next one's release is kept for it.
  ASSERT_TRUE(testclock::waitUntil([&] { return releaseWords.waiting() == 1; }, 60000ms));
  release.signal();
  ASSERT_TRUE(testclock::waitUntil(
      [&] { return releaseWords.waiting() == 0 && releaseWords.pendingReleases() == 0; }, 60000ms));
  release.signal();
  EXPECT_EQ(7u, caller.call<uint32_t>(ipctest::slowKey(), uint32_t{7}));  // not the late 2300
  caller.send(ipctest::quitKey());
  EXPECT_EQ(0, peer.wait(10000));
}

TEST(IpcProcesses, AnIndependentReaderFindsTheDesignedLayout) {
  std::string channel = ipctest::uniqueChannel("layout");
  ChildProcess python;
  ipc::IPCSender sender(channel, nullptr, 96, 3);
  IpcQueue reader(IpcQueue::Role::Reader);  // connected, not reading: the call stays in slot 0
  ASSERT_EQ(0u, reader.setName(channel));
  std::thread r([&] { EXPECT_EQ(0u, reader.connect(5000)); });
  ASSERT_EQ(0u, sender.connect(5000));
  r.join();
  std::string key = ipc::makeMethodKey("void", "player", "IPCFrameInterface", "onFrameReceived");
  sender.send(key, int32_t{1920}, uint32_t{1080}, true, "NV12");

  // key length, key, 1920, 1080, true, "NV12" with its length
  char expected[512];
  std::snprintf(expected, sizeof expected, "%02zx000000", key.size());
  std::string hex = expected;
  for (unsigned char c : key) {
    std::snprintf(expected, sizeof expected, "%02x", c);
    hex += expected;
  }
  hex +=
      "80070000"
      "38040000"
      "01"
      "04000000"
      "4e563132";
  const char* script = std::getenv("IPC_SEGMENT_CHECK");
  ASSERT_NE(nullptr, script);
  std::string file = IpcQueue::segmentFolder() + "/" + channel;
  ASSERT_TRUE(python.start({"/usr/bin/python3", script, file, "96", "3", "0", hex}));
  std::string line, all;
  while (!(line = python.readLine(5000)).empty()) all += line + "\n";
  EXPECT_EQ(0, python.wait(5000)) << all;
  EXPECT_NE(std::string::npos,
            all.find("'void#player::IPCFrameInterface::onFrameReceived' (47 bytes)"))
      << all;
}

TEST(IpcProcesses, AKilledPeerIsNoticedAndALivePeerWithoutCallbackIsNot) {
  // Both processes beat every 100 ms instead of 500 ms, so the test takes a second rather than
  // several; the peer is lost after five missed beats either way.
  constexpr unsigned kPeriodMs = 100;
  std::string channel = ipctest::uniqueChannel("kill");
  ChildProcess peer;
  ASSERT_TRUE(peer.start({peerProgram(), "echo", channel, std::to_string(kPeriodMs)}));
  EchoLink link(channel);
  link.out.queue().setWatchdogPeriod(kPeriodMs);
  link.back.queue().setWatchdogPeriod(kPeriodMs);
  IpcQueue& watched = link.out.queue();
  std::atomic<int> lost{0};
  std::atomic<uint32_t> lostAtLook{0};
  link.out.setDisconnectCallback([&] {
    lostAtLook = watched.beats();
    ++lost;
  });
  link.connect();
  ASSERT_EQ("waiting", peer.readLine(10000));
  ASSERT_EQ("connected", peer.readLine(10000));

  // The peer sets no disconnect callback of its own, and still its heartbeat goes on: ten of
  // its beats, and ten finished looks of this end's watchdog at them, twice as many as a
  // silent peer would take to be lost. The eleventh look begins only after the tenth has
  // decided; a loss ends the looks, so it ends the wait too.
  ASSERT_TRUE(testclock::waitUntil(
      [&] { return lost > 0 || (watched.beats() > 10 && watched.peerBeats() >= 10); }, 30000ms));
  EXPECT_EQ(0, lost.load());
  link.out.send(ipctest::sayKey(), "alive", int32_t{1}, true, std::array<int32_t, 6>{});
  ASSERT_TRUE(testclock::waitUntil([&] { return link.heardCount() == 1; }, 30000ms));

  const uint32_t looksBefore = watched.beats();
  peer.kill(SIGKILL);
  // How many beats it takes is IpcQueue's watchdog test, on a manual clock. Here the real
  // clock of two processes runs the watchdog, so the loss is counted in this end's looks, not
  // timed: five missed beats, one of which may have fallen just before the kill. The limit
  // stands for "noticed at all" and is a hang guard.
  ASSERT_TRUE(testclock::waitUntil([&] { return lost > 0; }, 60000ms));
  EXPECT_GE(lostAtLook.load() - looksBefore, 4u);
  EXPECT_EQ(128 + SIGKILL, peer.wait(10000));
}

TEST(IpcProcesses, ANamedEventSignalWakesExactlyOneWaitingProcess) {
  std::string name = ipctest::uniqueChannel("event");
  NamedEvent event;
  ASSERT_TRUE(event.open(true, name));
  // The peers' limits are hang guards. The event's shared words, read through a handle of
  // the test's own, show when all three wait, and when the signal has been taken with two
  // waits still there: nothing is left that could end them. Two more signals end them.
  sentrava::platform::SharedEvent words;
  ASSERT_EQ(0, words.open(namedObjectFolder(), "Local\\" + name, false));
  std::vector<ChildProcess> waiters(3);
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter.start({peerProgram(), "event-wait", name, "60000"}));
    ASSERT_EQ("ready", waiter.readLine(10000));
  }
  ASSERT_TRUE(testclock::waitUntil([&] { return words.waiting() == 3; }, 60000ms));
  event.signal();
  ASSERT_TRUE(testclock::waitUntil([&] {
    int count = countEnded(waiters);
    return count > 1 || (count == 1 && words.waiting() == 2 && words.pendingReleases() == 0);
  }, 60000ms));
  int woken = 0, stillWaiting = 0;
  for (ChildProcess& waiter : waiters) {
    const int code = waiter.wait(0);
    woken += code == 0;
    stillWaiting += code == -1;
  }
  EXPECT_EQ(1, woken);
  EXPECT_EQ(2, stillWaiting);
  for (int done = 2; done <= 3; ++done) {
    event.signal();
    ASSERT_TRUE(testclock::waitUntil([&] { return countEnded(waiters) >= done; }, 60000ms)) << done;
  }
  for (ChildProcess& waiter : waiters) EXPECT_EQ(0, waiter.wait(0));
}
