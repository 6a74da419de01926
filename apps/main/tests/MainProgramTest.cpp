// The real main program, started as the monitor starts it: command-line check, the up
// event, and the ways it stops (the monitor's stop request with and without a page, the
// monitor's end, console signals), and a port it cannot listen on.

#include "RpcPage.h"
#include "TestSupport.h"

#include "ChildProcess.h"
#include "apps/LaunchNames.h"
#include "common/FileUtil.h"
#include "common/NamedEvent.h"
#include "platform/Files.h"
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using sentrava::platform::ChildProcess;

namespace {

using Clock = std::chrono::steady_clock;

std::string mainProgram() {
  const char* path = std::getenv("MAIN_PROGRAM");
  return path ? path : "";
}

// A socket listening on 127.0.0.1 on a port the system chose; closed with the object.
struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd, 1) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
};

uint16_t freePort() { return Listener().port; }

// Starts the main program with its standard error joined to the output we read.
bool start(ChildProcess& child, const std::vector<std::string>& arguments,
           const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", mainProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return child.start(argv, env);
}

std::string parentVariable(pid_t pid) {
  return std::string(sentrava::platform::kParentProcessVariable) + "=" + std::to_string(pid);
}

// A brand whose server takes no fixed port of the machine, with further settings lines.
void prepareBrand(const std::string& brand, const std::string& settings = "") {
  std::string folder = getUserDataRoot() + "/" + brand;
  sentrava::platform::createFolders(folder);
  testsupport::writeFile(folder + "/sentrava.props", "websocket.policy.port=0\n" + settings);
}

// A server of `brand` started with fresh ports and seen up.
struct Server {
  std::string brand;
  uint16_t port = freePort();
  ChildProcess child;
  NamedEvent up;

  explicit Server(std::string name, std::vector<std::string> env = {parentVariable(getpid())},
                  const std::string& settings = "")
      : brand(std::move(name)) {
    prepareBrand(brand, settings);
    up.open(true, launchnames::kServerUpEventPrefix + brand);
    started =
        start(child, {"-b", brand, "-p", std::to_string(port), "-sp", std::to_string(freePort())},
              env) &&
        up.wait(60000);  // a hang guard: a loaded machine may take its time
  }
  bool started = false;
};

double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The longest wait for the last page there is (ten minutes; ten seconds unless set). A stop
// with it that ends well before it ended for its own reason, never because the wait ran out.
const std::string kLongDrainWait = "shutdown.drain.wait.ms=600000\n";
constexpr int kWellWithinTheDrainWaitMs = 60000;

}  // namespace

TEST(MainProgram, MissingParametersEndWithStatus255) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-p", "1", "-sp", "2"},
      {"-b", "x", "-p", "1"},
      {"-b", "x", "-p", "word", "-sp", "2"},
      {"-b", "x", "-p", "0", "-sp", "2"},
      {"-p", "1", "-sp", "2", "-b"},
      {"-b", "x", "-sp", "2", "-p"},
  };
  for (const auto& arguments : cases) {
    ChildProcess child;
    ASSERT_TRUE(start(child, arguments));
    EXPECT_EQ("Not all required parameters provided!!!", child.readLine(10000));
    EXPECT_EQ(255, child.wait(10000));
  }
}

TEST(MainProgram, StopRequestWithoutAPageEndsAtOnce) {
  Server server("stopnopage", {parentVariable(getpid())}, kLongDrainWait);
  ASSERT_TRUE(server.started);
  RpcPage page;
  ASSERT_TRUE(page.open(server.port));  // listening; no "Init", so no page session
  page.page().close();
  server.child.kill(SIGUSR1);
  EXPECT_EQ(0, server.child.wait(kWellWithinTheDrainWaitMs));
}

// The wait is a setting (ten seconds unless set); set to two seconds here.
TEST(MainProgram, StopRequestWaitsForTheLastPageAsLongAsItsSettingSays) {
  Server server("stopwithpage", {parentVariable(getpid())}, "shutdown.drain.wait.ms=2000\n");
  ASSERT_TRUE(server.started);
  RpcPage page;
  ASSERT_TRUE(page.open(server.port));
  EXPECT_TRUE(page.call("Init", R"({"initText":"10.1"})").contains("header"));

  auto begin = Clock::now();
  server.child.kill(SIGUSR1);
  EXPECT_EQ(-1, server.child.wait(1000));  // the page is still there
  EXPECT_EQ(0, server.child.wait(20000));
  EXPECT_GE(secondsSince(begin), 1.9);        // never before the wait is over
  EXPECT_TRUE(page.page().waitClosed(5000));  // terminate closed the page's connection
}

TEST(MainProgram, StopRequestEndsWhenThePageLeaves) {
  Server server("stoppageleaves", {parentVariable(getpid())}, kLongDrainWait);
  ASSERT_TRUE(server.started);
  RpcPage page;
  ASSERT_TRUE(page.open(server.port));
  page.call("Init", R"({"initText":"10.1"})");

  server.child.kill(SIGUSR1);
  EXPECT_EQ(-1, server.child.wait(1500));
  page.page().close();
  EXPECT_EQ(0, server.child.wait(kWellWithinTheDrainWaitMs));
}

TEST(MainProgram, ConsoleSignalsStopAtOnceEvenWithAPage) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    Server server("console" + std::to_string(signal), {parentVariable(getpid())},
                  kLongDrainWait);
    ASSERT_TRUE(server.started);
    RpcPage page;
    ASSERT_TRUE(page.open(server.port));
    page.call("Init", R"({"initText":"10.1"})");
    server.child.kill(signal);
    EXPECT_EQ(0, server.child.wait(kWellWithinTheDrainWaitMs)) << signal;
  }
}

TEST(MainProgram, EndsWithTheMonitor) {
  ChildProcess monitor;
  ASSERT_TRUE(monitor.start({"/bin/sleep", "60"}));
  Server server("monitorends", {parentVariable(monitor.pid())}, kLongDrainWait);
  ASSERT_TRUE(server.started);
  EXPECT_EQ(-1, server.child.wait(500));
  monitor.kill(SIGKILL);
  EXPECT_EQ(0, server.child.wait(kWellWithinTheDrainWaitMs));  // no page to wait for
}

TEST(MainProgram, WithoutAWatchedMonitorOnlyConsoleSignalsStopIt) {
  Server server("nomonitor", {}, kLongDrainWait);
  ASSERT_TRUE(server.started);
  server.child.kill(SIGUSR1);
  EXPECT_EQ(-1, server.child.wait(2000));
  server.child.kill(SIGTERM);
  EXPECT_EQ(0, server.child.wait(kWellWithinTheDrainWaitMs));
}

TEST(MainProgram, APortItCannotListenOnEndsWithAnError) {
  Listener taken;
  ASSERT_NE(0, taken.port);
  prepareBrand("taken");
  NamedEvent up;
  ASSERT_TRUE(up.open(true, std::string(launchnames::kServerUpEventPrefix) + "taken"));
  ChildProcess child;
  ASSERT_TRUE(start(
      child, {"-b", "taken", "-p", std::to_string(taken.port), "-sp", std::to_string(freePort())},
      {parentVariable(getpid())}));
  std::string line;
  for (int i = 0; i < 50 && line != "unknown error"; ++i) line = child.readLine(1000);
  EXPECT_EQ("unknown error", line);
  EXPECT_EQ(1, child.wait(10000));
  EXPECT_FALSE(up.wait(0));  // never signalled
}
