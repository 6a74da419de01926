#include "server/transfer/NetworkMonitor.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;

namespace {

// Answers the route question from a script; the last answer stays once the script is done.
class ScriptedRoutes : public sp::RouteTableSource {
 public:
  explicit ScriptedRoutes(std::deque<bool> answers) : answers_(std::move(answers)) {}
  bool hasDefaultRoute() override {
    ++reads;
    bool answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }
  int reads = 0;

 private:
  std::deque<bool> answers_;
};

class RecordingListener : public varn::NetworkStateListener {
 public:
  void onNetworkStateChanged(bool noDefaultRoute) override { calls.push_back(noDefaultRoute); }
  std::vector<bool> calls;
};

using Calls = std::vector<bool>;

}  // namespace

TEST(PollTimer, StartWithoutHandlerArmsNothing) {
  boost::asio::io_context io;
  varn::PollTimer timer(io);
  EXPECT_FALSE(timer.start(0));
  EXPECT_EQ(io.poll(), 0u);
}

TEST(PollTimer, ExpiryCallsTheHandlerOnceWithoutRearming) {
  boost::asio::io_context io;
  varn::PollTimer timer(io);
  int calls = 0;
  timer.setHandler([&] { ++calls; });
  EXPECT_TRUE(timer.start(0));
  EXPECT_EQ(io.run(), 1u);  // runs until no work is left: one expiry, no second round
  EXPECT_EQ(calls, 1);
}

TEST(PollTimer, CancelledWaitCallsNobody) {
  boost::asio::io_context io;
  varn::PollTimer timer(io);
  int calls = 0;
  timer.setHandler([&] { ++calls; });
  ASSERT_TRUE(timer.start(60000));
  timer.cancel();
  EXPECT_EQ(io.run(), 1u);  // the aborted completion
  EXPECT_EQ(calls, 0);
}

TEST(PollTimer, WaitCompletingAfterTheTimerWentTouchesNothing) {
  boost::asio::io_context io;
  int calls = 0;
  {
    varn::PollTimer timer(io);
    timer.setHandler([&] { ++calls; });
    ASSERT_TRUE(timer.start(60000));
  }
  EXPECT_EQ(io.run(), 1u);  // the completion of the destroyed timer's wait
  EXPECT_EQ(calls, 0);
}

TEST(NetworkMonitor, ReportsTheFirstStateAndEveryChange) {
  boost::asio::io_context io;
  auto routes = std::make_shared<ScriptedRoutes>(std::deque<bool>{false, false, true, true, false});
  RecordingListener listener;
  varn::NetworkMonitor monitor(io, &listener, 1, routes);
  ASSERT_NE(monitor.implementation(), nullptr);
  EXPECT_EQ(listener.calls, Calls{true});  // at construction: no default route
  EXPECT_EQ(routes->reads, 1);
  const Calls afterPoll[] = {{true}, {true, false}, {true, false}, {true, false, true}};
  for (const Calls& expected : afterPoll) {
    ASSERT_EQ(io.run_one(), 1u);  // one poll step
    EXPECT_EQ(listener.calls, expected);
  }
  EXPECT_EQ(routes->reads, 5);
  EXPECT_FALSE(monitor.implementation()->defaultRoutePresent());
}

TEST(NetworkMonitor, NullListenerPollsAndCallsNobody) {
  boost::asio::io_context io;
  auto routes = std::make_shared<ScriptedRoutes>(std::deque<bool>{true, false, true, false});
  varn::NetworkMonitor monitor(io, nullptr, 1, routes);
  ASSERT_NE(monitor.implementation(), nullptr);
  for (int poll = 0; poll < 3; ++poll) ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(routes->reads, 4);  // every change was seen, and nobody was there to call
  EXPECT_FALSE(monitor.implementation()->defaultRoutePresent());
}

TEST(NetworkMonitor, DestructionStopsThePolling) {
  boost::asio::io_context io;
  auto routes = std::make_shared<ScriptedRoutes>(std::deque<bool>{true});
  RecordingListener listener;
  {
    varn::NetworkMonitor monitor(io, &listener, 1, routes);
    ASSERT_EQ(io.run_one(), 1u);
  }
  EXPECT_EQ(io.run(), 1u);  // the cancelled wait completes and polls nothing
  EXPECT_EQ(routes->reads, 2);
  EXPECT_EQ(listener.calls, Calls{false});
}

namespace {

std::string linkTarget(const std::string& link) {
  char target[256];
  ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Runs a command (looked up on PATH) inside the network namespace of `holder`.
int inNamespace(pid_t holder, std::vector<std::string> command) {
  std::vector<std::string> argv = {"/usr/bin/env", "nsenter",
                                   "--net=/proc/" + std::to_string(holder) + "/ns/net"};
  argv.insert(argv.end(), command.begin(), command.end());
  sp::ChildProcess child;
  if (!child.start(argv)) return -1;
  return child.wait(30000);
}

}  // namespace

// The real route table of a network namespace of the test's own, read by the system's source
// through /proc/<pid>/net/route of a process inside it.
TEST(NetworkMonitorNamespace, ReportsTheDefaultRouteOfARealTable) {
  sp::ChildProcess holder;
  ASSERT_TRUE(holder.start({"/usr/bin/env", "unshare", "--net", "sleep", "infinity"}));
  const std::string ours = linkTarget("/proc/self/ns/net");
  const std::string theirs = "/proc/" + std::to_string(holder.pid()) + "/ns/net";
  int ended = -1;
  ASSERT_TRUE(testclock::waitUntil([&] {
    if (linkTarget(theirs) != ours && !linkTarget(theirs).empty()) return true;
    ended = holder.wait(0);
    return ended != -1;
  }));
  if (ended != -1)
    GTEST_SKIP() << "cannot make a network namespace here (unshare --net ended with " << ended
                 << "): the namespace test needs root or user namespaces";

  boost::asio::io_context io;
  auto routes = std::make_shared<sp::ProcRouteTableSource>("/proc/" + std::to_string(holder.pid()) +
                                                           "/net/route");
  RecordingListener listener;
  varn::NetworkMonitor monitor(io, &listener, 5, routes);
  EXPECT_EQ(listener.calls, Calls{true});  // a new namespace has no routes at all

  ASSERT_EQ(inNamespace(holder.pid(), {"ip", "link", "set", "lo", "up"}), 0);
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(listener.calls, Calls{true});  // lo's own routes are no default route

  ASSERT_EQ(inNamespace(holder.pid(), {"ip", "route", "add", "default", "dev", "lo"}), 0);
  ASSERT_EQ(io.run_one(), 1u);  // the first poll after the change reports it
  EXPECT_EQ(listener.calls, (Calls{true, false}));

  ASSERT_EQ(inNamespace(holder.pid(), {"ip", "route", "del", "default", "dev", "lo"}), 0);
  ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(listener.calls, (Calls{true, false, true}));
}
