// A real browser as the oracle of the video-rectangle search: Chromium, not headless, on a
// virtual screen, shows a page with a key-coloured, bordered element; the window capture finds
// the browser window and captures it, and the finder must find the element where the page's own
// getBoundingClientRect (read over the DevTools protocol on a pipe, no TCP port) says it is,
// plus the window's offset, within a pixel; after the page scrolls and after it is zoomed too.
#include "ChildProcess.h"
#include "VirtualScreen.h"
#include "WaitUntil.h"
#include "json/Element.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "platform/Spawn.h"
#include "platform/WindowSystem.h"
#include "platform/X11Display.h"
#include "server/capture/BrowserWindowCapture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace {

std::string scratch(const std::string& name) {
  const char* root = std::getenv("TEST_TMPDIR");
  return std::string(root ? root : "/tmp") + "/" + name;
}

// Chromium with its DevTools protocol on descriptors 3 (commands) and 4 (answers and
// events), each message a JSON text ended by a NUL byte.
class DevToolsBrowser {
 public:
  ~DevToolsBrowser() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      sp::waitForChild(pid_, 10000);
    }
    for (int fd : {toBrowser_, fromBrowser_})
      if (fd >= 0) close(fd);
  }

  bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int commands[2], answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) return false;
    sp::SpawnRequest request;
    request.program = "/usr/bin/chromium";
    request.arguments = arguments;
    request.extraEnvironment = environment;
    request.handOver = {{commands[0], 3}, {answers[1], 4}};
    int error = sp::spawnProcess(request, pid_);
    close(commands[0]);
    close(answers[1]);
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    return error == 0;
  }

  // Sends a command and waits for its answer's result (null on an error or a hang).
  json::Element call(const std::string& method, json::Object params = json::Object(),
                     const std::string& session = std::string()) {
    json::Object message;
    int id = ++nextId_;
    message.insert("id", id);
    message.insert("method", method);
    message.insert("params", std::move(params));
    if (!session.empty()) message.insert("sessionId", session);
    std::string text = json::write(message);
    text.push_back('\0');
    if (write(toBrowser_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    for (;;) {
      size_t end;
      while ((end = pending_.find('\0')) != std::string::npos) {
        std::string one = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        json::Element answer = json::read(one);
        const json::Object& object = answer.asObject();
        const json::Element* answered = object.find("id");
        if (answered && answered->isNumber() && static_cast<int>(answered->asNumber()) == id) {
          const json::Element* result = object.find("result");
          return result ? *result : json::Element();
        }
      }
      pollfd entry{fromBrowser_, POLLIN, 0};
      if (poll(&entry, 1, 30000) <= 0) return {};  // a hang guard
      char buffer[65536];
      ssize_t got = read(fromBrowser_, buffer, sizeof buffer);
      if (got <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  // The value of a script that gives a JSON text, read.
  json::Element evaluate(const std::string& session, const std::string& expression) {
    json::Object params;
    params.insert("expression", expression);
    params.insert("returnByValue", true);
    json::Element result = call("Runtime.evaluate", std::move(params), session);
    if (!result.isObject()) return {};
    const json::Element* outer = result.asObject().find("result");
    const json::Element* value = outer ? outer->asObject().find("value") : nullptr;
    if (!value || !value->isString()) return {};
    return json::read(value->asString());
  }

 private:
  pid_t pid_ = 0;
  int toBrowser_ = -1, fromBrowser_ = -1;
  int nextId_ = 0;
  std::string pending_;
};

constexpr const char* kPage = R"(<!doctype html><html><head><title>Oracle page</title><style>
body { margin: 0; background: #303030; height: 3000px; }
#video { position: absolute; left: 60px; top: 250px; width: 160px; height: 90px;
         background: #10eb20; border: 1px solid #eb1080; }
</style></head><body><div id="video"></div></body></html>)";

// Where the page says the element is, in window pixels: its border box times the page's zoom,
// plus the viewport's place in the window. The finder's rectangle is the key fill and the one
// pixel of border next to it; the element's border is one pixel wide, and the zoom the test
// sets is 200 %, so that no edge falls between two pixels (a pixel the browser blends from
// two colours is neither key colour).
struct PageRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

}  // namespace

TEST(ChromiumOracle, TheFinderFindsTheElementWhereThePageSaysItIs) {
  x11test::VirtualScreen screen(1024, 768);
  ASSERT_TRUE(screen.started()) << screen.failure();
  std::string page = scratch("oracle.html");
  FILE* file = std::fopen(page.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fputs(kPage, file);
  std::fclose(file);

  std::vector<std::string> arguments = {
      "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
      "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--force-color-profile=srgb", "--hide-scrollbars", "--kiosk",
      "--window-position=40,30", "--window-size=800,600", "--user-data-dir=" + scratch("profile"),
      "file://" + page};
  if (geteuid() == 0) arguments.insert(arguments.begin(), "--no-sandbox");
  DevToolsBrowser browser;
  ASSERT_TRUE(browser.start(arguments, {screen.environmentEntry()}));

  // The page's target and a session on it.
  std::string session;
  ASSERT_TRUE(testclock::waitUntil([&] {
    json::Element targets = browser.call("Target.getTargets");
    if (!targets.isObject()) return false;
    for (const json::Element& info : targets.asObject().at("targetInfos").asArray()) {
      const json::Object& target = info.asObject();
      if (target.at("type").asString() != "page") continue;
      json::Object params;
      params.insert("targetId", target.at("targetId").asString());
      params.insert("flatten", true);
      json::Element attached = browser.call("Target.attachToTarget", std::move(params));
      if (attached.isObject()) session = attached.asObject().at("sessionId").asString();
      return !session.empty();
    }
    return false;
  }, std::chrono::milliseconds(60000), std::chrono::milliseconds(200)));
  ASSERT_TRUE(testclock::waitUntil([&] {
    json::Element ready = browser.evaluate(session, "JSON.stringify(document.readyState)");
    return ready.isString() && ready.asString() == "complete";
  }, std::chrono::milliseconds(60000), std::chrono::milliseconds(100)));

  auto pageSays = [&] {
    json::Element v = browser.evaluate(session,
        "(() => { const r = document.getElementById('video').getBoundingClientRect();"
        " return JSON.stringify([r.left, r.top, r.right, r.bottom, devicePixelRatio,"
        " outerWidth - innerWidth * devicePixelRatio, outerHeight - innerHeight * devicePixelRatio]); })()");
    PageRect rect;
    if (!v.isArray()) return rect;
    const json::Array& a = v.asArray();
    double zoom = a.at(4).asNumber();
    // In kiosk mode the viewport fills the window: what the window has beyond it is 0.
    double dx = std::max(0.0, a.at(5).asNumber()), dy = std::max(0.0, a.at(6).asNumber());
    rect = {a.at(0).asNumber() * zoom + dx, a.at(1).asNumber() * zoom + dy,
            a.at(2).asNumber() * zoom + dx, a.at(3).asNumber() * zoom + dy};
    return rect;
  };

  std::shared_ptr<sp::WindowSystem> windows = sp::makeX11WindowSystem(screen.display());
  ASSERT_NE(nullptr, windows);
  auto owner = std::shared_ptr<CaptureListener>();
  auto capture = createWindowCapture(owner, {{"Chromium", "Oracle page"}}, windows);
  ASSERT_TRUE(testclock::waitUntil([&] {
    capture->findTarget();
    return capture->target() != 0;
  }, std::chrono::milliseconds(30000), std::chrono::milliseconds(100)));
  sp::WindowRect windowRect;
  ASSERT_TRUE(windows->windowRect(capture->target(), windowRect));

  KeyColor fill, border;
  fill.set(0x10, 0xEB, 0x20, 1);
  border.set(0xEB, 0x10, 0x80, 1);
  // Captures until the finder sees the element where the page says it is (the browser paints
  // after it answers); the last found rectangle when it never does.
  auto agrees = [&](const PageRect& expected, Rect& found) {
    return testclock::waitUntil([&] {
      std::shared_ptr<Pictar::CaptureResult> frame = capture->captureWindow(capture->target(), kCaptureScreen);
      if (!frame) return false;
      std::vector<uint32_t> pixels(frame->getPixels(),
                                   frame->getPixels() + frame->getRowPixels() * frame->getHeight());
      VideoRectFinder finder(fill, border);
      if (!finder.find(pixels.data(), frame->getWidth(), frame->getHeight(), frame->getRowPixels(),
                       nullptr, false))
        return false;
      found = (*finder.candidates())[0].first;
      // The finder's rectangles are inclusive: the last column and row.
      return std::fabs(found.left - expected.left) <= 1 && std::fabs(found.top - expected.top) <= 1 &&
             std::fabs(found.right + 1 - expected.right) <= 1 &&
             std::fabs(found.bottom + 1 - expected.bottom) <= 1;
    }, std::chrono::milliseconds(20000), std::chrono::milliseconds(100));
  };

  Rect found;
  PageRect expected = pageSays();
  EXPECT_EQ(40, windowRect.left) << "the window where it was asked to be";
  EXPECT_EQ(30, windowRect.top);
  EXPECT_EQ(60, expected.left) << "the element's place in the window";
  EXPECT_TRUE(agrees(expected, found)) << "found " << found.left << "," << found.top << ","
                                       << found.right << "," << found.bottom;

  // Scrolled down by 100 CSS pixels.
  browser.evaluate(session, "(() => { scrollTo(0, 100); return JSON.stringify(scrollY); })()");
  expected = pageSays();
  EXPECT_NEAR(150, expected.top, 1);
  EXPECT_TRUE(agrees(expected, found)) << "found " << found.left << "," << found.top << ","
                                       << found.right << "," << found.bottom;

  // Zoomed in to 200 % (the browser's zoom: Ctrl and + five times, 110, 125, 150, 175, 200 %,
  // through XTest to the focused window).
  {
    auto keys = sp::X11Display::open(screen.display());
    ASSERT_NE(nullptr, keys);
    XSetInputFocus(keys->get(), capture->target(), RevertToParent, CurrentTime);
    KeyCode control = XKeysymToKeycode(keys->get(), XK_Control_L);
    KeyCode plus = XKeysymToKeycode(keys->get(), XK_equal);
    for (int step = 0; step < 5; ++step) {
      XTestFakeKeyEvent(keys->get(), control, True, CurrentTime);
      XTestFakeKeyEvent(keys->get(), plus, True, CurrentTime);
      XTestFakeKeyEvent(keys->get(), plus, False, CurrentTime);
      XTestFakeKeyEvent(keys->get(), control, False, CurrentTime);
      XSync(keys->get(), False);
    }
  }
  ASSERT_TRUE(testclock::waitUntil([&] {
    json::Element ratio = browser.evaluate(session, "JSON.stringify(devicePixelRatio)");
    return ratio.isNumber() && ratio.asNumber() > 1.99;
  }, std::chrono::milliseconds(20000), std::chrono::milliseconds(100))) << "the page was not zoomed";
  expected = pageSays();
  EXPECT_TRUE(agrees(expected, found)) << "found " << found.left << "," << found.top << ","
                                       << found.right << "," << found.bottom << " expected "
                                       << expected.left << "," << expected.top << ","
                                       << expected.right << "," << expected.bottom;
}
