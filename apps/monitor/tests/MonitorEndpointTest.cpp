// The monitor's endpoint over a real WebSocket: a page asks for its server, gets the ports
// and the user text, and the real main program admits the page built from them; bad
// shapes, a page that leaves without a word, state notifications and origins.

#include "MonitorTestSupport.h"
#include "RpcPage.h"

#include "common/MoxConfig.h"
#include "monitor/MonitorEndpoint.h"
#include "monitor/MonitorNames.h"
#include "rpc/PercentCodec.h"
#include "rpc/SessionWatch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The settings these pages hand in: one a page may set.
std::string seekConnect(const std::string& brand, const std::string& version) {
  return monitortest::connectParams(brand, version, R"({"player.seek.timeout":"5000"})");
}

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    monitortest::installMainProgram("20");
    monitortest::installFakeServer("21");
    // Brands remembered by the tests before start no server here.
    std::vector<std::string> remembered = *MoxConfig::allStrings(monitornames::kServiceListKey);
    for (const std::string& value : remembered)
      MoxConfig::removeValue(monitornames::kServiceListKey, value);
    port = static_cast<uint16_t>(findFreePort());
    MoxConfig::set(monitornames::kUnsecuredPortsKey, std::to_string(port));
    manager = std::make_shared<ServerManager>(monitortest::managerSettings());
    manager->start();
    endpoint = std::make_shared<MonitorEndpoint>(manager);
    ASSERT_TRUE(endpoint->startFromConfiguration());
    ASSERT_EQ(port, endpoint->listeningPort());
    manager->setEndpoint(endpoint);
  }
  void TearDown() override {
    if (endpoint) endpoint->stop();
    endpoint.reset();
    manager.reset();
  }

  bool anyActive(const std::string& brand) {
    for (const auto& entry : manager->activeServers())
      if (entry.brand == brand) return true;
    return false;
  }

  uint16_t port = 0;
  std::shared_ptr<ServerManager> manager;
  std::shared_ptr<MonitorEndpoint> endpoint;
};

std::vector<std::string> names(const json::Object& object) {
  std::vector<std::string> result;
  for (const json::Member& member : object) result.push_back(member.name);
  return result;
}

}  // namespace

TEST_F(Endpoint, APageGetsItsServerAndTheServerAdmitsIt) {
  monitortest::prepareBrand("endpointA");
  RpcPage page;
  ASSERT_TRUE(page.open(port, {"SvDrm.WebSockets"}));
  json::Object reply = page.call(monitornames::kConnectMethod, seekConnect("endpointA", "20.0.1"));
  ASSERT_EQ(
      (std::vector<std::string>{"svStatus", "monitorVersion", "wsPort", "wssPort", "osUsername"}),
      names(reply));
  const json::Object& status = reply.at("svStatus").asObject();
  EXPECT_EQ(0, status.at("statusType").asNumber());
  EXPECT_EQ(0, status.at("detailedInfo").asObject().at("statusCode").asNumber());
  EXPECT_EQ(0, status.at("detailedInfo").asObject().at("payload").asNumber());
  EXPECT_EQ(monitornames::kMonitorVersion, percentDecode(reply.at("monitorVersion").asString()));
  std::string user = reply.at("osUsername").asString();
  EXPECT_EQ(expectedUserName(), user);
  auto serverPort = static_cast<uint16_t>(reply.at("wsPort").asNumber());

  RpcPage stranger;
  EXPECT_FALSE(stranger.open(serverPort, {"SvDrm.WebSockets", "osusername.x" + user}));
  {
    RpcPage server;
    ASSERT_TRUE(server.open(serverPort, {"SvDrm.WebSockets", "osusername." + user}));
    EXPECT_TRUE(server.call("Init", R"({"initText":"10.1"})").contains("header"));
  }

  json::Object left = page.call(monitornames::kDisconnectMethod);
  EXPECT_EQ((std::vector<std::string>{"svStatus"}), names(left));
  EXPECT_EQ(0, left.at("svStatus").asObject().at("statusType").asNumber());
  // Idle, its page gone: housekeeping stops it and the main program ends.
  EXPECT_TRUE(monitortest::waitUntil([&] { return !anyActive("endpointA"); }, 20s));
  RpcPage late;
  EXPECT_TRUE(monitortest::waitUntil([&] { return !late.connect(serverPort); }, 10s));
}

TEST_F(Endpoint, BadShapesAreInvalidParamsAndBadTextsAFailureStatus) {
  RpcPage page;
  ASSERT_TRUE(page.open(port));
  const std::string shapes[] = {
      R"({"initParams":{"appRefID":"a","version":"1","config":{}}})",
      R"({"monitorApiVersion":"1"})",
      R"({"monitorApiVersion":1,"initParams":{"appRefID":"a","version":"21"}})",
      R"({"monitorApiVersion":1,"initParams":{"appRefID":"a","version":"21","config":{"k":5}}})",
      R"({"monitorApiVersion":1,"initParams":{"appRefID":"a","version":"21","config":[]}})",
      R"({"monitorApiVersion":1,"initParams":{"appRefID":7,"version":"21","config":{}}})",
      R"({"monitorApiVersion":1,"initParams":"a"})",
      R"([1])",
  };
  for (const std::string& params : shapes) {
    EXPECT_TRUE(page.call(monitornames::kConnectMethod, params).empty()) << params;
    ASSERT_TRUE(page.lastError().contains("code")) << params;
    EXPECT_EQ(-32602, page.lastError().at("code").asNumber()) << params;
  }
  // A later interface version does not read initParams at all.
  json::Object later =
      page.call(monitornames::kConnectMethod, R"({"monitorApiVersion":2,"initParams":"a"})");
  EXPECT_EQ((std::vector<std::string>{"svStatus", "monitorVersion"}), names(later));

  json::Object refused = page.call(monitornames::kConnectMethod, seekConnect("a.b", "21.0"));
  EXPECT_EQ((std::vector<std::string>{"svStatus", "monitorVersion"}), names(refused));
  const json::Object& status = refused.at("svStatus").asObject();
  EXPECT_EQ(3, status.at("statusType").asNumber());
  const auto badParameters =
      static_cast<int32_t>(orbel::mox::util::MoxStatusVal(3, 16, 1049095).value());
  EXPECT_EQ(badParameters, status.at("detailedInfo").asObject().at("statusCode").asNumber());
}

TEST_F(Endpoint, APageThatLeavesWithoutAWordIsRemoved) {
  RpcPage first;
  RpcPage second;
  ASSERT_TRUE(first.open(port));
  ASSERT_TRUE(second.open(port));
  json::Object a = first.call(monitornames::kConnectMethod, seekConnect("leaver", "21.0"));
  json::Object b = second.call(monitornames::kConnectMethod, seekConnect("leaver", "21.0"));
  EXPECT_EQ(a.at("wsPort").asNumber(), b.at("wsPort").asNumber());
  ASSERT_EQ(2u, manager->activeServers().at(0).connections.size());
  first.page().close();
  EXPECT_TRUE(monitortest::waitUntil(
      [&] { return manager->activeServers().at(0).connections.size() == 1; }, 5s));
  second.page().close();
  EXPECT_TRUE(monitortest::waitUntil([&] { return !anyActive("leaver"); }, 15s));
}

TEST_F(Endpoint, PagesHearWhenTheirServerGoesDown) {
  RpcPage page;
  ASSERT_TRUE(page.open(port));
  json::Object reply =
      page.call(monitornames::kConnectMethod, seekConnect("upcrashnotice", "21.0"));
  ASSERT_TRUE(reply.contains("wsPort"));
  json::Object notice = page.notification(10000);
  ASSERT_TRUE(notice.contains("method"));
  EXPECT_EQ(monitornames::kStateNotification, notice.at("method").asString());
  const json::Object& params = notice.at("params").asObject();
  EXPECT_EQ(5, params.at("statusType").asNumber());
  EXPECT_EQ(6u, params.at("texts").asArray().size());
  EXPECT_EQ(2, params.at("state").asNumber());
}

// As root (CI): a child that changes to "nobody" is another local user, refused whatever it
// sends, this user's name among it; it starts no server.
TEST_F(Endpoint, AProcessOfAnotherUserIsRefusedWith403) {
  ASSERT_EQ(0u, geteuid()) << "this case needs root, to start a process of another user";
  constexpr uid_t kNobody = 65534;
  EXPECT_EQ(403, handshakeStatusAsUser(port, kNobody, {"SvDrm.WebSockets", userProtocol()}));
  EXPECT_EQ(403, handshakeStatusAsUser(port, kNobody, {"SvDrm.WebSockets"}));
  EXPECT_EQ(403, handshakeStatusAsUser(port, kNobody, {}));
  EXPECT_EQ(101, handshakeStatusAsUser(port, geteuid(), {"SvDrm.WebSockets", userProtocol()}));
}

TEST_F(Endpoint, PagesFromOtherOriginsOrThroughOtherHostNamesAreRefusedWith403) {
  TestPage foreign;
  EXPECT_FALSE(foreign.connect(port, {"SvDrm.WebSockets"}, "http://pages.example"));
  EXPECT_EQ(403, foreign.handshakeStatus());
  // A page that reached 127.0.0.1 through a rebound DNS name names that name as its Host.
  TestPage rebound;
  EXPECT_FALSE(
      rebound.connect(port, {"SvDrm.WebSockets"}, "", "rebound.example:" + std::to_string(port)));
  EXPECT_EQ(403, rebound.handshakeStatus());
  TestPage local;
  EXPECT_TRUE(local.connect(port, {"SvDrm.WebSockets"}, "http://localhost:8000",
                            "localhost:" + std::to_string(port)));
}
