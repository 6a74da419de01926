#include "platform/OwnWindow.h"

#include "VirtualScreen.h"
#include "WaitUntil.h"
#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace sp = sentrava::platform;

namespace {

struct Recorder {
  std::vector<sp::WindowEvent> events;
  sp::OwnWindow::Procedure procedure() {
    return [this](sp::OwnWindow&, const sp::WindowEvent& e) {
      events.push_back(e);
      return int64_t{0};
    };
  }
  int count(uint32_t message) const {
    int n = 0;
    for (const auto& e : events) n += e.message == message;
    return n;
  }
  const sp::WindowEvent* last(uint32_t message) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->message == message) return &*it;
    return nullptr;
  }
};

sp::OwnWindowOptions memoryOptions(int x, int y, int w, int h) {
  sp::OwnWindowOptions options;
  options.className = "TEST-OWN";
  options.rect = sp::WindowRect{x, y, x + w, y + h};
  options.inMemory = true;
  return options;
}

}  // namespace

TEST(MemoryWindow, KeepsGeometryStackingFocusAndPictureAndTellsItsProcedure) {
  Recorder a, b;
  auto first = sp::OwnWindow::create(memoryOptions(100, 100, 1300, 700), a.procedure());
  auto second = sp::OwnWindow::create(memoryOptions(0, 0, 10, 10), b.procedure());
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->onDisplay());
  EXPECT_GE(first->handle(), sp::kFirstMemoryWindow);
  EXPECT_NE(first->handle(), second->handle());
  EXPECT_EQ(first.get(), sp::findOwnWindow(first->handle()));
  EXPECT_EQ(1, a.count(sp::wm::kCreate));
  EXPECT_EQ((sp::WindowRect{100, 100, 1400, 800}), first->bounds());
  EXPECT_EQ((sp::WindowRect{0, 0, 1300, 700}), first->clientRect());

  EXPECT_TRUE(first->setPosition(sp::kInsertTop, 10, 20, 100, 200, sp::swp::kNoActivate));
  EXPECT_EQ((sp::WindowRect{10, 20, 110, 220}), first->bounds());
  EXPECT_EQ(1, a.count(sp::wm::kMove));
  ASSERT_NE(nullptr, a.last(sp::wm::kSize));
  EXPECT_EQ(100, sp::pointX(a.last(sp::wm::kSize)->lParam));
  EXPECT_EQ(200, sp::pointY(a.last(sp::wm::kSize)->lParam));
  EXPECT_FALSE(first->setPosition(0x1234, 0, 0, 0, 0, sp::swp::kNoMove | sp::swp::kNoSize));
  EXPECT_TRUE(first->setPosition(sp::kInsertTopmost, 0, 0, 0, 0, sp::swp::kNoMove | sp::swp::kNoSize));
  EXPECT_TRUE(first->isTopmost());

  EXPECT_FALSE(first->isVisible());
  EXPECT_FALSE(first->bringToFront());  // a hidden window takes no focus
  EXPECT_TRUE(first->show(false));
  EXPECT_FALSE(first->isForeground());
  EXPECT_TRUE(first->bringToFront());
  EXPECT_EQ(1, a.count(sp::wm::kSetFocus));
  EXPECT_TRUE(second->show(true));
  EXPECT_TRUE(second->isForeground());
  EXPECT_FALSE(first->isForeground());
  EXPECT_FALSE(first->syntheticClick(1, 1, 0, 0));  // no display, no click

  std::vector<uint32_t> pixels(30 * 20, 0x80402010u);
  EXPECT_TRUE(first->present(sp::ConstPixelView(pixels.data(), 30, 20, 30), nullptr));
  EXPECT_EQ((sp::WindowRect{10, 20, 40, 40}), first->bounds());  // takes the picture's size
  sp::Point to{5, 6};
  EXPECT_TRUE(first->present(sp::ConstPixelView(pixels.data(), 30, 20, 30), &to));
  EXPECT_EQ((sp::WindowRect{5, 6, 35, 26}), first->bounds());
  EXPECT_EQ(2, first->presentedCount());
  EXPECT_EQ(30, first->picture().width);
  EXPECT_EQ(0x80402010u, first->picture().pixels[599]);

  first->setCapture();
  EXPECT_TRUE(first->hasCapture());
  first->releaseCapture();
  EXPECT_FALSE(first->hasCapture());
  EXPECT_EQ(1, a.count(sp::wm::kCaptureChanged));

  EXPECT_EQ(0, first->inject(sp::WindowEvent{sp::wm::kLButtonDown, sp::mk::kLButton,
                                             sp::packPoint(-3, 7), 5}));
  ASSERT_NE(nullptr, a.last(sp::wm::kLButtonDown));
  EXPECT_EQ(-3, sp::pointX(a.last(sp::wm::kLButtonDown)->lParam));
  EXPECT_EQ(7, sp::pointY(a.last(sp::wm::kLButtonDown)->lParam));

  sp::WindowHandle handle = first->handle();
  first.reset();
  EXPECT_EQ(1, a.count(sp::wm::kDestroy));
  EXPECT_EQ(nullptr, sp::findOwnWindow(handle));
}

TEST(WindowEvents, PointsAndWheelDeltasPackAsTheMessagesDo) {
  EXPECT_EQ(0x00C80064, sp::packPoint(100, 200));
  EXPECT_EQ(-1, sp::pointX(sp::packPoint(-1, 5)));
  EXPECT_EQ(-32768, sp::pointY(sp::packPoint(0, -32768)));
  EXPECT_EQ(-120, sp::wheelDelta(sp::packWheel(-120, sp::mk::kShift)));
  EXPECT_EQ(sp::mk::kShift, sp::packWheel(-120, sp::mk::kShift) & 0xFFFF);
}

// On a virtual screen: an ARGB window shows the premultiplied words it is given, and XTest
// input arrives as window messages (the engine's own click marked, a real one not).
TEST(X11OwnWindow, ShowsItsPictureAndTranslatesInput) {
  x11test::VirtualScreen screen(640, 480);
  ASSERT_TRUE(screen.started()) << screen.failure();
  setenv("DISPLAY", screen.display().c_str(), 1);
  Recorder events;
  sp::OwnWindowOptions options;
  options.className = "TEST-OWN";
  options.rect = sp::WindowRect{50, 60, 250, 160};
  auto window = sp::OwnWindow::create(options, events.procedure());
  unsetenv("DISPLAY");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->onDisplay());
  EXPECT_LT(window->handle(), sp::kFirstMemoryWindow);
  EXPECT_TRUE(window->show(true));

  std::vector<uint32_t> pixels(200 * 100, 0u);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) pixels[y * 200 + x] = 0xFFFF0000u;  // opaque red block
  pixels[99 * 200 + 199] = 0x80400000u;                               // half-covered red
  ASSERT_TRUE(window->present(sp::ConstPixelView(pixels.data(), 200, 100, 200), nullptr));

  auto probe = sp::X11Display::open(screen.display());
  ASSERT_TRUE(probe);
  XImage* image = XGetImage(probe->get(), window->handle(), 0, 0, 200, 100, AllPlanes, ZPixmap);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(0xFFFF0000u, static_cast<uint32_t>(XGetPixel(image, 10, 10)));
  EXPECT_EQ(0u, static_cast<uint32_t>(XGetPixel(image, 150, 10)));
  EXPECT_EQ(0x80400000u, static_cast<uint32_t>(XGetPixel(image, 199, 99)));
  XDestroyImage(image);

  // The window's messages are taken on the test's thread, between looks at the condition.
  auto pump = [&](auto done) {
    return testclock::waitUntil([&] {
      window->processPending();
      return done();
    });
  };
  // A click of another client at (60, 70) of the screen: (10, 10) in the window.
  Display* d = probe->get();
  XTestFakeMotionEvent(d, -1, 60, 70, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(pump([&] { return events.count(sp::wm::kLButtonUp) == 1; }));
  const sp::WindowEvent* down = events.last(sp::wm::kLButtonDown);
  ASSERT_NE(nullptr, down);
  EXPECT_EQ(10, sp::pointX(down->lParam));
  EXPECT_EQ(10, sp::pointY(down->lParam));
  EXPECT_EQ(0u, down->extraInfo);

  // The window's own click comes marked.
  ASSERT_TRUE(window->syntheticClick(150, 110, 5, 5));
  ASSERT_TRUE(pump([&] { return events.count(sp::wm::kLButtonUp) == 2; }));
  EXPECT_EQ(sp::kSyntheticClickMark, events.last(sp::wm::kLButtonDown)->extraInfo);
  EXPECT_EQ(sp::kSyntheticClickMark, events.last(sp::wm::kLButtonUp)->extraInfo);
  EXPECT_EQ(100, sp::pointX(events.last(sp::wm::kLButtonDown)->lParam));

  // A key: "a" gives a key-down of 'A' and the character 'a'.
  ASSERT_TRUE(window->bringToFront());
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_a), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_a), False, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(pump([&] { return events.count(sp::wm::kKeyUp) == 1; }));
  EXPECT_EQ(uint64_t{'A'}, events.last(sp::wm::kKeyDown)->wParam);
  ASSERT_NE(nullptr, events.last(sp::wm::kChar));
  EXPECT_EQ(uint64_t{'a'}, events.last(sp::wm::kChar)->wParam);

  // A placement tells the move and the size at once, as the system's does; the server's
  // ConfigureNotify then tells nothing more.
  const int moves = events.count(sp::wm::kMove), sizes = events.count(sp::wm::kSize);
  EXPECT_TRUE(window->setPosition(sp::kInsertTop, 10, 20, 100, 200, sp::swp::kNoActivate));
  EXPECT_EQ((sp::WindowRect{10, 20, 110, 220}), window->bounds());
  EXPECT_EQ(moves + 1, events.count(sp::wm::kMove));
  ASSERT_EQ(sizes + 1, events.count(sp::wm::kSize));
  EXPECT_EQ(100, sp::pointX(events.last(sp::wm::kSize)->lParam));
  EXPECT_EQ(10, sp::pointX(events.last(sp::wm::kMove)->lParam));
  XSync(d, False);
  window->processPending();
  EXPECT_EQ(moves + 1, events.count(sp::wm::kMove));
  EXPECT_EQ(sizes + 1, events.count(sp::wm::kSize));
  window.reset();
  EXPECT_EQ(1, events.count(sp::wm::kDestroy));
}

namespace {

// The root's children, bottom first.
std::vector<::Window> stackingOf(Display* d) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

int mapState(Display* d, ::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(d, window, &attributes) ? attributes.map_state : -1;
}

}  // namespace

// As SW_SHOWNOACTIVATE: a window shown without activation appears where the stacking order
// has it (below a window of another program stacked over it while hidden); an activating show
// raises it. The window maps through its own connection: the test waits for the map (a hang
// guard only), which the server takes after any restack sent before it.
TEST(X11OwnWindow, AShowWithoutActivationKeepsTheStackingPlaceAndAnActivatingOneRaises) {
  x11test::VirtualScreen screen(320, 240);
  ASSERT_TRUE(screen.started()) << screen.failure();
  setenv("DISPLAY", screen.display().c_str(), 1);
  Recorder events;
  sp::OwnWindowOptions options;
  options.className = "TEST-OWN";
  options.rect = sp::WindowRect{10, 10, 110, 110};
  auto window = sp::OwnWindow::create(options, events.procedure());
  unsetenv("DISPLAY");
  ASSERT_TRUE(window && window->onDisplay());
  auto probe = sp::X11Display::open(screen.display());
  ASSERT_TRUE(probe);
  Display* d = probe->get();
  const ::Window own = window->handle();
  const ::Window other = XCreateSimpleWindow(d, probe->root(), 0, 0, 200, 200, 0, 0, 0x808080);
  XMapRaised(d, other);
  XSync(d, False);
  ASSERT_EQ(other, stackingOf(d).back());

  ASSERT_TRUE(window->show(false));
  ASSERT_TRUE(testclock::waitUntil([&] { return mapState(d, own) == IsViewable; }));
  std::vector<::Window> order = stackingOf(d);
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ(own, order[0]) << "shown below the other window";
  EXPECT_EQ(other, order[1]);

  ASSERT_TRUE(window->hide());
  ASSERT_TRUE(testclock::waitUntil([&] { return mapState(d, own) == IsUnmapped; }));
  EXPECT_TRUE(window->show(true));  // raises and takes the focus (synchronously)
  EXPECT_EQ(own, stackingOf(d).back());
  EXPECT_TRUE(window->isForeground());
}
