// The browser window capture over X11 on a virtual screen, with this test as the X client that
// makes the browser's, our own and foreign windows; the print rule over the in-memory window
// system, which counts the reads of each kind.
#include "FixtureWindows.h"
#include "VirtualScreen.h"
#include "WaitUntil.h"
#include "platform/FakeWindowSystem.h"
#include "server/capture/BrowserWindowCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace sp = sentrava::platform;

namespace {

class Owner : public CaptureListener {
 public:
  void prepareCapture() override {}
  void prepareConfirm() override {}
  void placementChanged(std::shared_ptr<Placement> placement) override {
    std::lock_guard lock(mutex);
    ++placements;
    if (placement) last = placement->rectangle, lastVisible = placement->visible;
  }
  void targetWindowFound(sp::WindowHandle window) override { found = window; }
  std::mutex mutex;
  int placements = 0;
  Rect last;
  int lastVisible = -1;
  std::atomic<sp::WindowHandle> found{0};
};

constexpr uint32_t kPageFill = 0x10EB20, kPageBorder = 0xEB1080;

CaptureSettings keySettings() {
  CaptureSettings settings;
  settings.enabled = true;
  settings.key1[0] = 0x10, settings.key1[1] = 0xEB, settings.key1[2] = 0x20;
  settings.key2[0] = 0xEB, settings.key2[1] = 0x10, settings.key2[2] = 0x80;
  return settings;
}

class WindowCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.started()) << screen_.failure();
    display_ = sp::X11Display::open(screen_.display());
    ASSERT_NE(nullptr, display_);
    windows_ = sp::makeX11WindowSystem(screen_.display());
    ASSERT_NE(nullptr, windows_);
  }
  std::shared_ptr<BrowserWindowCapture> capture(std::list<WindowSearchEntry> entries) {
    return createWindowCapture(owner_, std::move(entries), windows_);
  }
  sp::WindowHandle window(int x, int y, int w, int h, const std::string& title,
                          const std::string& className, sp::WindowHandle parent = 0,
                          x11test::Pattern pattern = x11test::solidPattern(0x404040)) {
    return x11test::makeFixtureWindow(*display_, x, y, w, h, pattern, {title, className, true, parent});
  }
  void setTitle(sp::WindowHandle w, const std::string& title) {
    XStoreName(display_->get(), w, title.c_str());
    XChangeProperty(display_->get(), w, XInternAtom(display_->get(), "_NET_WM_NAME", False),
                    XInternAtom(display_->get(), "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(display_->get(), False);
  }

  x11test::VirtualScreen screen_{640, 480};
  std::unique_ptr<sp::X11Display> display_;
  std::shared_ptr<sp::WindowSystem> windows_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
};

}  // namespace

TEST_F(WindowCaptureTest, SearchesWithOneAndThreeEntriesAndTheClassChain) {
  sp::WindowHandle browser = window(0, 0, 300, 200, "Evening news - Chromium", "Chromium");
  sp::WindowHandle widget = window(0, 0, 300, 200, "", "Chrome_WidgetWin_0", browser);
  sp::WindowHandle render = window(0, 0, 300, 200, "", "Chrome_RenderWidgetHostHWND", widget);
  sp::WindowHandle firefox = window(310, 0, 300, 200, "Evening news - Firefox", "Firefox");
  sp::WindowHandle popup = window(0, 210, 100, 50, "Evening news - Chromium", "Chromium");
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display_->get(), popup, CWOverrideRedirect, &attributes);
  XSync(display_->get(), False);

  auto one = capture({{"Chromium", "Evening"}});
  one->findTarget();
  EXPECT_EQ(browser, one->target()) << "the popup above it has no caption";
  EXPECT_EQ(0u, one->childWindow()) << "one entry looks for no child";
  EXPECT_EQ("Evening", one->matchedTitle());
  EXPECT_EQ(browser, owner_->found.load());

  auto three = capture({{"Chromium", "Evening"}, {"Chrome_WidgetWin_0", ""},
                        {"Chrome_RenderWidgetHostHWND", ""}});
  three->findTarget();
  EXPECT_EQ(browser, three->target());
  EXPECT_EQ(render, three->childWindow()) << "a chain of children below the browser window";

  auto second = capture({{"Opera", "Evening"}, {"Firefox", "news"}});
  second->findTarget();
  EXPECT_EQ(firefox, second->target()) << "the first entry that yields a window";
  EXPECT_EQ(firefox, second->childWindow()) << "no entry after the matching one";
  EXPECT_EQ("news", second->matchedTitle());

  auto none = capture({{"Chromium", "Morning"}});
  none->findTarget();
  EXPECT_EQ(0u, none->target());
  EXPECT_EQ(0u, owner_->found.load()) << "the owner is told of a search that found nothing too";
}

TEST_F(WindowCaptureTest, VisibilityMinimisedStateAndTheTitle) {
  sp::WindowHandle browser = window(20, 30, 300, 200, "Evening news - Chromium", "Chromium");
  auto c = capture({{"Chromium", "Evening"}});
  c->findTarget();
  c->newPlacement();
  bool exists = false, visible = false, matches = false;
  Rect rect;
  EXPECT_TRUE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_TRUE(exists && visible && matches);
  EXPECT_EQ(Rect(20, 30, 320, 230), rect);

  XUnmapWindow(display_->get(), browser);
  XSync(display_->get(), False);
  EXPECT_FALSE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(visible);

  long iconic[2] = {3, 0};
  Atom wmState = XInternAtom(display_->get(), "WM_STATE", False);
  XChangeProperty(display_->get(), browser, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(iconic), 2);
  XSync(display_->get(), False);
  EXPECT_FALSE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_FALSE(visible) << "minimised";
  EXPECT_EQ(nullptr, c->captureWindow(browser, kCaptureScreen)) << "a minimised window is not captured";

  XDeleteProperty(display_->get(), browser, wmState);
  XMapWindow(display_->get(), browser);
  setTitle(browser, "New Tab - Chromium");
  EXPECT_FALSE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_TRUE(visible);
  EXPECT_FALSE(matches) << "the page's title has gone";

  XDestroyWindow(display_->get(), browser);
  XSync(display_->get(), False);
  EXPECT_FALSE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_FALSE(exists);
}

TEST_F(WindowCaptureTest, TheWalkUpFromTheBrowserWindow) {
  sp::WindowHandle browser = window(0, 0, 400, 300, "Evening - Chromium", "Chromium");
  sp::WindowHandle overlay = window(50, 50, 300, 200, "", "SentravaOverlay");
  sp::WindowHandle partner = window(60, 60, 10, 10, "", "SentravaCaptions");
  sp::WindowHandle apart = window(450, 0, 100, 100, "Clock", "XClock");  // meets nothing of ours
  sp::WindowHandle hidden = window(60, 60, 100, 100, "Hidden", "XTerm");
  XUnmapWindow(display_->get(), hidden);
  XSync(display_->get(), False);
  sp::WindowHandle html = window(70, 70, 10, 10, "", "SentravaHtml");
  sp::WindowHandle covering = window(300, 200, 200, 200, "Terminal", "XTerm");

  auto c = capture({{"Chromium", "Evening"}});
  c->findTarget();
  c->setOwnWindows({overlay, partner, html});
  EXPECT_FALSE(c->findWindowAbove(browser)) << "overlay and HTML window seen: no restack";
  EXPECT_EQ(covering, c->foundAbove()) << "the first foreign window that meets the overlay";
  EXPECT_EQ(overlay, c->firstVisibleAbove());
  (void)apart;

  c->newPlacement();
  bool exists, visible, matches;
  Rect rect;
  ASSERT_TRUE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_EQ(static_cast<int32_t>(covering), c->currentPlacement()->insertAfter);
  EXPECT_EQ(static_cast<int32_t>(overlay), c->currentPlacement()->firstVisible);
  EXPECT_FALSE(c->restackNeeded()) << "under a foreign window, not kept on top: in place";

  // Without the HTML window above, and with nothing foreign over the overlay.
  XDestroyWindow(display_->get(), html);
  XDestroyWindow(display_->get(), covering);
  XSync(display_->get(), False);
  EXPECT_TRUE(c->findWindowAbove(browser));
  EXPECT_EQ(0u, c->foundAbove());
  c->newPlacement();
  ASSERT_TRUE(c->queryTarget(exists, visible, matches, rect));
  EXPECT_EQ(-1, c->currentPlacement()->insertAfter);
  EXPECT_TRUE(c->restackNeeded());
}

TEST_F(WindowCaptureTest, ModesZeroOneAndTwoGiveTheWindowsPixels) {
  x11test::Pattern pattern = x11test::placePattern(0x61);
  sp::WindowHandle browser = window(40, 30, 200, 120, "Evening - Chromium", "Chromium", 0, pattern);
  auto c = capture({{"Chromium", "Evening"}});
  auto expectPattern = [&](int mode) {
    std::shared_ptr<Pictar::CaptureResult> frame = c->captureWindow(browser, mode);
    ASSERT_NE(nullptr, frame) << "mode " << mode;
    ASSERT_EQ(200, frame->getWidth());
    ASSERT_EQ(120, frame->getHeight());
    EXPECT_EQ(0, frame->getLeftInset());
    for (int y = 0; y < 120; y += 7)
      for (int x = 0; x < 200; x += 9)
        ASSERT_EQ(0xFF000000u | pattern(x, y), frame->getPixels()[y * frame->getRowPixels() + x])
            << "mode " << mode << " at " << x << "," << y;
  };
  expectPattern(kCaptureShown);
  expectPattern(kCapturePrinted);
  expectPattern(kCaptureScreen);
  window(100, 60, 200, 200, "Terminal", "XTerm");  // covers half of it
  expectPattern(kCapturePrinted);
  std::shared_ptr<Pictar::CaptureResult> screen = c->captureWindow(browser, kCaptureScreen);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(0xFF404040u, screen->getPixels()[100 * 200 + 150]) << "the screen shows the cover";
}

// The system's screen copy leaves layered windows (ours) out: the overlay over the video area
// must not hide the key colour it is placed by, while another program's window still shows.
TEST_F(WindowCaptureTest, TheScreenCaptureLeavesOurOwnWindowsOut) {
  x11test::Pattern pattern = x11test::placePattern(0x63);
  sp::WindowHandle browser = window(40, 30, 200, 120, "Evening - Chromium", "Chromium", 0, pattern);
  sp::WindowHandle overlay = window(60, 40, 100, 60, "", "SentravaOverlay", 0,
                                    x11test::solidPattern(0x102030));
  window(200, 100, 100, 100, "Terminal", "XTerm");  // another program's, over the lower right
  auto c = capture({{"Chromium", "Evening"}});
  c->setOwnWindows({overlay});
  std::shared_ptr<Pictar::CaptureResult> screen = c->captureWindow(browser, kCaptureScreen);
  ASSERT_NE(nullptr, screen);
  for (int y = 0; y < 120; y += 5)
    for (int x = 0; x < 160; x += 5)
      ASSERT_EQ(0xFF000000u | pattern(x, y), screen->getPixels()[y * 200 + x]) << x << "," << y;
  EXPECT_EQ(0xFF404040u, screen->getPixels()[100 * 200 + 180]) << "the other program's window";
}

TEST_F(WindowCaptureTest, ModeThreeCapturesThroughTheCaptureProgram) {
  x11test::Pattern pattern = x11test::placePattern(0x62);
  sp::WindowHandle browser = window(10, 20, 160, 100, "Evening - Chromium", "Chromium", 0, pattern);
  auto c = capture({{"Chromium", "Evening"}});
  Pictar::PictarSettings settings;
  const char* pictar = std::getenv("PICTAR64");
  settings.program = pictar ? pictar : "Pictar64";
  settings.extraEnvironment = {screen_.environmentEntry()};
  c->setCaptureProgram(settings);
  std::shared_ptr<Pictar::CaptureResult> frame = c->captureWindow(browser, kCaptureProgram);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(160, frame->getWidth());
  EXPECT_EQ(0xFF000000u | pattern(37, 55), 0xFF000000u | frame->getPixels()[55 * frame->getRowPixels() + 37]);
  EXPECT_EQ(0u, c->captureClient()->serverWindow());
}

TEST_F(WindowCaptureTest, TheWorkerFindsTheKeyAreaAndPlacesTheOverlayOverIt) {
  // The page's key area at (100, 80)-(299, 199) of the window, framed by its border colour.
  x11test::Pattern page = [](int x, int y) -> uint32_t {
    if (x >= 100 && x <= 299 && y >= 80 && y <= 199) return kPageFill;
    if (x >= 99 && x <= 300 && y >= 79 && y <= 200) return kPageBorder;
    return 0x303030;
  };
  window(50, 40, 400, 300, "Evening - Chromium", "Chromium", 0, page);
  auto c = capture({{"Chromium", "Evening"}});
  c->start(keySettings(), {});
  ASSERT_TRUE(testclock::waitUntil([&] {
    std::lock_guard lock(owner_->mutex);
    return owner_->lastVisible == 1 && owner_->last == Rect(149, 119, 350, 240);
  })) << owner_->last.left << "," << owner_->last.top << "," << owner_->last.right << ","
      << owner_->last.bottom;
  c->stop(true);
  EXPECT_EQ(nullptr, c->foundGeometry()) << "a stop with reset forgets the results";
}

TEST_F(WindowCaptureTest, HidingNotifiesOnlyWhileTheOverlayShows) {
  sp::WindowHandle overlay = window(0, 0, 50, 50, "", "SentravaOverlay");
  auto c = capture({{"Chromium", "Evening"}});
  c->setOwnWindows({overlay});
  c->newPlacement();
  c->hidePlacement();
  EXPECT_EQ(1, owner_->placements);
  EXPECT_EQ(0, c->currentPlacement()->visible);
  EXPECT_TRUE(c->restackNeeded());
  XUnmapWindow(display_->get(), overlay);
  XSync(display_->get(), False);
  c->newPlacement();
  c->hidePlacement();
  EXPECT_EQ(1, owner_->placements) << "already hidden: no notification";
}

TEST(WindowCapture, ThePrintRuleTestsTheEdgesAtTheFiftiethAnalysis) {
  auto windows = std::make_shared<sp::FakeWindowSystem>();
  sp::FakeWindow browser;
  browser.title = "Evening - Chromium";
  browser.className = "Chromium";
  browser.rect = {0, 0, 400, 300};
  sp::WindowHandle handle = windows->add(browser);
  auto c = createWindowCapture(std::make_shared<Owner>(), {{"Chromium", "Evening"}}, windows);
  RegionRecord found;
  found.first = Rect(10, 10, 415, 200);  // within 10 pixels of the right edge once resized
  c->setFoundGeometry(std::make_shared<RegionRecord>(found));
  EXPECT_FALSE(c->shouldUsePrintWindow(Rect(0, 0, 400, 300)));
  EXPECT_FALSE(c->shouldUsePrintWindow(Rect(0, 0, 420, 300))) << "resized from the right";
  for (int i = 1; i < capturenames::kPrintRuleAnalyses; ++i)
    EXPECT_FALSE(c->shouldUsePrintWindow(Rect(0, 0, 420, 300))) << "analysis " << i;
  EXPECT_TRUE(c->shouldUsePrintWindow(Rect(0, 0, 420, 300))) << "the fiftieth";
  EXPECT_FALSE(c->shouldUsePrintWindow(Rect(0, 0, 420, 300))) << "the flag is cleared";

  // Through the capture of mode 0: drawn content only when the rule says so.
  windows->change(handle, [](sp::FakeWindow& w) { w.rect = {0, 0, 440, 300}; });
  ASSERT_NE(nullptr, c->captureWindow(handle, kCaptureShown));
  for (int i = 1; i < capturenames::kPrintRuleAnalyses; ++i) c->captureWindow(handle, kCaptureShown);
  EXPECT_EQ(0, windows->reads(sp::PixelSource::kContents));
  found.first = Rect(10, 10, 435, 200);
  c->setFoundGeometry(std::make_shared<RegionRecord>(found));
  c->captureWindow(handle, kCaptureShown);
  EXPECT_EQ(1, windows->reads(sp::PixelSource::kContents));
  EXPECT_EQ(capturenames::kPrintRuleAnalyses, windows->reads(sp::PixelSource::kShown));
}

TEST(WindowCapture, TheCapturedAreaIsUsableUnlessItTouchesAnEdgeBeyondWhichTheWindowGoesOn) {
  auto c = createWindowCapture(std::make_shared<Owner>(), {},
                               std::make_shared<sp::FakeWindowSystem>());
  struct Case {
    Rect found, insets;
    bool usable;
  } cases[] = {
      {{0, 10, 50, 60}, {0, 0, 0, 0}, true},
      {{0, 10, 50, 60}, {5, 0, 0, 0}, false},
      {{1, 10, 50, 60}, {5, 0, 0, 0}, true},
      {{10, 0, 50, 60}, {0, 5, 0, 0}, false},
      {{10, 10, 99, 60}, {0, 0, 5, 0}, false},   // right ≥ width − 1
      {{10, 10, 98, 60}, {0, 0, 5, 0}, true},
      {{10, 10, 50, 79}, {0, 0, 0, 5}, false},
      {{10, 10, 50, 79}, {5, 5, 5, 0}, true},
  };
  for (const Case& k : cases) {
    c->setCaptureState(k.found, k.insets, 100, 80);
    EXPECT_EQ(k.usable, c->capturedAreaUsable())
        << k.found.left << "," << k.found.top << "," << k.found.right << "," << k.found.bottom;
  }
}

TEST(WindowCapture, ThePlacementsRegionAndItsRightTrim) {
  auto c = createWindowCapture(std::make_shared<Owner>(), {},
                               std::make_shared<sp::FakeWindowSystem>());
  RegionRecord g;
  g.value = 1;
  g.first = Rect(10, 10, 300, 200);
  g.second = Rect(10, 10, 295, 150);
  c->newPlacement();
  c->updatePlacement(g, Rect(100, 100, 400, 400));  // 100 + 295 > 400 − 10: trimmed
  EXPECT_EQ(Rect(110, 110, 400, 300), c->currentPlacement()->rectangle);
  ASSERT_NE(nullptr, c->currentPlacement()->region);
  EXPECT_EQ(Region(Rect(0, 0, 281, 141)), *c->currentPlacement()->region);
  c->newPlacement();
  c->updatePlacement(g, Rect(100, 100, 500, 400));
  EXPECT_EQ(Region(Rect(0, 0, 286, 141)), *c->currentPlacement()->region);
  g.second = g.first;
  c->newPlacement();
  c->updatePlacement(g, Rect(100, 100, 500, 400));
  EXPECT_EQ(nullptr, c->currentPlacement()->region) << "all of it visible: no region";
  g.value = 0;
  c->newPlacement();
  c->updatePlacement(g, Rect(100, 100, 500, 400));
  EXPECT_EQ(0, c->currentPlacement()->visible);
}

TEST(WindowCapture, AKeyColourRegionLeavesOutASingleOffColourPixel) {
  KeyColor a, b;
  a.set(0x10, 0xEB, 0x20, 1);
  b.set(0xEB, 0x10, 0x80, 1);
  std::vector<uint32_t> pixels(120 * 60, 0xFF000000u | kPageFill);
  for (int x = 0; x < 120; ++x) pixels[x] = 0xFF000000u | kPageBorder;
  const Rect area(10, 5, 110, 55);
  EXPECT_EQ(nullptr, BrowserWindowCapture::keyColorRegion(pixels.data(), 120, area, a, b))
      << "all key colours: no region";
  pixels[(5 + 20) * 120 + 10 + 30] = 0xFF123456;
  std::unique_ptr<Region> region = BrowserWindowCapture::keyColorRegion(pixels.data(), 120, area, a, b);
  ASSERT_NE(nullptr, region);
  Region expected({Rect(0, 0, 100, 20), Rect(0, 20, 30, 21), Rect(31, 20, 100, 21), Rect(0, 21, 100, 50)});
  EXPECT_EQ(expected, *region);
  // Only exact colours count: one step off is another colour here.
  pixels[(5 + 40) * 120 + 10 + 5] = 0xFF000000u | (kPageFill + 1);
  region = BrowserWindowCapture::keyColorRegion(pixels.data(), 120, area, a, b);
  EXPECT_EQ(7u, region->rects().size());
}

TEST(WindowCapture, RunLockedNeedsAFunction) {
  auto c = createWindowCapture(std::make_shared<Owner>(), {}, std::make_shared<sp::FakeWindowSystem>());
  int ran = 0;
  c->runLocked([&] { ++ran; });
  EXPECT_EQ(1, ran);
  EXPECT_THROW(c->runLocked(nullptr), std::bad_function_call);
}
