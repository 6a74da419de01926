// The client's rules that need no browser: the command line, the error page, the quota, the
// context menu, the settings and the cookie schemes.
#include "htmlengine/ClientHandler.h"
#include "htmlengine/EngineApp.h"
#include "htmlengine/EngineStart.h"

#include "TestSupport.h"
#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using htmlengine::ClientHandler;

TEST(EngineCommandLine, TheThreeSwitchesAndTheOwnerWindowTable) {
  EXPECT_EQ(0u, htmlengine::parseOwnerWindow("abc"));
  EXPECT_EQ(132456u, htmlengine::parseOwnerWindow("132456"));
  EXPECT_EQ(0u, htmlengine::parseOwnerWindow(""));
  EXPECT_EQ(0u, htmlengine::parseOwnerWindow("-5"));
  EXPECT_EQ(0u, htmlengine::parseOwnerWindow("12x"));
  EXPECT_EQ(4294967295u, htmlengine::parseOwnerWindow("4294967295"));
  EXPECT_EQ(0u, htmlengine::parseOwnerWindow("4294967296"));
  const char* argv[] = {"engine", "--brand=Acme", "--owner-window=132456", "--channel-suffix=abc12"};
  auto line = htmlengine::parseEngineCommandLine(4, argv);
  ASSERT_TRUE(line.brand);
  EXPECT_EQ("Acme", *line.brand);
  EXPECT_EQ(132456u, line.ownerWindow);
  EXPECT_EQ("abc12", line.channelSuffix);
  const char* bare[] = {"engine"};
  auto none = htmlengine::parseEngineCommandLine(1, bare);
  EXPECT_FALSE(none.brand);
  EXPECT_EQ(0u, none.ownerWindow);
  EXPECT_EQ("", none.channelSuffix);
}

TEST(EngineStart, TheProfileIsUnderTheBaseDirectoryAndTheCefLogsSettingSetsTheLevel) {
  cef::CefSettings settings = htmlengine::engineSettings();
  EXPECT_EQ(*MoxConfig::getBaseDirectory() + "/localStorage/", settings.cache_path);
  EXPECT_EQ(cef::LOGSEVERITY_DISABLE, settings.log_severity);
  EXPECT_TRUE(settings.windowless_rendering_enabled);
  EXPECT_FALSE(settings.multi_threaded_message_loop);
  MoxConfig::set("enable.cef.logs", true);
  EXPECT_EQ(cef::LOGSEVERITY_DEFAULT, htmlengine::engineSettings().log_severity);
  MoxConfig::set("enable.cef.logs", false);
  EXPECT_EQ(cef::LOGSEVERITY_DISABLE, htmlengine::engineSettings().log_severity);
}

TEST(ClientHandler, TheErrorPageShowsTheAddressAndTheTextAsText) {
  std::string page = ClientHandler::errorPage("http://x/<script>alert(1)</script>", "E&\"'", -105);
  EXPECT_EQ("<html><body bgcolor=\"white\"><h2>Failed to load URL "
            "http://x/&lt;script&gt;alert(1)&lt;/script&gt; with error E&amp;&quot;&#39; (-105)."
            "</h2></body></html>",
            page);
  EXPECT_EQ(std::string::npos, page.find("<script>"));
}

namespace {
struct Callback : cef::CefRequestCallback {
  void Continue(bool a) override { allowed = a; }
  void Cancel() override { cancelled = true; }
  bool allowed = false, cancelled = false;
};
}  // namespace

TEST(ClientHandler, QuotaUpTo20MiBIsGranted) {
  auto handler = std::make_shared<ClientHandler>("");
  auto granted = std::make_shared<Callback>();
  EXPECT_TRUE(handler->OnQuotaRequest(nullptr, "http://a", 20971520, granted));
  EXPECT_TRUE(granted->allowed);
  auto refused = std::make_shared<Callback>();
  refused->allowed = true;
  EXPECT_TRUE(handler->OnQuotaRequest(nullptr, "http://a", 20971521, refused));
  EXPECT_FALSE(refused->allowed);
}

TEST(ClientHandler, ThePageMenuGetsTheDeveloperItemsAndOthersAreLeftAlone) {
  auto handler = std::make_shared<ClientHandler>("");
  auto params = std::make_shared<cef::CefContextMenuParams>();
  auto empty = std::make_shared<cef::CefMenuModel>();
  handler->OnBeforeContextMenu(nullptr, nullptr, params, empty);
  ASSERT_EQ(4u, empty->GetCount());
  EXPECT_EQ(26500, empty->items()[0].commandId);
  EXPECT_EQ("&Show DevTools", empty->items()[0].label);
  EXPECT_EQ(26501, empty->items()[1].commandId);
  EXPECT_EQ(-1, empty->items()[2].commandId);
  EXPECT_EQ(26502, empty->items()[3].commandId);
  EXPECT_EQ("Inspect Element", empty->items()[3].label);
  auto full = std::make_shared<cef::CefMenuModel>();
  full->AddItem(1, "Back");
  handler->OnBeforeContextMenu(nullptr, nullptr, params, full);
  ASSERT_EQ(6u, full->GetCount());
  EXPECT_EQ(-1, full->items()[1].commandId);
  auto link = std::make_shared<cef::CefContextMenuParams>();
  link->typeFlags = cef::CM_TYPEFLAG_LINK;
  auto untouched = std::make_shared<cef::CefMenuModel>();
  handler->OnBeforeContextMenu(nullptr, nullptr, link, untouched);
  EXPECT_EQ(0u, untouched->GetCount());
  EXPECT_FALSE(handler->OnContextMenuCommand(nullptr, nullptr, params, 1, 0));
}

TEST(ClientHandler, WithoutABrowserTheCallsSayNoAndTheLinkSendsNothing) {
  auto handler = std::make_shared<ClientHandler>("");
  EXPECT_EQ(0u, handler->getHwnd());
  EXPECT_FALSE(handler->setUrl("http://127.0.0.1/"));
  EXPECT_FALSE(handler->callScript("{}"));
  EXPECT_FALSE(handler->setFocus());  // no host window object
  EXPECT_FALSE(handler->setWindowRect(10, 20, 110, 220, 0, 0));
  EXPECT_TRUE(handler->showWindow());
  EXPECT_TRUE(handler->hideWindow());
  EXPECT_FALSE(handler->sendMessageToServer("{}"));
  cef::CefKeyEvent up;
  up.type = cef::KEYEVENT_KEYUP;
  EXPECT_TRUE(handler->OnKeyEvent(nullptr, up));  // handled, nothing sent
  cef::CefKeyEvent down;
  EXPECT_FALSE(handler->OnKeyEvent(nullptr, down));  // no link: not handled
  auto message = cef::CefProcessMessage::Create("ClientRenderer.SendJsonRpcMessageX");
  EXPECT_FALSE(handler->OnProcessMessageReceived(nullptr, nullptr, cef::PID_RENDERER, message));
}

// The focus request of the server's thread and the paint of the UI thread meet at one flag.
TEST(HtmlOverlayWindow, TheFocusRequestIsOneAtomicFlag) {
  htmlengine::HtmlOverlayWindow window(nullptr);
  std::atomic<bool> go{false};
  std::thread server([&] {
    while (!go) {
    }
    for (int i = 0; i < 10000; ++i) window.setFocusPending(i % 2 == 0);
    window.setFocusPending(true);
  });
  go = true;
  int seen = 0;
  for (int i = 0; i < 10000; ++i) seen += window.isFocusPending();
  server.join();
  EXPECT_TRUE(window.isFocusPending());
  EXPECT_GE(seen, 0);
}

TEST(EngineApp, TheCookieManagerGetsHttpAndHttps) {
  auto app = std::make_shared<htmlengine::EngineApp>();
  cef::CefSchemeRegistrar registrar;
  app->OnRegisterCustomSchemes(registrar);
  EXPECT_TRUE(registrar.schemes.empty());  // no custom scheme
  app->OnContextInitialized();
  EXPECT_EQ((std::vector<std::string>{"http", "https"}),
            cef::cef_cookie_manager_get_global_manager()->supportedSchemes());
  EXPECT_FALSE(app->OnProcessMessageReceived(nullptr, cef::PID_BROWSER,
                                             cef::CefProcessMessage::Create("x")));
}
