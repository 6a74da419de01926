#include "platform/cef/CefApp.h"
#include "platform/cef/CefHandlers.h"
#include "platform/cef/NetError.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Starts the layer on the scripted stand-in browser that CRASHING_BROWSER names, with the
// script's settings `env` (name, value); the script records what it was sent in `record` (in
// the test's folder), the profile lives in `profile`. The record's path, or empty when there is
// no script or the layer did not start.
std::string startScriptedBrowser(const char* record, const char* profile,
                                 std::initializer_list<std::pair<const char*, const char*>> env) {
  const char* program = std::getenv("CRASHING_BROWSER");
  EXPECT_TRUE(program && *program);
  if (!program || !*program) return {};
  std::string path = testing::TempDir() + "/" + record;
  setenv("CRASHING_BROWSER_RECORD", path.c_str(), 1);
  for (const auto& [name, value] : env) setenv(name, value, 1);
  cef::CefSettings settings;
  settings.cache_path = testing::TempDir() + "/" + profile + "/";
  settings.browser_program = program;
  const bool started = cef::cef_initialize(cef::CefMainArgs(), settings, nullptr, nullptr);
  EXPECT_TRUE(started);
  return started ? path : std::string();
}

bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

struct Terminations : cef::CefRequestHandler {
  void OnRenderProcessTerminated(cef::CefRefPtr<cef::CefBrowser> browser, cef::TerminationStatus) override {
    kept = browser;
    ++count;
  }
  std::atomic<int> count{0};
  cef::CefRefPtr<cef::CefBrowser> kept;  // set before the count
};

struct CountingClient : cef::CefClient {
  cef::CefRefPtr<cef::CefRequestHandler> GetRequestHandler() override { return requests; }
  std::shared_ptr<Terminations> requests = std::make_shared<Terminations>();
};

struct SilentFunction : cef::CefV8Handler {
  bool Execute(const cef::CefString&, cef::CefRefPtr<cef::CefV8Value>, const cef::CefV8ValueList&,
               cef::CefRefPtr<cef::CefV8Value>&, cef::CefString&) override {
    return true;
  }
};

// The lines of the stand-in browser's record after its renderer came back.
std::vector<std::string> afterTheReload(const std::string& path) {
  std::vector<std::string> lines;
  bool reloaded = false;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (reloaded) lines.push_back(line);
    reloaded |= line == "-- reloaded";
  }
  return lines;
}

}  // namespace

TEST(NetError, TextsMapToTheNetworkLayersCodes) {
  EXPECT_EQ(-3, cef::netErrorCode("net::ERR_ABORTED"));
  EXPECT_EQ(-105, cef::netErrorCode("net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_EQ(-102, cef::netErrorCode("ERR_CONNECTION_REFUSED"));
  EXPECT_EQ(-2, cef::netErrorCode("net::ERR_SOMETHING_NEW"));
  EXPECT_EQ(0, cef::netErrorCode(""));
}

TEST(CefLayer, ChromiumStartsHeadlessOnThePipeInItsProfileWithTheLogLevelAsked) {
  cef::CefSettings settings;
  settings.cache_path = "/tmp/profile/localStorage/";
  settings.log_severity = cef::LOGSEVERITY_DISABLE;
  auto quiet = cef::cef_browser_arguments(settings);
  for (const char* a : {"--headless", "--disable-gpu", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", "--remote-debugging-pipe",
                        "--user-data-dir=/tmp/profile/localStorage/", "--log-level=3"})
    EXPECT_TRUE(has(quiet, a)) << a;
  EXPECT_FALSE(std::any_of(quiet.begin(), quiet.end(), [](const std::string& a) {
    return a.find("remote-debugging-port") != std::string::npos;
  }));
  // The sandbox is off only for root.
  EXPECT_EQ(geteuid() == 0, has(quiet, "--no-sandbox"));
  settings.log_severity = cef::LOGSEVERITY_DEFAULT;
  auto loud = cef::cef_browser_arguments(settings);
  EXPECT_TRUE(has(loud, "--log-level=0"));
  EXPECT_TRUE(has(loud, "--enable-logging=stderr"));
}

TEST(CefLayer, TasksRunInOrderOnTheUiThreadUntilQuit) {
  EXPECT_EQ(-1, cef::cef_execute_process(cef::CefMainArgs(), nullptr, nullptr));
  cef::CefSettings settings;
  settings.cache_path = testing::TempDir() + "/loop-profile/";
  settings.browser_program = "/bin/true";  // a program that answers nothing: no Chromium needed
  ASSERT_TRUE(cef::cef_initialize(cef::CefMainArgs(), settings, nullptr, nullptr));
  EXPECT_TRUE(cef::cef_currently_on(cef::TID_UI));
  std::vector<int> order;
  std::atomic<bool> offUi{false};
  cef::cef_post_task(cef::TID_UI, [&] { order.push_back(1); });  // before the other thread's
  std::thread other([&] {
    offUi = !cef::cef_currently_on(cef::TID_UI);
    cef::cef_post_task(cef::TID_UI, [&] { order.push_back(2); });
    cef::cef_post_task(cef::TID_UI, [&] {
      order.push_back(3);
      cef::cef_quit_message_loop();
    });
    cef::cef_post_task(cef::TID_UI, [&] { order.push_back(4); });
  });
  other.join();
  cef::cef_run_message_loop();
  EXPECT_TRUE(offUi);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
  cef::cef_post_task(cef::TID_UI, [] { cef::cef_quit_message_loop(); });
  cef::cef_run_message_loop();  // the task left over ran before this quit
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order);
  cef::cef_shutdown();
  EXPECT_FALSE(cef::cef_post_task(cef::TID_UI, [] {}));
}

// A renderer that died before it took the session's set-up (Chromium under load, at the first
// page) came back without the page functions: no binding, no document script, no contexts
// reported, so the page could never speak to the engine again. The layer sets the page up
// again on the new renderer, and a navigation waits until the renderer has answered the
// set-up (a page that committed first had no page functions either).
TEST(CefLayer, ARendererStartedAfterACrashGetsThePageSetUpAgainBeforeItsNextPage) {
  const std::string record = startScriptedBrowser("crashing-browser.txt", "crash-profile", {});
  ASSERT_FALSE(record.empty());
  ASSERT_TRUE(cef::CefRegisterPageFunction("page", "speak", std::make_shared<SilentFunction>()));
  auto client = std::make_shared<CountingClient>();
  cef::CefWindowInfo window;
  window.windowless_rendering_enabled = true;
  window.transparent_painting_enabled = true;
  ASSERT_TRUE(cef::CefBrowserHost::CreateBrowser(window, client, "http://127.0.0.1:9/",
                                                 cef::CefBrowserSettings()));
  const std::vector<std::string> setUp = {
      "Page.enable S1",        "Runtime.enable S1",
      "Inspector.enable S1",   "Emulation.setDefaultBackgroundColorOverride S1",
      "Runtime.addBinding S1", "Page.addScriptToEvaluateOnNewDocument S1"};
  auto setUpAgain = [&] {
    std::vector<std::string> lines = afterTheReload(record);
    return std::all_of(setUp.begin(), setUp.end(), [&](const std::string& l) { return has(lines, l); });
  };
  const std::string next = "Page.navigate S1 http://127.0.0.1:9/next";
  std::thread driver([&] {
    if (testclock::waitUntil([&] { return client->requests->count == 1 && setUpAgain(); }, 10000ms)) {
      client->requests->kept->GetMainFrame()->LoadURL("http://127.0.0.1:9/next");
      testclock::waitUntil([&] { return has(afterTheReload(record), next); }, 10000ms);
    }
    cef::cef_post_task(cef::TID_UI, [] { cef::cef_quit_message_loop(); });
  });
  cef::cef_run_message_loop();
  driver.join();
  client->requests->kept = nullptr;  // the browser holds the client
  EXPECT_EQ(1, client->requests->count.load());
  std::vector<std::string> lines = afterTheReload(record);
  for (const std::string& l : setUp) EXPECT_TRUE(has(lines, l)) << l << " was not sent again";
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  ASSERT_TRUE(has(lines, next)) << "the next page was not loaded";
  EXPECT_LT(at("-- answered"), at(next)) << "the next page went before the renderer had its set-up";
  cef::cef_shutdown();
}

namespace {

// A client that loads a page of its own as soon as it hears of the browser, as the engine
// does when its server asks for the first page.
struct LoadsWhenCreated : cef::CefLifeSpanHandler {
  void OnAfterCreated(cef::CefRefPtr<cef::CefBrowser> browser) override {
    browser->GetMainFrame()->LoadURL("http://127.0.0.1:9/asked");
    created = browser;
    announced = true;
  }
  cef::CefRefPtr<cef::CefBrowser> created;  // set before `announced`
  std::atomic<bool> announced{false};
};

struct LoadingClient : cef::CefClient {
  cef::CefRefPtr<cef::CefLifeSpanHandler> GetLifeSpanHandler() override { return life; }
  std::shared_ptr<LoadsWhenCreated> life = std::make_shared<LoadsWhenCreated>();
};

std::vector<std::string> recordLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The address a browser is created with is its first page: a page the client loads once it
// heard of the browser comes after it and stays. The creation's address went out after
// OnAfterCreated, so it replaced the client's page (or was sent behind it) and the window
// showed the blank first page for good.
TEST(CefLayer, APageLoadedWhenTheBrowserIsCreatedIsNotOvertakenByTheCreationsAddress) {
  const std::string record = startScriptedBrowser("loading-browser.txt", "loading-profile",
                                                  {{"CRASHING_BROWSER_CRASHES", "0"}});
  ASSERT_FALSE(record.empty());
  auto client = std::make_shared<LoadingClient>();
  cef::CefWindowInfo window;
  window.windowless_rendering_enabled = true;
  ASSERT_TRUE(cef::CefBrowserHost::CreateBrowser(window, client, "http://127.0.0.1:9/first",
                                                 cef::CefBrowserSettings()));
  auto navigations = [&] {
    std::vector<std::string> found;
    for (const std::string& l : recordLines(record))
      if (l.rfind("Page.navigate ", 0) == 0) found.push_back(l);
    return found;
  };
  const std::string marker = "Runtime.evaluate S1";
  std::thread driver([&] {
    std::atomic<bool> behind{false};
    if (testclock::waitUntil([&] { return client->life->announced.load(); }, 10000ms) &&
        cef::cef_post_task(cef::TID_UI, [&] { behind = true; }) &&
        testclock::waitUntil([&] { return behind.load(); }, 10000ms)) {
      // The creation's task on the UI thread has ended: what it sent is out, and a command
      // sent now is recorded after it; a navigation held for the set-up's answers is the
      // only one that goes.
      client->life->created->GetMainFrame()->ExecuteJavaScript("1", "", 0);
      testclock::waitUntil([&] { return has(recordLines(record), marker) && !navigations().empty(); },
                           10000ms);
    }
    cef::cef_post_task(cef::TID_UI, [] { cef::cef_quit_message_loop(); });
  });
  cef::cef_run_message_loop();
  driver.join();
  client->life->created = nullptr;  // the browser holds the client
  unsetenv("CRASHING_BROWSER_CRASHES");
  ASSERT_TRUE(has(recordLines(record), marker));
  std::vector<std::string> sent = navigations();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ("Page.navigate S1 http://127.0.0.1:9/asked", sent.back())
      << "the creation's address came last (" << sent.size() << " navigations)";
  cef::cef_shutdown();
}

namespace {

// A view of 1300 x 700 at scale 1 that keeps the size and first pixel of every picture painted.
struct PaintRecorder : cef::CefRenderHandler {
  bool GetViewRect(cef::CefRefPtr<cef::CefBrowser>, cef::CefRect& rect) override {
    rect = cef::CefRect(0, 0, 1300, 700);
    return true;
  }
  bool GetScreenInfo(cef::CefRefPtr<cef::CefBrowser>, cef::CefScreenInfo& info) override {
    info.device_scale_factor = 1;
    return true;
  }
  void OnPaint(cef::CefRefPtr<cef::CefBrowser>, cef::PaintElementType, const cef::RectList&,
               const void* buffer, int width, int height) override {
    char line[64];
    snprintf(line, sizeof line, "%dx%d %08X", width, height, *static_cast<const uint32_t*>(buffer));
    std::lock_guard lock(mutex);
    paints.push_back(line);
  }
  std::vector<std::string> painted() {
    std::lock_guard lock(mutex);
    return paints;
  }
  std::mutex mutex;
  std::vector<std::string> paints;
};

struct PaintingClient : cef::CefClient {
  cef::CefRefPtr<cef::CefRenderHandler> GetRenderHandler() override { return view; }
  std::shared_ptr<PaintRecorder> view = std::make_shared<PaintRecorder>();
};

}  // namespace

// Chromium now and then laid the page out at the shape of its own window fitted into the view
// (1108 x 700 for 1300 x 700) and then sent nothing while the page stayed: painted, its frame
// left the window a picture of the wrong size (the engine's page test waited 20 s for its
// blocks). A frame of another shape is not painted; the metrics are set again and the view is
// asked as a screenshot of its size. A frame of the view's shape at another scale is painted
// as it comes, and sets nothing again.
TEST(CefLayer, AFrameOfAnotherShapeThanTheViewIsAskedAgainAsAScreenshotOfTheView) {
  const std::string record = startScriptedBrowser(
      "painting-browser.txt", "painting-profile",
      {{"CRASHING_BROWSER_CRASHES", "0"}, {"CRASHING_BROWSER_FRAMES", "2600x1400,1108x700"}});
  ASSERT_FALSE(record.empty());
  auto client = std::make_shared<PaintingClient>();
  cef::CefWindowInfo window;
  window.windowless_rendering_enabled = true;
  ASSERT_TRUE(cef::CefBrowserHost::CreateBrowser(window, client, "http://127.0.0.1:9/",
                                                 cef::CefBrowserSettings()));
  const std::string metrics = "Emulation.setDeviceMetricsOverride S1";
  auto metricsSent = [&] {
    std::vector<std::string> sent = recordLines(record);
    return std::count(sent.begin(), sent.end(), metrics);
  };
  std::thread driver([&] {
    // The metrics set again go out from the UI thread, maybe behind the screenshot's answer.
    testclock::waitUntil([&] { return client->view->painted().size() >= 2 && metricsSent() >= 2; },
                         10000ms);
    cef::cef_post_task(cef::TID_UI, [] { cef::cef_quit_message_loop(); });
  });
  cef::cef_run_message_loop();
  driver.join();
  unsetenv("CRASHING_BROWSER_FRAMES");
  unsetenv("CRASHING_BROWSER_CRASHES");
  // Red: the screencast's frames; blue: the screenshot.
  EXPECT_EQ((std::vector<std::string>{"2600x1400 FFFF0000", "1300x700 FF0000FF"}),
            client->view->painted());
  EXPECT_TRUE(has(recordLines(record), "Page.captureScreenshot S1 1300x700"));
  EXPECT_EQ(2, metricsSent())
      << "the metrics were not set again once, after the frame of another shape";
  cef::cef_shutdown();
}

namespace {

// The texts a page function was called with.
struct CollectingFunction : cef::CefV8Handler {
  bool Execute(const cef::CefString&, cef::CefRefPtr<cef::CefV8Value>,
               const cef::CefV8ValueList& arguments, cef::CefRefPtr<cef::CefV8Value>&,
               cef::CefString&) override {
    std::lock_guard lock(mutex);
    for (const auto& argument : arguments)
      if (argument && argument->IsString()) texts.push_back(argument->GetStringValue());
    return true;
  }
  std::vector<std::string> heard() {
    std::lock_guard lock(mutex);
    return texts;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

// The engine's answer to a crash: the first page goes at once. While `holdUi` is set, the
// UI thread then stays in the call until `release`, as a UI thread behind on a busy machine
// stays behind the events the pipe's reader has already read.
struct FirstPageAfterACrash : cef::CefRequestHandler {
  void OnRenderProcessTerminated(cef::CefRefPtr<cef::CefBrowser> browser, cef::TerminationStatus) override {
    if (loadFirstPage) browser->GetMainFrame()->LoadURL("about:blank");
    kept = browser;
    ++count;
    if (holdUi.exchange(false)) {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return open; });
    }
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    released.notify_all();
  }
  std::atomic<bool> loadFirstPage{true}, holdUi{true};
  std::atomic<int> count{0};
  cef::CefRefPtr<cef::CefBrowser> kept;  // set before the count
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
};

struct KeepsTheBrowser : cef::CefLifeSpanHandler {
  void OnAfterCreated(cef::CefRefPtr<cef::CefBrowser> browser) override {
    std::lock_guard lock(mutex);
    created = browser;
  }
  cef::CefRefPtr<cef::CefBrowser> browser() {
    std::lock_guard lock(mutex);
    return created;
  }
  std::mutex mutex;
  cef::CefRefPtr<cef::CefBrowser> created;
};

struct CrashingPageClient : cef::CefClient {
  cef::CefRefPtr<cef::CefRequestHandler> GetRequestHandler() override { return requests; }
  cef::CefRefPtr<cef::CefLifeSpanHandler> GetLifeSpanHandler() override { return life; }
  std::shared_ptr<FirstPageAfterACrash> requests = std::make_shared<FirstPageAfterACrash>();
  std::shared_ptr<KeepsTheBrowser> life = std::make_shared<KeepsTheBrowser>();
};

}  // namespace

// A page loaded around a renderer's crash: its frame in a process of its own gets the page
// functions whatever the order of the page's load and the new renderer's set-up. Twice:
// (1) the page is asked for after Chromium reported the new renderer, while the UI thread has
// not yet sent it the set-up (the page went at once, ahead of the set-up); (2) the page is the
// navigation that starts the new renderer. Chromium keeps the auto-attach across renderers and,
// asked for it again, detaches the frames it attached: the set-up sent again after the page had
// begun loading left its frame without the page functions, and the frame never spoke
// (`PageBindingInChromium.*` under load: "the allowed frame did not speak after a renderer
// crash").
TEST(CefLayer, AFrameOfAPageLoadedAroundANewRenderersSetUpGetsThePageFunctions) {
  const std::string record =
      startScriptedBrowser("framing-browser.txt", "framing-profile",
                           {{"CRASHING_BROWSER_CRASHES", "0"}, {"CRASHING_BROWSER_CHILDREN", "1"}});
  ASSERT_FALSE(record.empty());
  auto speak = std::make_shared<CollectingFunction>();
  ASSERT_TRUE(cef::CefRegisterPageFunction("page", "speak", speak));
  auto client = std::make_shared<CrashingPageClient>();
  FirstPageAfterACrash& requests = *client->requests;
  cef::CefWindowInfo window;
  window.windowless_rendering_enabled = true;
  ASSERT_TRUE(cef::CefBrowserHost::CreateBrowser(window, client, "http://127.0.0.1:9/",
                                                 cef::CefBrowserSettings()));
  const std::string framed = "http://127.0.0.1:9/framed";
  std::string failure;
  std::thread driver([&] {
    auto check = [&](bool ok, const std::string& what) {
      if (!ok && failure.empty()) failure = what;
      return ok;
    };
    auto heard = [&](size_t times) {
      return testclock::waitUntil([&] { return speak->heard().size() >= times; }, 10000ms);
    };
    auto crashes = [&](int times) {
      return testclock::waitUntil([&] { return requests.count == times; }, 10000ms);
    };
    [&] {
      cef::CefRefPtr<cef::CefBrowser> page;
      if (!check(testclock::waitUntil([&] { return (page = client->life->browser()) != nullptr; },
                                      10000ms),
                 "no browser"))
        return;
      // (1) The first page after the crash starts the new renderer; the UI thread stays in the
      // crash's call. A round trip after the first page: the reader has read the new
      // renderer's report (sent before the first page's answer) when the page is asked for.
      page->GetMainFrame()->LoadURL("chrome://crash");
      if (!check(crashes(1), "no crash")) return;
      page->GetHost()->EvaluateForTest("1");
      page->GetMainFrame()->LoadURL(framed);
      requests.release();
      check(heard(1), "the frame of the page asked for after the new renderer came did not speak");
      // (2) The page is the navigation that starts the new renderer.
      requests.loadFirstPage = false;
      page->GetMainFrame()->LoadURL("chrome://crash");
      if (!check(crashes(2), "no second crash")) return;
      page->GetMainFrame()->LoadURL(framed);
      check(heard(2), "the frame of the page that started the new renderer did not speak");
    }();
    requests.release();
    cef::cef_post_task(cef::TID_UI, [] { cef::cef_quit_message_loop(); });
  });
  cef::cef_run_message_loop();
  driver.join();
  requests.kept = nullptr;  // the browser holds the client
  client->life->created = nullptr;
  unsetenv("CRASHING_BROWSER_CRASHES");
  unsetenv("CRASHING_BROWSER_CHILDREN");
  EXPECT_EQ("", failure);
  EXPECT_EQ((std::vector<std::string>{"child", "child"}), speak->heard());
  std::vector<std::string> lines = recordLines(record);
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("-- detached")) << l;
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "-- reloaded"));
  cef::cef_shutdown();
}
