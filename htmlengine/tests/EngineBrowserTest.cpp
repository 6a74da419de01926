// The engine in this process on headless Chromium: a page's blocks reach the host window with
// their alpha, a click and a key reach the page, a crashed renderer shows the first page again,
// a failed load shows the escaped error page, and closing the main browser ends the loop.
#include "PageServer.h"

#include "htmlengine/EngineNames.h"
#include "htmlengine/EngineStart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sp = sentrava::platform;
namespace wm = sentrava::platform::wm;
using namespace std::chrono_literals;

namespace {

const char kBlocksPage[] = R"(<!doctype html><html><head><style>
html,body{margin:0;background:transparent}
#a{position:absolute;left:0;top:0;width:100px;height:100px;background:#ff0000}
#b{position:absolute;left:200px;top:100px;width:50px;height:50px;background:#0000ff}
</style></head><body><div id="a"></div><div id="b"></div>
<script>
window.seen=[];
document.addEventListener('mousedown',e=>seen.push('down '+e.button+' '+e.clientX+' '+e.clientY+' '+e.detail));
document.addEventListener('mouseup',e=>seen.push('up '+e.clientX+' '+e.clientY));
document.addEventListener('keydown',e=>seen.push('key '+e.key+' '+e.keyCode));
document.addEventListener('keypress',e=>seen.push('press '+e.key));
</script></body></html>)";

uint32_t pixelAt(const sp::ConstPixelView& view, int x, int y) {
  return view.pixels[static_cast<size_t>(y) * view.stride + x];
}

}  // namespace

TEST(EngineInChromium, PaintsTheTestPageTakesInputRecoversAndEnds) {
  unsetenv("DISPLAY");
  std::string folder = testing::TempDir();
  enginetest::writeFile(folder + "/blocks.html", kBlocksPage);
  enginetest::PageServer server(folder);

  auto app = std::make_shared<htmlengine::EngineApp>();
  cef::CefSettings settings = htmlengine::engineSettings();
  ASSERT_TRUE(cef::cef_initialize(cef::CefMainArgs(), settings, app, nullptr));
  htmlengine::Engine engine;
  engine.startEngine(0, "", 0, true);
  auto host = engine.hostWindow();
  ASSERT_TRUE(host && host->window());
  EXPECT_GE(host->handle(), sp::kFirstMemoryWindow);
  auto handler = engine.clientHandler();
  ASSERT_TRUE(handler);
  EXPECT_EQ(host->handle(), handler->getHwnd());

  std::string failure;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok && failure.empty()) failure = what;
      return ok;
    };
    auto evaluate = [&](const std::string& expression) {
      auto browser = handler->currentMainBrowser();
      return browser ? browser->GetHost()->EvaluateForTest(expression) : std::string();
    };
    // Posted to the UI thread: the window is the UI thread's.
    auto onUi = [&](std::function<void()> f) {
      std::atomic<bool> done{false};
      cef::cef_post_task(cef::TID_UI, [&] {
        f();
        done = true;
      });
      testclock::waitUntil([&] { return done.load(); }, 10000ms);
    };
    [&] {
      if (!check(testclock::waitUntil([&] { return handler->currentMainBrowser() != nullptr; }, 20000ms),
                 "no main browser"))
        return;
      if (!check(handler->setUrl(server.url("blocks.html")), "setUrl")) return;
      std::string shown = "never looked at: the UI thread ran no look";  // at the last look
      bool painted = testclock::waitUntil([&] {
        bool blue = false;
        onUi([&] {
          sp::ConstPixelView view = host->window()->picture();
          blue = view.width == 1300 && view.height == 700 && pixelAt(view, 225, 125) == 0xFF0000FFu;
          char line[96];
          snprintf(line, sizeof line, "%dx%d, 0x%08X at (225, 125)", view.width, view.height,
                   view.width > 225 && view.height > 125 ? pixelAt(view, 225, 125) : 0u);
          shown = line;
        });
        return blue;
      }, 20000ms, 50ms);
      // Where painting stopped: the page's state, the frames' way through the layer, the window.
      auto stages = [&] {
        auto browser = handler->currentMainBrowser();
        return evaluate("location.href+' '+document.readyState+' '+innerWidth+'x'+innerHeight") +
               "; " + (browser ? browser->GetHost()->PaintTraceForTest() : "no browser") +
               "; window " + shown;
      };
      if (!check(painted, "the blocks were not presented: " + stages())) return;
      onUi([&] {
        sp::ConstPixelView view = host->window()->picture();
        check(pixelAt(view, 50, 50) == 0xFFFF0000u, "red block");
        check(pixelAt(view, 600, 400) == 0x01000000u, "transparent area: alpha 1, colour 0");
        bool everyAlpha = true;
        for (int y = 0; y < view.height; ++y)
          for (int x = 0; x < view.width; ++x) everyAlpha &= (pixelAt(view, x, y) >> 24) != 0;
        check(everyAlpha, "a pixel without alpha");
      });
      // A double click and a key on the window.
      onUi([&] {
        sp::OwnWindow* w = host->window();
        w->inject({wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(30, 40), 1000});
        w->inject({wm::kLButtonUp, 0, sp::packPoint(30, 40), 1050});
        w->inject({wm::kLButtonDown, sp::mk::kLButton, sp::packPoint(30, 40), 1200});
        w->inject({wm::kLButtonUp, 0, sp::packPoint(30, 40), 1250});
        w->inject({wm::kKeyDown, 'A', 1 | (30 << 16), 1300});
        w->inject({wm::kChar, 'a', 1 | (30 << 16), 1300});
      });
      bool input = testclock::waitUntil([&] { return evaluate("seen.length").find('6') == 0; }, 10000ms, 20ms);
      std::string seen = evaluate("seen.join('|')");
      check(input, "input did not reach the page: " + seen);
      check(seen == "\"down 0 30 40 1|up 30 40|down 0 30 40 2|up 30 40|key a 65|press a\"",
            "input seen as " + seen);

      // A failed load: the error page, its texts as text, no script run.
      uint16_t closed = enginetest::freePort("127.0.0.1");
      std::string bad = "http://127.0.0.1:" + std::to_string(closed) + "/<script>window.ran=1</script>";
      handler->setUrl(bad);
      check(testclock::waitUntil([&] { return evaluate("location.protocol") == "\"data:\""; }, 20000ms, 50ms),
            "no error page: " + evaluate("location.href"));
      std::string text = evaluate("document.body.innerText");
      check(text.find("<script>window.ran=1</script>") != std::string::npos, "error text: " + text);
      check(text.find("(-102)") != std::string::npos, "error code: " + text);
      check(evaluate("typeof window.ran") == "\"undefined\"", "the error page ran a script");

      // A crashed renderer: the first page comes back.
      auto browser = handler->currentMainBrowser();
      browser->GetMainFrame()->LoadURL("chrome://crash");
      check(testclock::waitUntil([&] {
              return handler->rendererRestarts() == 1 && evaluate("location.href") == "\"about:blank\"";
            }, 20000ms, 50ms),
            "no first page after the crash");

    }();
    driven = true;
    handler->closeEveryBrowser(true);
  });
  cef::cef_run_message_loop();  // ends when the last browser has closed
  driver.join();
  EXPECT_TRUE(driven);
  EXPECT_EQ("", failure);
  EXPECT_EQ(0, htmlengine::ClientHandler::liveBrowsers());
  EXPECT_EQ(nullptr, engine.clientHandler());
  EXPECT_EQ(nullptr, host->window());  // destroyed with the main browser
  cef::cef_shutdown();
}
