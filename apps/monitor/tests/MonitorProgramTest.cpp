// The monitor program itself: one per user, and Ctrl-C stops it with its servers.

#include "MonitorTestSupport.h"
#include "RpcPage.h"
#include "TestSupport.h"

#include "ChildProcess.h"
#include "monitor/MonitorNames.h"
#include "platform/Files.h"
#include "rpc/SessionWatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;
using sentrava::platform::ChildProcess;

namespace {

// A monitor installed as the install tree has it, with a data folder of its own.
struct InstalledMonitor {
  std::string folder = testsupport::freshFolder("installed");
  std::string data = testsupport::freshFolder("data");
  uint16_t port = static_cast<uint16_t>(findFreePort());

  InstalledMonitor() {
    std::filesystem::copy_file(std::getenv("MONITOR_PROGRAM"), folder + "/ArvencoSentravaMonitor");
    std::filesystem::create_directories(folder + "/Sentrava20");
    std::filesystem::copy_file(std::getenv("MAIN_PROGRAM"), folder + "/Sentrava20/ArvencoSentrava");
    std::string config = data + "/sentrava/LocalLow/Arvenco/Sentrava/PlayerManager";
    std::filesystem::create_directories(config);
    testsupport::writeFile(config + "/sentrava.props",
                           "websocket.unsecured.ports=" + std::to_string(port) + "\n");
  }
  bool start(ChildProcess& child) {
    // env(1) replaces the variable; an added entry would come after the inherited one.
    return child.start(
        {"/usr/bin/env", "XDG_DATA_HOME=" + data, folder + "/ArvencoSentravaMonitor"});
  }
};

}  // namespace

TEST(MonitorProgram, OneMonitorPerUserAndCtrlCStopsItWithItsServers) {
  InstalledMonitor installed;
  ChildProcess monitor;
  ASSERT_TRUE(installed.start(monitor));
  EXPECT_EQ("Sentrava monitor: listening on ws://127.0.0.1:" + std::to_string(installed.port),
            monitor.readLine(20000));

  ChildProcess second;
  ASSERT_TRUE(installed.start(second));
  EXPECT_EQ(1, second.wait(10000));

  RpcPage page;
  ASSERT_TRUE(page.open(installed.port, {"SvDrm.WebSockets"}));
  json::Object reply =
      page.call(monitornames::kConnectMethod,
                R"({"monitorApiVersion":1,"initParams":{"appRefID":"programtest","version":"20.3",)"
                R"("config":{"websocket.policy.port":"0"}}})");
  ASSERT_TRUE(reply.contains("wsPort"));
  auto serverPort = static_cast<uint16_t>(reply.at("wsPort").asNumber());
  {
    RpcPage server;
    ASSERT_TRUE(server.open(
        serverPort, {"SvDrm.WebSockets", "osusername." + reply.at("osUsername").asString()}));
    EXPECT_TRUE(server.call("Init", R"({"initText":"x"})").contains("header"));
  }

  monitor.kill(SIGINT);
  EXPECT_EQ(0, monitor.wait(15000));
  RpcPage late;
  EXPECT_TRUE(monitortest::waitUntil([&] { return !late.open(serverPort); }, 10s));
}
