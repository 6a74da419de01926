// The page binding end to end on headless Chromium, the engine in this process and the server
// played over the real channels: what a page sends arrives as sent, only from allowed
// origins, also after the page's renderer crashed; what the server sends arrives as the value
// it denotes; addresses and script texts the engine refuses do nothing; shutdown ends the
// engine.
#include "OverlayWireTable.h"
#include "PageServer.h"
#include "RawServer.h"

#include "htmlengine/EngineNames.h"
#include "htmlengine/EngineStart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using overlaywire::text;

namespace {

const char kMainPage[] = R"(<!doctype html><html><body><script>
window.got = 'nothing';
window.frames_done = 0;
function __svIm(v) { window.got = v; }
window.addEventListener('message', () => { ++window.frames_done; });
__svdrm.SendJsonRpcMessage();
__svdrm.SendJsonRpcMessage(5);
__svdrm.SendJsonRpcMessage('a', 'b');
__svdrm.SendJsonRpcMessage('{"jsonrpc":"2.0","method":"Init","id":1}');
</script>
<iframe src="OTHER/child.html?from=127.0.0.2"></iframe>
<iframe src="ALLOWED/child.html?from=localhost"></iframe>
</body></html>)";

const char kChildPage[] = R"(<!doctype html><html><body><script>
__svdrm.SendJsonRpcMessage('child ' + location.search);
parent.postMessage('sent', '*');
</script></body></html>)";

std::string replaced(std::string s, const std::string& what, const std::string& with) {
  s.replace(s.find(what), what.size(), with);
  return s;
}

std::string base(const std::string& url) { return url.substr(0, url.rfind('/')); }

}  // namespace

TEST(PageBindingInChromium, PagesSpeakFromAllowedOriginsAndTheServerAnswersWithValues) {
  unsetenv("DISPLAY");
  std::string folder = testing::TempDir() + "/binding";
  std::filesystem::create_directories(folder);
  enginetest::PageServer loopback(folder), other(folder, "127.0.0.2");
  std::string allowed = replaced(base(loopback.url("x")), "127.0.0.1", "localhost");
  enginetest::writeFile(folder + "/child.html", kChildPage);
  enginetest::writeFile(folder + "/main.html",
                        replaced(replaced(kMainPage, "OTHER", base(other.url("x"))), "ALLOWED", allowed));

  std::string suffix = "pb" + std::to_string(getpid());
  auto app = std::make_shared<htmlengine::EngineApp>();
  cef::CefSettings settings = htmlengine::engineSettings();
  ASSERT_TRUE(cef::cef_initialize(cef::CefMainArgs(), settings, app, nullptr));
  htmlengine::Engine engine;
  engine.startEngine(0, suffix, 0, true);
  auto handler = engine.clientHandler();
  ASSERT_TRUE(handler);

  std::string failure;
  std::chrono::steady_clock::time_point shutdownSent;
  std::atomic<bool> loopEnded{false};
  std::thread driver([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok && failure.empty()) failure = what;
      return ok;
    };
    auto evaluate = [&](const std::string& expression) {
      auto browser = handler->currentMainBrowser();
      return browser ? browser->GetHost()->EvaluateForTest(expression) : std::string();
    };
    enginetest::RawServer server(suffix);
    auto key = [](const char* type, const char* method) { return htmlengine::serverCallKey(type, method); };
    const std::string yes("\x01", 1), no("\x00", 1);
    auto message = [](const std::string& t) {
      return overlaywire::body(htmlengine::engineCallKey("sendMessageCallback"), text(t));
    };
    [&] {
      if (!check(server.connect(), "the engine's link did not connect")) return;
      if (!check(server.call(key("bool", "setUrl"), text(loopback.url("main.html"))) == yes, "setUrl")) return;
      // The main page's one good call, then the allowed frame's; the other frame's is dropped.
      check(enginetest::RawServer::next(server.events, 20000) ==
                message(R"({"jsonrpc":"2.0","method":"Init","id":1})"),
            "the page's text did not arrive as sent");
      check(enginetest::RawServer::next(server.events, 20000) == message("child ?from=localhost"),
            "the allowed frame's message did not arrive");
      check(testclock::waitUntil([&] { return evaluate("frames_done") == "2"; }, 20000ms, 20ms),
            "the frames did not load");
      // The server's answer as a value.
      check(server.call(key("bool", "callScript"), text(R"({"a":1})")) == yes, "callScript");
      check(testclock::waitUntil([&] { return evaluate("typeof got + JSON.stringify(got)") == R"("object{\"a\":1}")"; },
                                 10000ms, 20ms),
            "got: " + evaluate("typeof got + JSON.stringify(got)"));
      // Refused: a text that is not one JSON value, javascript: and file: addresses.
      check(server.call(key("bool", "callScript"), text("1);window.ran=1;(1")) == no, "a script ran");
      check(server.call(key("bool", "setUrl"), text("javascript:window.ran=1")) == no, "javascript:");
      check(server.call(key("bool", "setUrl"), text("file:///etc/hostname")) == no, "file:");
      check(evaluate("typeof window.ran") == "\"undefined\"", "a refused text ran");
      check(evaluate("location.href") == "\"" + loopback.url("main.html") + "\"", "the page was left");
      // The error page is a data: page: its messages are dropped.
      uint16_t closed = enginetest::freePort("127.0.0.1");
      server.call(key("bool", "setUrl"), text("http://127.0.0.1:" + std::to_string(closed) + "/"));
      check(testclock::waitUntil([&] { return evaluate("location.protocol") == "\"data:\""; }, 20000ms, 50ms),
            "no error page");
      // The engine drops the text; once it has, nothing of it can follow.
      const int dropped = handler->pageMessagesDropped();
      evaluate("__svdrm.SendJsonRpcMessage('from the error page')");
      check(testclock::waitUntil([&] { return handler->pageMessagesDropped() > dropped; }, 20000ms),
            "the error page's text was not dropped");
      check(enginetest::RawServer::next(server.events, 0, IpcQueue::kNoWait) == "<none>",
            "the error page spoke");
      // After a renderer crash the new renderer has the binding again: the page speaks.
      int restarts = handler->rendererRestarts();
      handler->currentMainBrowser()->GetMainFrame()->LoadURL("chrome://crash");
      check(testclock::waitUntil([&] {
              return handler->rendererRestarts() > restarts && evaluate("location.href") == "\"about:blank\"";
            }, 20000ms, 50ms),
            "no first page after the crash");
      check(server.call(key("bool", "setUrl"), text(loopback.url("main.html"))) == yes, "setUrl again");
      check(enginetest::RawServer::next(server.events, 20000) ==
                message(R"({"jsonrpc":"2.0","method":"Init","id":1})"),
            "the page did not speak after a renderer crash");
      check(enginetest::RawServer::next(server.events, 20000) == message("child ?from=localhost"),
            "the allowed frame did not speak after a renderer crash");
      // A message reaches the binding's end again after all this (the link lives).
      check(server.call(key("unsigned int", "getHwnd"), "").size() == 4, "getHwnd");
    }();
    shutdownSent = std::chrono::steady_clock::now();
    server.send(key("bool", "shutdown"), "");
    // The call closes the link before it closes the browsers, whose end ends the loop: by
    // then the answer channel is closed, and what it holds is all it ever sends.
    check(testclock::waitUntil([&] { return loopEnded.load(); }, 20000ms),
          "the engine did not end");
    check(enginetest::RawServer::next(server.answers, 0, IpcQueue::kNoWait) == "<none>",
          "shutdown answered");
  });
  cef::cef_run_message_loop();  // ends when the last browser has closed
  auto ended = std::chrono::steady_clock::now();
  loopEnded = true;
  driver.join();
  EXPECT_EQ("", failure);
  EXPECT_LT(ended - shutdownSent, 10s);
  cef::cef_shutdown();
}
