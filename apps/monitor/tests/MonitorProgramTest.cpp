// The monitor program itself: one per user, and Ctrl-C stops it with its servers.

#include "MonitorTestSupport.h"
#include "RpcPage.h"
#include "TestSupport.h"

#include "monitor/MonitorNames.h"
#include "platform/Files.h"
#include "rpc/SessionWatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;
using sentrava::platform::ChildProcess;

TEST(MonitorProgram, OneMonitorPerUserAndCtrlCStopsItWithItsServers) {
  monitortest::InstalledMonitor installed;
  installed.installServer("20", std::getenv("MAIN_PROGRAM"));
  installed.configureBrand("programtest", "websocket.policy.port=0");
  ASSERT_TRUE(installed.start());
  ChildProcess& monitor = installed.monitor;

  ChildProcess second;
  ASSERT_TRUE(second.start({"/usr/bin/env", "XDG_DATA_HOME=" + installed.data,
                            installed.folder + "/ArvencoSentravaMonitor"}));
  EXPECT_EQ(1, second.wait(10000));

  RpcPage page;
  ASSERT_TRUE(page.open(installed.port, {"SvDrm.WebSockets"}));
  json::Object reply =
      page.call(monitornames::kConnectMethod,
                R"({"monitorApiVersion":1,"initParams":{"appRefID":"programtest","version":"20.3",)"
                R"("config":{}}})");
  ASSERT_TRUE(reply.contains("wsPort"));
  auto serverPort = static_cast<uint16_t>(reply.at("wsPort").asNumber());
  {
    RpcPage server;
    ASSERT_TRUE(server.open(
        serverPort, {"SvDrm.WebSockets", "osusername." + reply.at("osUsername").asString()}));
    EXPECT_TRUE(server.call("Init", R"({"initText":"10.1"})").contains("header"));
  }

  monitor.kill(SIGINT);
  EXPECT_EQ(0, monitor.wait(15000));
  RpcPage late;
  EXPECT_TRUE(monitortest::waitUntil([&] { return !late.connect(serverPort); }, 10s));
}
