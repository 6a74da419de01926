// The monitor program as pages meet it: started from an installation and a data folder of
// its own, driven over its WebSocket, starting real main programs (or the stand-in, where a
// server has to crash on cue). What a closed connection releases, the limit on servers, the
// settings a page may not give, the crash count across reconnects, and the leftovers the
// monitor ends at start.

#include "MonitorTestSupport.h"
#include "RpcPage.h"
#include "TestSupport.h"

#include "apps/LaunchNames.h"
#include "monitor/MonitorNames.h"
#include "rpc/PercentCodec.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using monitortest::InstalledMonitor;
using sentrava::platform::ChildProcess;

namespace {

using monitortest::connectParams;

uint16_t serverPort(const json::Object& reply) {
  return reply.contains("wsPort") ? static_cast<uint16_t>(reply.at("wsPort").asNumber()) : 0;
}

double statusCode(const json::Object& reply) {
  return reply.at("svStatus").asObject().at("detailedInfo").asObject().at("statusCode").asNumber();
}

std::string statusInfo(const json::Object& reply) {
  const json::Object& detail = reply.at("svStatus").asObject().at("detailedInfo").asObject();
  return detail.contains("info") ? percentDecode(detail.at("info").asString()) : "";
}

double failureWord(uint32_t code) {
  return static_cast<int32_t>(orbel::mox::util::MoxStatusVal(3, 16, code).value());
}

// Whether a server admits a page on `port` now.
bool listens(uint16_t port) {
  RpcPage probe;
  return port != 0 && probe.connect(port);
}

bool stopsListening(uint16_t port) {
  return monitortest::waitUntil([&] { return !listens(port); }, 20s);
}

// The real main program as version 20, its brands on ports of the system's choice.
void installMainProgram(InstalledMonitor& installed, const std::vector<std::string>& brands) {
  installed.installServer("20", std::getenv("MAIN_PROGRAM"));
  for (const std::string& brand : brands)
    installed.configureBrand(brand, "websocket.policy.port=0");
}

}  // namespace

TEST(MonitorSupervision, StartUpEndsLeftoverServersOfItsOwnInstallationOnly) {
  InstalledMonitor installed;
  std::string leftoverProgram = installed.installServer("30", std::getenv("FAKE_SERVER"));
  // The same program name in the same layout, of another installation.
  std::string elsewhere = testsupport::freshFolder("elsewhere") + "/Sentrava30";
  std::filesystem::create_directories(elsewhere);
  std::string strangerProgram = elsewhere + "/" + launchnames::kProgramName;
  std::filesystem::copy_file(leftoverProgram, strangerProgram);

  ChildProcess leftover;
  ChildProcess stranger;
  ASSERT_TRUE(leftover.start({leftoverProgram, "-b", "leftover30", "-p", "1", "-sp", "2"}));
  ASSERT_TRUE(stranger.start({strangerProgram, "-b", "stranger30", "-p", "1", "-sp", "2"}));
  ASSERT_TRUE(monitortest::waitUntil(
      [&] {
        return monitortest::recordedPid("leftover30") == leftover.pid() &&
               monitortest::recordedPid("stranger30") == stranger.pid();
      },
      10s));

  ASSERT_TRUE(installed.start());  // it listens once its start-up clean-up is done
  EXPECT_EQ(128 + SIGKILL, leftover.wait(10000));
  EXPECT_EQ(-1, stranger.wait(0));  // still running
  stranger.kill(SIGUSR1);           // its stop request
  EXPECT_EQ(0, stranger.wait(10000));
}

// Whether `pid` runs and has no SIGKILL waiting (a kill sent before this look shows as one of
// the two: pending, or the process ended).
bool runsUnkilled(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:") && line.find('Z') != std::string::npos) return false;
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      unsigned long long pending = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
      if (pending & (1ull << (SIGKILL - 1))) return false;
      found = true;
    }
  }
  return found;
}

// A second monitor of the same user and installation, with a data folder of its own, ends
// at its start only the servers no live monitor owns: the first monitor's server runs on.
TEST(MonitorSupervision, ASecondMonitorLeavesTheServersOfTheFirstRunning) {
  InstalledMonitor first;
  first.installServer("30", std::getenv("FAKE_SERVER"));
  ASSERT_TRUE(first.start());
  RpcPage page;
  ASSERT_TRUE(page.open(first.port));
  ASSERT_NE(0, serverPort(page.call(monitornames::kConnectMethod,
                                    connectParams("firstmonitor30", "30.0"))));
  pid_t server = monitortest::recordedPid("firstmonitor30");
  ASSERT_GT(server, 0);
  ASSERT_TRUE(runsUnkilled(server));

  InstalledMonitor second(first.folder);
  ASSERT_TRUE(second.start());  // it listens once its start-up clean-up is done
  EXPECT_TRUE(runsUnkilled(server));
  EXPECT_EQ(1u, monitortest::recordedStarts("firstmonitor30").size());  // never restarted
}

TEST(MonitorSupervision, AClosedConnectionLetsEveryServerItHoldsGo) {
  InstalledMonitor installed;
  const std::vector<std::string> brands = {"closeA", "closeB", "closeC"};
  installMainProgram(installed, brands);
  ASSERT_TRUE(installed.start());

  RpcPage page;
  ASSERT_TRUE(page.open(installed.port));
  std::vector<uint16_t> ports;
  for (const std::string& brand : brands) {
    ports.push_back(
        serverPort(page.call(monitornames::kConnectMethod, connectParams(brand, "20.1"))));
    ASSERT_TRUE(listens(ports.back())) << brand;
  }
  // The same brand again on the same connection: the same server.
  EXPECT_EQ(ports[1],
            serverPort(page.call(monitornames::kConnectMethod, connectParams("closeB", "20.1"))));

  page.page().close();
  for (size_t i = 0; i < brands.size(); ++i) EXPECT_TRUE(stopsListening(ports[i])) << brands[i];

  // Nothing of the closed connection is left behind: a new page gets fresh servers.
  RpcPage next;
  ASSERT_TRUE(next.open(installed.port));
  uint16_t fresh =
      serverPort(next.call(monitornames::kConnectMethod, connectParams("closeA", "20.1")));
  EXPECT_TRUE(listens(fresh));
}

TEST(MonitorSupervision, DisconnectLetsOneServerGoAndAServerConnectedTwiceHoldsThePageOnce) {
  InstalledMonitor installed;
  installMainProgram(installed, {"twiceA", "twiceB"});
  ASSERT_TRUE(installed.start());

  RpcPage page;
  ASSERT_TRUE(page.open(installed.port));
  uint16_t a = serverPort(page.call(monitornames::kConnectMethod, connectParams("twiceA", "20.1")));
  ASSERT_EQ(a,
            serverPort(page.call(monitornames::kConnectMethod, connectParams("twiceA", "20.1"))));
  uint16_t b = serverPort(page.call(monitornames::kConnectMethod, connectParams("twiceB", "20.1")));
  ASSERT_TRUE(listens(a));
  ASSERT_TRUE(listens(b));

  // The first server in use that holds the page lets it go; it held the page once, so no
  // page is left and it stops. The other server keeps the page.
  json::Object left = page.call(monitornames::kDisconnectMethod);
  EXPECT_EQ(0, left.at("svStatus").asObject().at("statusType").asNumber());
  EXPECT_TRUE(stopsListening(a));
  EXPECT_TRUE(listens(b));

  page.call(monitornames::kDisconnectMethod);
  EXPECT_TRUE(stopsListening(b));
}

TEST(MonitorSupervision, ConnectsBeyondTheServerLimitAreRefused) {
  InstalledMonitor installed;
  installMainProgram(installed, {"capA", "capB", "capC"});
  installed.configure(std::string(monitornames::kMaxServersKey) + "=2");
  ASSERT_TRUE(installed.start());

  RpcPage first;
  RpcPage second;
  ASSERT_TRUE(first.open(installed.port));
  ASSERT_TRUE(second.open(installed.port));
  uint16_t a = serverPort(first.call(monitornames::kConnectMethod, connectParams("capA", "20.1")));
  uint16_t b = serverPort(first.call(monitornames::kConnectMethod, connectParams("capB", "20.1")));
  ASSERT_TRUE(listens(a));
  ASSERT_TRUE(listens(b));

  json::Object refused = second.call(monitornames::kConnectMethod, connectParams("capC", "20.1"));
  EXPECT_EQ(3, refused.at("svStatus").asObject().at("statusType").asNumber());
  EXPECT_EQ(failureWord(monitornames::kServerLimitCode), statusCode(refused));
  EXPECT_EQ("the monitor runs 2 servers, as many as it may", statusInfo(refused));
  EXPECT_FALSE(refused.contains("wsPort"));
  // A server that runs is shared all the same.
  EXPECT_EQ(a,
            serverPort(second.call(monitornames::kConnectMethod, connectParams("capA", "20.1"))));

  // The first page leaves: capB has no page left and stops, which makes room.
  first.page().close();
  EXPECT_TRUE(stopsListening(b));
  EXPECT_TRUE(listens(a));
  uint16_t c = 0;
  EXPECT_TRUE(monitortest::waitUntil(
      [&] {
        c = serverPort(second.call(monitornames::kConnectMethod, connectParams("capC", "20.1")));
        return c != 0;
      },
      20s));
  EXPECT_TRUE(listens(c));
}

TEST(MonitorSupervision, APageMayNotSetWhoIsAdmittedWhichPortsOpenOrWhereFilesGo) {
  InstalledMonitor installed;
  installMainProgram(installed, {"guarded"});
  ASSERT_TRUE(installed.start());
  std::string settings = installed.userDataRoot() + "/guarded/user.props";

  RpcPage page;
  ASSERT_TRUE(page.open(installed.port));
  for (const char* key :
       {"websocket.allowed.origins", "websocket.policy.port", "websocket.unsecured.ports",
        "varn.log.file", "varn.log.host", "SentravaMonitor.maxServers", "made.up.key"}) {
    json::Object refused =
        page.call(monitornames::kConnectMethod,
                  connectParams("guarded", "20.1",
                                std::string(R"({"player.seek.timeout":"5000",")") + key +
                                    R"(":"http://evil.example"})"));
    EXPECT_EQ(3, refused.at("svStatus").asObject().at("statusType").asNumber()) << key;
    EXPECT_EQ(failureWord(monitornames::kSettingRefusedCode), statusCode(refused)) << key;
    EXPECT_EQ(std::string("a page may not set ") + key, statusInfo(refused));
    EXPECT_FALSE(refused.contains("wsPort")) << key;
    EXPECT_FALSE(testsupport::exists(settings)) << key;  // nothing written
  }

  // The settings a page may give are written; the server admits pages as before.
  json::Object reply =
      page.call(monitornames::kConnectMethod,
                connectParams("guarded", "20.1", R"({"player.seek.timeout":"5000"})"));
  uint16_t port = serverPort(reply);
  ASSERT_NE(0, port);
  EXPECT_NE(std::string::npos, testsupport::readFile(settings).find("player.seek.timeout=5000"));
  std::vector<std::string> protocols = {"SvDrm.WebSockets",
                                        "osusername." + reply.at("osUsername").asString()};
  TestPage evil;
  EXPECT_FALSE(evil.connect(port, protocols, "http://evil.example"));
  TestPage local;
  EXPECT_TRUE(local.connect(port, protocols, "http://localhost:8000"));
}

TEST(MonitorSupervision, TheCrashCountOfABrandSurvivesAReconnect) {
  InstalledMonitor installed;
  for (const char* major : {"21", "22", "23"})
    installed.installServer(major, std::getenv("FAKE_SERVER"));
  // The third crash inside the hour makes the restart after it carry the deactivate switch.
  installed.configure(std::string(monitornames::kCrashThresholdKey) + "=2");
  installed.configure(std::string(monitornames::kCrashWindowKey) + "=3600");
  ASSERT_TRUE(installed.start());
  const std::string brand = "policy";

  RpcPage page;
  ASSERT_TRUE(page.open(installed.port));
  // Connects for `major` until the stand-in has recorded its start number `starts`: while a
  // crashed server is being restarted, a connect meets the old server.
  auto connectUntilStarted = [&](const std::string& major, size_t starts) {
    return monitortest::waitUntil(
        [&] {
          json::Object reply =
              page.call(monitornames::kConnectMethod, connectParams(brand, major + ".0"));
          return reply.contains("wsPort") && monitortest::recordedStarts(brand).size() == starts;
        },
        20s);
  };
  // Ends the running server as a crash would; without its program, the restart fails.
  auto crash = [&](const std::string& removeMajor) {
    pid_t pid = monitortest::recordedPid(brand);
    ASSERT_NE(0, pid);
    if (!removeMajor.empty()) std::filesystem::remove(installed.serverPath(removeMajor));
    ASSERT_EQ(0, kill(pid, SIGKILL));
    json::Object notice = page.notification(10000);
    ASSERT_TRUE(notice.contains("params"));
    EXPECT_EQ(monitornames::kStateRestarting,
              notice.at("params").asObject().at("state").asNumber());
  };

  ASSERT_TRUE(connectUntilStarted("21", 1));
  crash("21");  // crash 1; the restart finds no program
  // A page connecting again gets a fresh server in place of the one whose restart failed.
  ASSERT_TRUE(connectUntilStarted("22", 2));
  crash("22");  // crash 2, counted on from the first
  ASSERT_TRUE(connectUntilStarted("23", 3));
  crash("");  // crash 3: its restart carries the switch
  ASSERT_TRUE(
      monitortest::waitUntil([&] { return monitortest::recordedStarts(brand).size() == 4; }, 20s));
  std::vector<std::string> starts = monitortest::recordedStarts(brand);
  for (size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(i == 3, starts[i].rfind(launchnames::kDeactivateSwitch, 0) == 0) << starts[i];

  // The rest of the restart road as designed: the restarted server has no page, so it stops.
  pid_t restarted = monitortest::recordedPid(brand);
  EXPECT_TRUE(monitortest::waitUntil([&] { return kill(restarted, 0) != 0; }, 20s));
}
