#include "RunningServer.h"
#include "TestPage.h"
#include "TestSupport.h"

#include "common/MoxConfig.h"
#include "json/Reader.h"
#include "kestrix/KestrixServer.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"
#include "rpc/SessionWatch.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <dirent.h>
#include <unistd.h>

namespace {

const std::string kInit =
    R"({"jsonrpc":"2.0","method":"Init","params":{"initText":"10.1"},"id":1})";

int threadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MoxConfig::setActiveBrand("testbrand");
    MoxConfig::set("websocket.policy.port", 0);
    MoxConfig::set("websocket.allowed.origins", std::string("https://tv.example.com"));
  }
};

}  // namespace

TEST_F(Server, AdmitsPagesByTheAdmissionRules) {
  struct Case {
    std::vector<std::string> protocols;
    std::string origin;
    bool whenActive, whenInactive;
    std::string host = "";  // "{port}" stands for the listener's port
  } cases[] = {
      {{}, "", true, false},
      {{"SvDrm.WebSockets", userProtocol()}, "", true, true},
      // Whole elements only: neither selected nor taken as the marker.
      {{"x-SvDrm.WebSockets-1", userProtocol()}, "", true, true},
      {{"xSvDrm.WebSocketsx", userProtocol()}, "", true, true},
      {{"xSvDrm.WebSocketsx"}, "", true, false},
      {{"SvDrm.WebSockets", "x" + userProtocol()}, "", true, false},
      {{"osusername.wrong", userProtocol()}, "", false, false},
      {{userProtocol(), "osusername.wrong"}, "", false, false},
      {{"SvDrm.WebSockets"}, "", true, false},
      {{"osusername."}, "", false, false},
      {{"other"}, "", true, false},
      {{"SvDrm.WebSockets", userProtocol()}, "http://evil.example", false, false},
      {{"SvDrm.WebSockets", userProtocol()}, "null", false, false},
      {{"SvDrm.WebSockets", userProtocol()}, "http://localhost:8080", true, true},
      {{"SvDrm.WebSockets", userProtocol()}, "http://127.0.0.1", true, true},
      {{"SvDrm.WebSockets", userProtocol()}, "http://127.0.0.1.evil.example", false, false},
      {{"SvDrm.WebSockets", userProtocol()}, "file://", true, true},
      {{"SvDrm.WebSockets", userProtocol()}, "https://TV.example.com", true, true},
      {{"SvDrm.WebSockets", userProtocol()}, "https://tv.example.com.evil", false, false},
      // The Host header must name this listener on the loopback interface (DNS rebinding).
      // ([::1] is admitted too: the test client cannot write it, it leaves out the brackets.)
      {{"SvDrm.WebSockets", userProtocol()}, "", true, true, "localhost:{port}"},
      {{"SvDrm.WebSockets", userProtocol()}, "", true, true, "LOCALHOST:{port}"},
      {{"SvDrm.WebSockets", userProtocol()}, "", false, false, "evil.example:{port}"},
      {{"SvDrm.WebSockets", userProtocol()}, "", false, false, "127.0.0.1:1"},
      {{}, "", false, false, "rebound.example:{port}"},
  };
  for (bool active : {true, false}) {
    RunningServer running(active);
    for (const auto& c : cases) {
      TestPage page;
      std::string host = c.host;
      if (size_t at = host.find("{port}"); at != std::string::npos)
        host.replace(at, 6, std::to_string(running.port()));
      std::string what = c.origin + " " + host;
      for (const auto& p : c.protocols) what += " [" + p + "]";
      what += active ? " (active)" : " (inactive)";
      bool admitted = active ? c.whenActive : c.whenInactive;
      EXPECT_EQ(admitted, page.connect(running.port(), c.protocols, c.origin, host)) << what;
      // A refusal is "403 Forbidden", never "400 Bad Request".
      EXPECT_EQ(admitted ? 101 : 403, page.handshakeStatus()) << what;
      // Only the whole element is selected, and echoed.
      bool offered = std::find(c.protocols.begin(), c.protocols.end(), "SvDrm.WebSockets") !=
                     c.protocols.end();
      if (admitted) {
        EXPECT_EQ(offered ? "SvDrm.WebSockets" : "", page.subprotocol()) << what;
      }
    }
  }
}

// As root (CI): a child that changes to "nobody" is another local user of the machine. The
// server refuses it with the page subprotocols and this user's name, and without any, whether
// or not the session counts as active.
TEST_F(Server, RefusesAProcessOfAnotherUserWhateverItSends) {
  ASSERT_EQ(0u, geteuid()) << "this case needs root, to start a process of another user";
  constexpr uid_t kNobody = 65534;
  for (bool active : {true, false}) {
    RunningServer running(active);
    EXPECT_EQ(403, handshakeStatusAsUser(running.port(), kNobody,
                                         {"SvDrm.WebSockets", userProtocol()}));
    EXPECT_EQ(403, handshakeStatusAsUser(running.port(), kNobody, {}));
    EXPECT_EQ(101, handshakeStatusAsUser(running.port(), geteuid(),
                                         {"SvDrm.WebSockets", userProtocol()}));
  }
}

TEST_F(Server, SelectsTheSubprotocolAndAnswersInit) {
  RunningServer running(false);
  TestPage page;
  ASSERT_TRUE(page.connect(running.port(), {"SvDrm.WebSockets", userProtocol()}));
  EXPECT_EQ("SvDrm.WebSockets", page.subprotocol());
  page.send(kInit);
  json::Object reply = parse(page.next());
  EXPECT_EQ(1, reply.at("id").asNumber());
  EXPECT_EQ(0, reply.at("result").asObject().at("header").asObject().at("severity").asNumber());
  EXPECT_TRUE(running.object().api()->implementation().connection(1)->initialized());

  page.send(R"({"jsonrpc":"2.0","method":"NoSuchMethod","id":5})");
  json::Object unknown = parse(page.next());
  EXPECT_EQ(-32601, unknown.at("error").asObject().at("code").asNumber());
  EXPECT_EQ(5, unknown.at("id").asNumber());

  // Without an id the member runs (the page's "Init" marks a new connection) and nothing is
  // answered: the next text the page gets is the reply to its next request.
  TestPage second;
  ASSERT_TRUE(second.connect(running.port(), {"SvDrm.WebSockets", userProtocol()}));
  second.send(R"({"jsonrpc":"2.0","method":"Init","params":{"initText":"10.1"}})");
  second.send(R"({"jsonrpc":"2.0","method":"NoSuchMethod"})");  // not even an error
  second.send(R"({"jsonrpc":"2.0","method":"GetFontList","id":3})");
  EXPECT_EQ(3, parse(second.next()).at("id").asNumber());
  EXPECT_TRUE(running.object().api()->implementation().connection(2)->initialized());

  page.send(R"({"jsonrpc":"2.0","method":"Init","id":8})");  // no params
  EXPECT_EQ(-32602, parse(page.next()).at("error").asObject().at("code").asNumber());
  page.send(
      R"({"jsonrpc":"2.0","method":"OverlayFlag","params":{"flag":true},"id":9})");  // one-way
  page.send(R"({"jsonrpc":"2.0","method":"GetFontList","id":10})");
  json::Object fonts = parse(page.next());
  EXPECT_EQ(10, fonts.at("id").asNumber());  // the one-way method sent nothing before it
}

TEST_F(Server, RepliesCarryTheIdExactlyAsThePageWroteIt) {
  RunningServer running(false);
  TestPage page;
  ASSERT_TRUE(page.connect(running.port(), {"SvDrm.WebSockets", userProtocol()}));
  for (std::string id : {"\"abc\"", "\"\\u00e9t\\u00e9\"", "4294967296", "-2147483649",
                         "12345678901234567890123", "1.5", "-0.0", "2e3", "null", "0"}) {
    page.send(R"({"jsonrpc":"2.0","method":"Init","params":{"initText":"10.1"},"id":)" + id + "}");
    std::string reply = page.next();
    std::string end = ",\"id\":" + id + "}";
    ASSERT_GE(reply.size(), end.size()) << id;
    EXPECT_EQ(end, reply.substr(reply.size() - end.size())) << reply;
    EXPECT_TRUE(parse(reply).contains("result")) << reply;
  }
  // A method that is not a string is an invalid request; an id that is neither a string, a
  // number nor null too, answered with id null.
  page.send(R"({"jsonrpc":"2.0","method":5,"id":"m"})");
  json::Object invalid = parse(page.next());
  EXPECT_EQ(-32600, invalid.at("error").asObject().at("code").asNumber());
  EXPECT_EQ("m", invalid.at("id").asString());
  page.send(R"({"jsonrpc":"2.0","method":"Init","params":{"initText":"10.1"},"id":{"a":1}})");
  json::Object badId = parse(page.next());
  EXPECT_EQ(-32600, badId.at("error").asObject().at("code").asNumber());
  EXPECT_TRUE(badId.at("id").isNull());
}

TEST_F(Server, OneNotificationReachesEveryPage) {
  RunningServer running(true);
  quorvinapi::PlayerStateStruct state;
  state.playerId = 4;
  state.playerState = 2;
  running.object().onPlayerStateChanged(state);  // no page yet: dropped
  std::vector<std::unique_ptr<TestPage>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<TestPage>());
    ASSERT_TRUE(pages.back()->connect(running.port(), {"SvDrm.WebSockets", userProtocol()}));
  }
  // A page may see its handshake answered before the server has entered the connection.
  ASSERT_TRUE(
      testclock::waitUntil([&] { return running.object().transport().connectionCount() == 3; },
                           std::chrono::seconds(3)));
  running.object().onPlayerStateChanged(state);
  running.object().onOverlayEvent1();
  std::string first = pages[0]->next();
  EXPECT_EQ(
      R"({"jsonrpc":"2.0","method":"Player.StateChanged","params":{"playerId":4,"playerState":2}})",
      first);
  for (auto& page : pages) {
    if (page != pages[0]) {
      EXPECT_EQ(first, page->next());
    }
    EXPECT_EQ(R"({"jsonrpc":"2.0","method":"Overlay.EventA","params":null})", page->next());
  }
  quorvinapi::PlaybackPositionStruct reached{4, 90000};
  running.object().onPlaybackPositionReached(reached);
  EXPECT_EQ("Player.TimingService.PlaybackPositionReached",
            parse(pages[1]->next()).at("method").asString());
}

TEST_F(Server, ATakenPortIsReportedAndTerminateLeavesNoThread) {
  int before = threadCount();
  {
    RunningServer first(true);
    auto second = std::make_shared<KestrixServer>();
    std::string brand = "testbrand";
    try {
      second->init(first.port(), 0, brand, false);
      ADD_FAILURE() << "a second server listened on a taken port";
    } catch (const FaldrinRPC::TransportStartException& error) {
      EXPECT_EQ(2, error.code());
    }
    EXPECT_FALSE(second->server());
    TestPage page;
    ASSERT_TRUE(page.connect(first.port(), {}));
    page.close();
    page.waitClosed();
  }
  // A joined thread's task entry can stay a moment after the join returned.
  EXPECT_TRUE(testclock::waitUntil([&] { return threadCount() == before; }))
      << threadCount() << " threads, " << before << " before";
}

TEST_F(Server, PolicyListenerAnswersWithTheAllowedHostsAndPort) {
  RunningServer running(true);
  uint16_t policyPort = running.object().policyPort();
  ASSERT_NE(0, policyPort);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), policyPort});
  std::string request("<policy-file-request/>", 23);  // with its NUL
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string reply;
  char byte;
  while (boost::asio::read(socket, boost::asio::buffer(&byte, 1)) == 1 && byte != '\0')
    reply += byte;
  std::string port = std::to_string(running.port());
  EXPECT_NE(std::string::npos, reply.find("domain=\"127.0.0.1\" to-ports=\"0\""));
  EXPECT_NE(std::string::npos, reply.find("domain=\"tv.example.com\""));
  EXPECT_EQ(std::string::npos, reply.find("\"*\""));
}

TEST(ConnClosedSync, IsOneUnsignalledSynchronizer) {
  EXPECT_EQ(getConnClosedSync(), getConnClosedSync());
  getConnClosedSync()->reset();
  EXPECT_FALSE(getConnClosedSync()->timedWait(10));
}

TEST(SessionNames, HashAndMarkers) {
  EXPECT_EQ("00000000", hexHashText(""));
  EXPECT_EQ("9e377a1a", hexHashText("a"));
  EXPECT_EQ("cd94a53b", hexHashText("ab"));
  EXPECT_EQ(0x9e3779a2u, hashString("\xE9"));
  MoxConfig::setActiveBrand("testbrand");
  setenv("USERNAME", "ann", 1);
  EXPECT_EQ(hexHashText("ann"), expectedUserName());
  EXPECT_EQ(hexHashText("ann@" + *MoxConfig::getProjectName()), userObjectPrefix());
  EXPECT_EQ("Sentrava[" + userObjectPrefix() + "]", bracketedUserName());
  unsetenv("USERNAME");
  std::string marker = markerFilePath("brandfolder", "downloads");
  EXPECT_NE(std::string::npos, marker.find("brandfolder/downloads.flag"));
  EXPECT_FALSE(markerFileExists(marker));
  EXPECT_TRUE(createMarkerFile(marker));
  EXPECT_TRUE(markerFileExists(marker));
  EXPECT_TRUE(createMarkerFile(marker));
  EXPECT_TRUE(removeMarkerFile(marker));
  EXPECT_FALSE(markerFileExists(marker));
}

namespace {
// A raw TCP client of the page port.
struct RawClient {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  explicit RawClient(uint16_t port) {
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& text) { boost::asio::write(socket, boost::asio::buffer(text)); }
  // Reads up to and including `end`; "" at the end of the stream.
  std::string readUntil(const std::string& end) {
    std::string got;
    char byte;
    boost::system::error_code error;
    while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
      if (boost::asio::read(socket, boost::asio::buffer(&byte, 1), error) != 1) return "";
      got.push_back(byte);
    }
    return got;
  }
};
}  // namespace

TEST_F(Server, AnswersAPolicyRequestOnThePagePortAndThenTheHandshake) {
  RunningServer running(false);
  RawClient client(running.port());
  client.send(std::string("<policy-file-request/>") + '\0');
  std::string reply = client.readUntil(std::string(1, '\0'));
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(0u, reply.find("<cross-domain-policy>"));
  EXPECT_NE(std::string::npos, reply.find("</cross-domain-policy>"));
  // The same connection goes on with the opening handshake.
  client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port()) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Protocol: SvDrm.WebSockets, " +
              userProtocol() + "\r\n\r\n");
  std::string head = client.readUntil("\r\n\r\n");
  EXPECT_EQ(0u, head.find("HTTP/1.1 101")) << head;
}

TEST_F(Server, AnythingElseStartingLikeAPolicyRequestIsClosed) {
  RunningServer running(false);
  RawClient client(running.port());
  client.send("<policy-file-requesX/>");
  EXPECT_EQ("", client.readUntil(std::string(1, '\0')));  // closed without an answer
  RpcPage page;                                           // and the server goes on
  EXPECT_TRUE(page.open(running.port()));
}
