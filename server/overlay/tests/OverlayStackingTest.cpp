// The overlay's window chain on an X screen of the test's own with no window manager: after
// each placement the engine's window lies above the popup above the overlay window (asked of
// XQueryTree), the overlay's shape is the placement's region (XShapeGetRectangles), and a
// foreign window mapped over a detached chain is put back below it by the next watcher pass.
// The window thread and the watcher are driven by hand. (Built outside the unity batches:
// Xlib's macros would reach the other tests.)

#include "OverlayFakes.h"

#include "VirtualScreen.h"
#include "WaitUntil.h"
#include "platform/X11Display.h"

#define Region XlibRegion
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Region

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace overlaytest;

struct Screen {
  Screen() {
    if (!screen.started()) return;
    setenv("DISPLAY", screen.display().c_str(), 1);
    display = sp::X11Display::open(screen.display());
  }
  ~Screen() { unsetenv("DISPLAY"); }

  // A mapped top-level window of another program.
  sp::X11Window foreign(int x, int y, int width, int height) {
    Display* d = display->get();
    ::Window w = XCreateSimpleWindow(d, display->root(), x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, 0, 0x808080);
    XMapRaised(d, w);
    XSync(d, False);
    return static_cast<sp::X11Window>(w);
  }
  // IsUnmapped, IsUnviewable or IsViewable; -1 for a window the server does not know.
  int mapState(sp::X11Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display->get(), window, &attributes)) return -1;
    return attributes.map_state;
  }
  // The root's children, bottom first.
  std::vector<sp::X11Window> stacking() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<sp::X11Window> out;
    XSync(display->get(), False);
    if (XQueryTree(display->get(), display->root(), &root, &parent, &children, &count)) {
      out.assign(children, children + count);
      XFree(children);
    }
    return out;
  }
  // Whether the windows lie in this order from the top down, each right below the one before.
  ::testing::AssertionResult directlyBelowEachOther(std::vector<sp::X11Window> topDown) {
    std::vector<sp::X11Window> order = stacking();
    auto at = std::find(order.begin(), order.end(), topDown.front());
    for (size_t i = 1; i < topDown.size(); ++i) {
      if (at == order.begin() || *(at - 1) != topDown[i])
        return ::testing::AssertionFailure() << "window " << i << " is not right below " << i - 1;
      --at;
    }
    return ::testing::AssertionSuccess();
  }

  x11test::VirtualScreen screen{800, 600, 24};
  std::unique_ptr<sp::X11Display> display;
};

// A controller on the screen with a popup partner and a stand-in of the engine's window.
struct Chain {
  explicit Chain(Screen& s, bool topmost = false, bool engineWindow = true) : screen(s) {
    if (engineWindow) companion->window = s.foreign(0, 0, 300, 200);  // the engine's window
    companion->windows = sp::makeX11WindowSystem();
    ro::OverlayControllerOptions o = handDriven(nullptr, companion);
    o.inMemory = false;
    o.windowSystem = [] { return std::shared_ptr<sp::WindowSystem>(sp::makeX11WindowSystem()); };
    overlay = ro::createOverlayController(owner, o);
    sp::OwnWindowOptions popupOptions;
    popupOptions.className = "SentravaCaptionWindow";
    popupOptions.title = "Subtitle window";
    popupOptions.clickThrough = true;
    popup = sp::OwnWindow::create(popupOptions,
                                  [](sp::OwnWindow&, const sp::WindowEvent&) -> int64_t { return 0; });
    popup->show(false);
    overlay->setPartnerWindow(popup->handle());
    overlay->setTopmost(topmost);
    std::vector<ro::WindowHandle> own;
    overlay->ownWindows(own);
    run();
  }
  void run() {
    overlay->windowThread().runPending();
    XSync(screen.display->get(), False);
  }
  std::vector<sp::X11Window> chain() {
    return {companion->window, popup->handle(), overlay->overlayWindow()};
  }

  Screen& screen;
  std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
  std::shared_ptr<FakeCompanion> companion = std::make_shared<FakeCompanion>();
  std::shared_ptr<ro::WinRenderer> overlay;
  std::unique_ptr<sp::OwnWindow> popup;
};

std::shared_ptr<::Placement> placement(Rect rect, std::vector<Rect> region, int32_t after) {
  auto p = std::make_shared<::Placement>();
  p->rectangle = rect;
  p->region = std::make_unique<Region>(region);
  p->insertAfter = after;
  p->visible = 1;
  return p;
}

std::vector<Rect> boundingShape(Display* d, sp::X11Window window) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, window, ShapeBounding, &count, &ordering);
  std::vector<Rect> out;
  for (int i = 0; i < count; ++i)
    out.emplace_back(rects[i].x, rects[i].y, rects[i].x + rects[i].width,
                     rects[i].y + rects[i].height);
  if (rects) XFree(rects);
  return out;
}

TEST(OverlayStacking, EachPlacementPutsTheEngineAboveThePopupAboveTheOverlayAndShapesIt) {
  Screen screen;
  ASSERT_TRUE(screen.screen.started()) << screen.screen.failure();
  ASSERT_TRUE(screen.display);
  Chain c(screen);
  ASSERT_TRUE(c.overlay->window()->onDisplay());
  const sp::X11Window browser = screen.foreign(0, 0, 800, 600);
  const sp::X11Window cover = screen.foreign(500, 400, 200, 150);  // over the video's corner
  c.overlay->setBrowserWindow(browser);
  c.overlay->attach();
  c.run();

  struct Step {
    Rect rect;
    std::vector<Rect> region;
    int32_t after;
  } steps[] = {
      // Below the covering window, cut where it lies.
      {{100, 100, 740, 460}, {{0, 0, 640, 300}, {0, 300, 400, 360}}, int32_t(cover)},
      // Nothing above: at the top.
      {{120, 90, 760, 450}, {{0, 0, 640, 360}}, -1},
      // Smaller and below the cover again.
      {{100, 100, 500, 400}, {{10, 10, 390, 290}}, int32_t(cover)},
  };
  for (const Step& step : steps) {
    c.overlay->setPlacement(placement(step.rect, step.region, step.after));
    c.run();
    std::vector<sp::X11Window> expected = c.chain();
    if (step.after != -1) expected.insert(expected.begin(), cover);
    EXPECT_TRUE(screen.directlyBelowEachOther(expected)) << step.rect.left;
    if (step.after == -1) EXPECT_EQ(c.companion->window, screen.stacking().back());
    EXPECT_EQ(step.region, boundingShape(screen.display->get(), c.overlay->overlayWindow()));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(screen.display->get(), c.overlay->overlayWindow(), &attributes));
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(IsViewable, attributes.map_state);
    EXPECT_EQ(step.rect.left, attributes.x);
    EXPECT_EQ(step.rect.bottom - step.rect.top, attributes.height);
  }
}

// Showing a window keeps its place in the stacking order: a chain hidden by an invisible
// placement and shown again by the same placement as before (nothing to move, so nothing is
// restacked) still lies right below the window that covers the video, the popup too, which
// the service hides and shows with the overlay window.
TEST(OverlayStacking, AChainShownAgainBelowACoveringWindowStaysBelowIt) {
  Screen screen;
  ASSERT_TRUE(screen.screen.started()) << screen.screen.failure();
  Chain c(screen);
  const sp::X11Window browser = screen.foreign(0, 0, 800, 600);
  const sp::X11Window cover = screen.foreign(500, 400, 200, 150);
  c.overlay->setBrowserWindow(browser);
  c.overlay->attach();
  c.run();
  const Rect rect{100, 100, 740, 460};
  const std::vector<Rect> region{{0, 0, 640, 300}, {0, 300, 400, 360}};
  std::vector<sp::X11Window> expected = c.chain();
  expected.insert(expected.begin(), cover);
  c.overlay->setPlacement(placement(rect, region, int32_t(cover)));
  c.run();
  ASSERT_TRUE(screen.directlyBelowEachOther(expected)) << "first placement";

  auto hidden = placement(rect, region, int32_t(cover));
  hidden->visible = 0;
  c.overlay->setPlacement(hidden);
  c.run();
  c.popup->hide();
  // The own windows map and unmap through connections of their own: the server may take the
  // test's requests first (a hang guard only).
  ASSERT_TRUE(testclock::waitUntil([&] {
    return screen.mapState(c.overlay->overlayWindow()) == IsUnmapped &&
           screen.mapState(c.popup->handle()) == IsUnmapped;
  }));

  c.overlay->setPlacement(placement(rect, region, int32_t(cover)));
  c.run();
  c.popup->show(false);
  ASSERT_TRUE(testclock::waitUntil([&] {
    return screen.mapState(c.overlay->overlayWindow()) == IsViewable &&
           screen.mapState(c.popup->handle()) == IsViewable;
  }));
  EXPECT_TRUE(screen.directlyBelowEachOther(expected));
  EXPECT_EQ(cover, screen.stacking().back()) << "the covering window stays on top";
}

TEST(OverlayStacking, AForeignWindowOverADetachedChainIsPutBelowItByTheNextWatcherPass) {
  Screen screen;
  ASSERT_TRUE(screen.screen.started()) << screen.screen.failure();
  Chain c(screen, true);
  c.overlay->detach();
  c.run();
  // The engine keeps its window on top, as the system has it (other programs read the state).
  Display* d = screen.display->get();
  Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(d, c.companion->window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(d, c.overlay->overlayWindow(), &attributes));
  EXPECT_FALSE(attributes.override_redirect);  // a managed top-level window when detached
  // The first passes bring the chain together; then it holds and nothing is restacked.
  for (int pass = 0; pass < 3; ++pass) {
    c.overlay->watchPass();
    c.run();
  }
  ASSERT_TRUE(screen.directlyBelowEachOther(c.chain()));
  EXPECT_EQ(c.companion->window, screen.stacking().back());
  c.overlay->watchPass();
  EXPECT_EQ(0u, c.overlay->windowThread().runPending()) << "an intact chain is left alone";

  // A window mapped over the chain: one pass (10 ms) and the chain is on top again.
  const sp::X11Window intruder = screen.foreign(150, 250, 400, 200);
  ASSERT_EQ(intruder, screen.stacking().back());
  c.overlay->watchPass();
  c.run();
  EXPECT_TRUE(screen.directlyBelowEachOther(c.chain()));
  EXPECT_EQ(c.companion->window, screen.stacking().back());

  // Without the topmost option the chain goes right below a window that comes between.
  c.overlay->setTopmost(false);
  XWindowChanges changes{};
  changes.sibling = c.popup->handle();
  changes.stack_mode = Below;
  XConfigureWindow(d, intruder, CWSibling | CWStackMode, &changes);  // between popup and overlay
  XSync(d, False);
  c.overlay->watchPass();
  c.run();
  std::vector<sp::X11Window> expected = c.chain();
  expected.insert(expected.begin(), intruder);
  EXPECT_TRUE(screen.directlyBelowEachOther(expected));
}

// Before the engine has started the popup is the chain's top: once restacked it is kept on top
// and says so in X, so the watcher's next passes find the chain in place and post nothing (a
// chain that was never found in place was restacked on every 10 ms pass).
TEST(OverlayStacking, ADetachedChainWithoutAnEngineWindowIsRestackedOnceAndThenLeftAlone) {
  Screen screen;
  ASSERT_TRUE(screen.screen.started()) << screen.screen.failure();
  Chain c(screen, false, false);
  c.overlay->detach();
  c.run();
  c.overlay->watchPass();
  c.run();
  auto windows = sp::makeX11WindowSystem(screen.screen.display());
  EXPECT_TRUE(windows->isTopmost(c.popup->handle()));
  EXPECT_TRUE(screen.directlyBelowEachOther({c.popup->handle(), c.overlay->overlayWindow()}));
  EXPECT_EQ(c.popup->handle(), screen.stacking().back());
  for (int pass = 0; pass < 5; ++pass) {
    c.overlay->watchPass();
    EXPECT_EQ(0u, c.overlay->windowThread().runPending()) << "pass " << pass;
  }
}

// Once the chain is found in place, passes read nothing of X until a window changes: a foreign
// window that is moved over the chain, without being restacked, is still seen by the next pass.
TEST(OverlayStacking, AnIdleWatcherReadsNothingUntilAWindowChanges) {
  Screen screen;
  ASSERT_TRUE(screen.screen.started()) << screen.screen.failure();
  Chain c(screen, false);
  Display* d = screen.display->get();
  const sp::X11Window other = screen.foreign(600, 450, 100, 100);  // above, away from the chain
  c.overlay->detach();
  c.run();
  for (int pass = 0; pass < 3; ++pass) {
    c.overlay->watchPass();
    c.run();
  }
  ASSERT_TRUE(screen.directlyBelowEachOther(c.chain()));
  const int reads = c.overlay->stackReads();
  for (int pass = 0; pass < 5; ++pass) c.overlay->watchPass();
  EXPECT_EQ(reads, c.overlay->stackReads()) << "nothing changed, nothing read";
  EXPECT_EQ(0u, c.overlay->windowThread().runPending());

  XMoveWindow(d, other, 150, 250);  // now over the overlay window
  XRaiseWindow(d, other);
  XSync(d, False);
  c.overlay->watchPass();
  EXPECT_EQ(reads + 1, c.overlay->stackReads());
  c.run();
  std::vector<sp::X11Window> expected = c.chain();
  expected.insert(expected.begin(), other);
  EXPECT_TRUE(screen.directlyBelowEachOther(expected));

  // The chain's own state counts too: the topmost option brings a pass at once.
  c.overlay->watchPass();
  c.run();
  const int settled = c.overlay->stackReads();
  c.overlay->setTopmost(true);
  c.overlay->watchPass();
  EXPECT_EQ(settled + 1, c.overlay->stackReads());
}

TEST(OverlayStacking, TheTopmostOverlayWindowSaysSoInX) {
  Screen screen;
  ASSERT_TRUE(screen.screen.started()) << screen.screen.failure();
  Chain c(screen, true);
  c.overlay->detach();
  c.run();
  auto windows = sp::makeX11WindowSystem(screen.screen.display());
  EXPECT_TRUE(windows->isTopmost(c.overlay->overlayWindow()));
  c.overlay->setTopmost(false);
  c.overlay->applyWindowOptions();
  c.run();
  EXPECT_FALSE(windows->isTopmost(c.overlay->overlayWindow()));
  // The popup partner is click-through: its input shape is empty.
  int count = -1, ordering = 0;
  XRectangle* input =
      XShapeGetRectangles(screen.display->get(), c.popup->handle(), ShapeInput, &count, &ordering);
  EXPECT_EQ(0, count);
  if (input) XFree(input);
}

}  // namespace
