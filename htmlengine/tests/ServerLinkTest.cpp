// The engine's end of the server link over real channels: every call's body of the shared
// table, the answers and their absence, the page origins and script texts the engine lets
// through, and a server that goes and comes back.
#include "OverlayWireTable.h"
#include "RawServer.h"

#include "htmlengine/ClientHandler.h"
#include "htmlengine/EngineNames.h"
#include "htmlengine/ServerLink.h"
#include "ipc/IPCReceiver.h"
#include "ipc/IPCBlocked.h"
#include "ipc/IpcQueue.h"

#include "common/MoxConfig.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using htmlengine::ServerLink;

namespace {

std::string uniqueSuffix(const std::string& stem) {
  static std::atomic<int> n{0};
  return stem + std::to_string(getpid()) + "x" + std::to_string(++n);
}

// The engine-side target: records each call as text and answers the table's values.
class Recorder : public htmlengine::ServerToHtmlOverlayInterface {
 public:
  uint32_t getHwnd() override { return note("getHwnd"), 0x00A0B0C1; }
  bool setUrl(std::string url) override { return note("setUrl " + url), true; }
  bool showWindow() override { return note("showWindow"), true; }
  bool hideWindow() override { return note("hideWindow"), false; }
  bool setWindowRect(int32_t l, int32_t t, int32_t r, int32_t b, int32_t after, uint32_t flags) override {
    note("setWindowRect " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(r) +
         " " + std::to_string(b) + " " + std::to_string(after) + " " + std::to_string(flags));
    return true;
  }
  bool callScript(std::string script) override { return note("callScript " + script), true; }
  bool setFocus() override { return note("setFocus"), true; }
  bool shutdown() override {
    note("shutdown");
    if (link) link->close();  // as the client does: the link ends inside the call
    return true;
  }
  void setBrowserHwnd(int32_t handle) override { note("setBrowserHwnd " + std::to_string(handle)); }
  void setAttachedMode(bool attached, int32_t handle) override {
    note("setAttachedMode " + std::to_string(attached) + " " + std::to_string(handle));
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return seen;
  }
  ServerLink* link = nullptr;

 private:
  void note(const std::string& text) {
    std::lock_guard lock(mutex);
    seen.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

}  // namespace

TEST(ServerLink, EveryCallOfTheTableOverRealChannels) {
  std::string suffix = uniqueSuffix("tbl");
  auto recorder = std::make_shared<Recorder>();
  std::vector<orbel::mox::util::MoxStatus> statuses;
  std::mutex statusMutex;
  ServerLink link(suffix, recorder, [&](const orbel::mox::util::MoxStatus& s) {
    std::lock_guard lock(statusMutex);
    statuses.push_back(s);
  });
  recorder->link = &link;
  enginetest::RawServer server(suffix);
  ASSERT_TRUE(server.connect());
  ASSERT_TRUE(testclock::waitUntil([&] { return link.isConnected(); }, 10000ms));

  // The engine's calls.
  link.sendMessage(overlaywire::kPageMessage);
  link.sendKeyDown(65, 0, true, true, false);
  link.sendKeyDown(115, 1, false, false, true);
  for (const overlaywire::Call& call : overlaywire::engineCalls())
    EXPECT_EQ(overlaywire::body(call.key, call.arguments), enginetest::RawServer::next(server.events, 5000))
        << call.decoded;

  // The server's calls, in the table's order (shutdown last).
  size_t received = 0;
  for (const overlaywire::Call& call : overlaywire::serverCalls()) {
    server.send(call.key, call.arguments);
    if (call.value)
      EXPECT_EQ(overlaywire::body(ipc::returnValueKey(), *call.value),
                enginetest::RawServer::next(server.answers, 5000))
          << call.method;
    ++received;
    ASSERT_TRUE(testclock::waitUntil([&] { return recorder->calls().size() == received; }, 5000ms))
        << call.method;
    EXPECT_EQ(call.decoded, recorder->calls().back());
  }
  // Shutdown closes the link from inside the call; once the close is done, both channels are
  // closed and can neither take a call nor send an answer, so what they did up to here is
  // all they ever do.
  ASSERT_TRUE(testclock::waitUntil([&] { return link.isClosed(); }));
  EXPECT_EQ(received, link.callsTaken());
  // Nothing more on the answer channel: the void calls and shutdown answered nothing.
  EXPECT_EQ("<none>", enginetest::RawServer::next(server.answers, 0, IpcQueue::kNoWait));
  // After shutdown nothing is received.
  server.send(overlaywire::serverCalls()[0].key, "");
  EXPECT_EQ(received, link.callsTaken());
  EXPECT_EQ(received, recorder->calls().size());
  std::lock_guard lock(statusMutex);
  for (const auto& s : statuses) EXPECT_NE(ipc::kQueuePeerClosed, s.second.getCode()) << s.toString();
}

// The server goes away and a new one comes: the engine's ends connect to it by themselves
// (in 1000 ms slices), and the lost peer's "closed" status is not reported.
TEST(ServerLink, ConnectsAgainAfterTheServerRestarts) {
  EXPECT_EQ(1000u, ipc::detail::ChannelPair::kConnectSliceMs);
  std::string suffix = uniqueSuffix("rst");
  auto recorder = std::make_shared<Recorder>();
  std::atomic<int> peerClosed{0};
  ServerLink link(suffix, recorder, [&](const orbel::mox::util::MoxStatus& s) {
    if (s.second.getCode() == ipc::kQueuePeerClosed || s.first.getCode() == ipc::kQueuePeerClosed) ++peerClosed;
  });
  for (int round = 0; round < 2; ++round) {
    enginetest::RawServer server(suffix);
    ASSERT_TRUE(server.connect()) << round;
    ASSERT_TRUE(testclock::waitUntil([&] { return link.isConnected(); }, 10000ms)) << round;
    server.send(overlaywire::serverCalls()[0].key, "");
    EXPECT_EQ(overlaywire::body(ipc::returnValueKey(), overlaywire::le32(0x00A0B0C1)),
              enginetest::RawServer::next(server.answers, 5000))
        << round;
    link.sendMessage("round " + std::to_string(round));
    EXPECT_EQ(overlaywire::body(htmlengine::engineCallKey("sendMessageCallback"),
                                overlaywire::text("round " + std::to_string(round))),
              enginetest::RawServer::next(server.events, 5000));
    server.calls.stop();
    server.answers.close();
    server.events.close();
    ASSERT_TRUE(testclock::waitUntil([&] { return !link.isConnected(); }, 10000ms)) << round;
  }
  EXPECT_EQ(0, peerClosed.load());
}

namespace {

class OriginFrame : public cef::CefFrame {
 public:
  explicit OriginFrame(std::string origin) : origin_(std::move(origin)) {}
  bool IsValid() const override { return true; }
  bool IsMain() const override { return false; }
  cef::CefString GetIdentifier() const override { return "f"; }
  cef::CefString GetURL() const override { return origin_ + "/"; }
  cef::CefString GetSecurityOrigin() const override { return origin_; }
  void LoadURL(const cef::CefString&) override {}
  void LoadString(const cef::CefString&, const cef::CefString&) override {}
  void ExecuteJavaScript(const cef::CefString&, const cef::CefString&, int) override {}
  cef::CefRefPtr<cef::CefBrowser> GetBrowser() override { return nullptr; }

 private:
  std::string origin_;
};

}  // namespace

// A page message goes to the server only from an origin the page admission allows
// ("websocket.allowed.origins" and the built-in entries); opaque ones never.
TEST(ServerLink, PageMessagesOnlyFromAllowedOrigins) {
  MoxConfig::set("websocket.allowed.origins", std::string("https://tv.example.com, null"));
  std::string suffix = uniqueSuffix("org");
  auto handler = std::make_shared<htmlengine::ClientHandler>(suffix);
  handler->openServerLink();
  enginetest::RawServer server(suffix);
  ASSERT_TRUE(server.connect());
  struct Case {
    std::string origin;
    bool sent;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", true}, {"https://tv.example.com", true},
      {"http://localhost", true},      {"http://127.0.0.2:8080", false},
      {"null", false},                 {"", false},
      {"https://tv.example.com.evil", false},
  };
  ASSERT_TRUE(testclock::waitUntil([&] {
    return handler->forwardPageMessage(std::make_shared<OriginFrame>("http://127.0.0.1"), "probe");
  }, 10000ms));
  while (enginetest::RawServer::next(server.events, 1000) == "<none>") {
    handler->forwardPageMessage(std::make_shared<OriginFrame>("http://127.0.0.1"), "probe");
  }
  for (const Case& c : cases) {
    EXPECT_EQ(c.sent, handler->forwardPageMessage(std::make_shared<OriginFrame>(c.origin), c.origin))
        << c.origin;
  }
  for (const Case& c : cases)
    if (c.sent)
      EXPECT_EQ(overlaywire::body(htmlengine::engineCallKey("sendMessageCallback"),
                                  overlaywire::text(c.origin)),
                enginetest::RawServer::next(server.events, 5000));
  // A message is sent, or not, before forwardPageMessage returns: the refused ones are not
  // on their way.
  EXPECT_EQ("<none>", enginetest::RawServer::next(server.events, 0, IpcQueue::kNoWait));
  handler->closeServerLink();
  MoxConfig::set("websocket.allowed.origins", std::string(""));
}

TEST(ServerLink, ScriptTextsAndAddressesTheEngineTakes) {
  struct ScriptCase {
    std::string text;
    std::optional<std::string> argument;
  };
  const ScriptCase scripts[] = {
      {R"({"a":1})", R"({"a":1})"},
      {R"( {"jsonrpc":"2.0","result":[1,"x"],"id":3} )", R"({"jsonrpc":"2.0","result":[1,"x"],"id":3})"},
      {R"("text")", R"("text")"},
      {"\"a\xE2\x80\xA8" "b\xE2\x80\xA9\"", R"("a\u2028b\u2029")"},
      {"1);alert(1", std::nullopt},
      {R"({"a":1} {"b":2})", std::nullopt},
      {"", std::nullopt},
      {"alert(1)", std::nullopt},
  };
  for (const ScriptCase& c : scripts) EXPECT_EQ(c.argument, htmlengine::scriptArgument(c.text)) << c.text;
  struct AddressCase {
    std::string url;
    bool loaded;
  };
  const AddressCase addresses[] = {
      {"http://127.0.0.1/", true},      {"HTTPS://tv.example.com/a", true},
      {std::string(htmlengine::kFirstPageAddress), true},
      {"javascript:alert(1)", false},   {"file:///etc/passwd", false},
      {"data:text/html,x", false},      {" http://127.0.0.1/", false},
      {"about:blank#x", false},         {"chrome://settings", false},
  };
  for (const AddressCase& c : addresses) EXPECT_EQ(c.loaded, htmlengine::isLoadableAddress(c.url)) << c.url;
}
