// The overlay service end to end on an X screen of the test's own with no window manager: the
// real service (controller with its window thread and timers, caption window with its popup,
// browser window capture) over a stand-in browser window whose page shows a key-coloured
// video area. A fake player's pictures, drawn in the overlay window, follow that area when the
// browser window moves; captions copied in from a caption model show in the popup above it.
// Everything is read back from the X server. (Built outside the unity batches: Xlib's macros
// would reach the other tests.)

#include <gtest/gtest.h>

#include "captions/CaptionWindowRecord.h"
#include "server/captions/CaptionRuns.h"
#include "server/overlay/OverlayService.h"

#include "FixtureWindows.h"
#include "VirtualScreen.h"
#include "WaitUntil.h"
#include "platform/Text.h"
#include "platform/X11Capture.h"
#include "platform/X11Display.h"

#define Region XlibRegion
#include <X11/Xlib.h>
#undef Region

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

namespace ro = renderer;
namespace sp = sentrava::platform;

constexpr uint32_t kPageFill = 0x10EB20, kPageBorder = 0xEB1080, kPageRest = 0x303030;
// The page's video area within the browser window, as the key colour shows it.
constexpr int kAreaLeft = 80, kAreaTop = 60, kAreaRight = 480, kAreaBottom = 330;
// The player's picture: four quadrants of their own colour.
constexpr int kPictureWidth = 64, kPictureHeight = 32;
constexpr uint32_t kQuadrants[4] = {0xC02010, 0x20C040, 0x2040C0, 0xE0E020};

struct Listener : quorvinapi::OverlayEventListener {
  std::string getFlagText() override { return "true"; }
  void reportOverlayValues(int32_t, int32_t) override {}
  void onOverlayEvent1() override {}
  void onOverlayEvent2() override {}
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool operator==(const Geometry& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && viewable == o.viewable;
  }
};

class OverlayEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sp::text::pinFontFiles(
        {"/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"}));
    ASSERT_TRUE(screen_.started()) << screen_.failure();
    setenv("DISPLAY", screen_.display().c_str(), 1);
    display_ = sp::X11Display::open(screen_.display());
    ASSERT_TRUE(display_);
    reader_ = std::make_unique<sp::X11PixelReader>(*display_);
    x11test::Pattern page = [](int x, int y) -> uint32_t {
      if (x >= kAreaLeft && x < kAreaRight && y >= kAreaTop && y < kAreaBottom) return kPageFill;
      if (x >= kAreaLeft - 1 && x <= kAreaRight && y >= kAreaTop - 1 && y <= kAreaBottom)
        return kPageBorder;
      return kPageRest;
    };
    browser_ = x11test::makeFixtureWindow(*display_, 40, 30, 560, 400, page,
                                          {"Evening - Chromium", "Chromium"});
    ASSERT_NE(0u, browser_);
    service_ = ro::createOverlayService(listener_);
    ASSERT_TRUE(service_ && service_->overlay() && service_->renderer() && service_->capture());
  }
  void TearDown() override {
    if (service_) service_->hide();
    service_.reset();
    reader_.reset();
    display_.reset();
    unsetenv("DISPLAY");
  }

  CaptureSettings keySettings() const {
    CaptureSettings settings;
    settings.enabled = true;
    settings.key1[0] = 0x10, settings.key1[1] = 0xEB, settings.key1[2] = 0x20;
    settings.key2[0] = 0xEB, settings.key2[1] = 0x10, settings.key2[2] = 0x80;
    return settings;
  }

  // The player hands over one picture (with its head room for the frame header).
  void presentPicture() {
    std::vector<uint8_t> bytes(ro::LayerFrame::kHeaderBytes + kPictureWidth * kPictureHeight * 4);
    auto* pixels = reinterpret_cast<uint32_t*>(bytes.data() + ro::LayerFrame::kHeaderBytes);
    for (int y = 0; y < kPictureHeight; ++y)
      for (int x = 0; x < kPictureWidth; ++x)
        pixels[y * kPictureWidth + x] =
            kQuadrants[(y < kPictureHeight / 2 ? 0 : 2) + (x < kPictureWidth / 2 ? 0 : 1)];
    FrameBuffer buffer{int32_t(bytes.size() - ro::LayerFrame::kHeaderBytes),
                       bytes.data() + ro::LayerFrame::kHeaderBytes};
    FrameInfo info;
    info.width = kPictureWidth;
    info.height = kPictureHeight;
    info.frameDurationMs = 40;
    info.isRgb = true;
    service_->frameReceived(1, &buffer, &info);
  }

  Geometry geometryOf(sp::X11Window window) {
    Display* d = display_->get();
    XWindowAttributes a{};
    Geometry g;
    if (!XGetWindowAttributes(d, window, &a)) return g;
    ::Window child = 0;
    XTranslateCoordinates(d, window, display_->root(), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    g.viewable = a.map_state == IsViewable;
    return g;
  }

  // The pixel (x, y) of the window's own content, 0xRRGGBB (0x1000000 when unreadable).
  uint32_t contentPixel(sp::X11Window window, int x, int y) {
    if (!reader_->readContents(window, x, y, 1, 1)) return 0x1000000;
    const sp::X11Picture& p = reader_->picture();
    uint32_t word = 0;
    std::copy_n(p.pixels, 4, reinterpret_cast<uint8_t*>(&word));
    return word & 0xFFFFFF;
  }

  // Whether the overlay window covers the browser's video area, at `browser` (its root
  // position), showing the picture's four quadrants.
  ::testing::AssertionResult pictureOverArea(int browserX, int browserY) {
    const sp::X11Window overlay = static_cast<sp::X11Window>(service_->overlayWindow());
    const Geometry g = geometryOf(overlay);
    const int areaX = browserX + kAreaLeft, areaY = browserY + kAreaTop;
    if (!g.viewable || g.x > areaX || g.y > areaY ||
        g.x + g.width < areaX + (kAreaRight - kAreaLeft) ||
        g.y + g.height < areaY + (kAreaBottom - kAreaTop))
      return ::testing::AssertionFailure()
             << "overlay at " << g.x << "," << g.y << " " << g.width << "x" << g.height
             << (g.viewable ? "" : " (not viewable)");
    for (int q = 0; q < 4; ++q) {
      const int x = g.width * (q % 2 == 0 ? 1 : 3) / 4, y = g.height * (q < 2 ? 1 : 3) / 4;
      const uint32_t got = contentPixel(overlay, x, y);
      if (got != kQuadrants[q])
        return ::testing::AssertionFailure()
               << "quadrant " << q << " at " << x << "," << y << " is " << std::hex << got;
    }
    return ::testing::AssertionSuccess();
  }

  // Whether `popup` lies right above `overlay` in the root's stacking order.
  ::testing::AssertionResult rightAbove(sp::X11Window popup, sp::X11Window overlay) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_->get(), display_->root(), &root, &parent, &children, &count))
      return ::testing::AssertionFailure() << "no stacking order";
    std::vector<::Window> order(children, children + count);
    XFree(children);
    const auto at = std::find(order.begin(), order.end(), popup);
    if (at == order.end()) return ::testing::AssertionFailure() << "the popup is not stacked";
    if (at == order.begin()) return ::testing::AssertionFailure() << "the popup is at the bottom";
    if (*(at - 1) != overlay)
      return ::testing::AssertionFailure() << "right below the popup lies 0x" << std::hex
                                           << *(at - 1) << ", not the overlay 0x" << overlay;
    return ::testing::AssertionSuccess();
  }

  // Waits (a hang guard only) until the popup lies right above the overlay: the window thread
  // restacks the chain after it has moved the overlay (and the popup with it), so a check
  // made as soon as their geometry matches may see the stacking half done.
  ::testing::AssertionResult eventuallyRightAbove(sp::X11Window popup, sp::X11Window overlay) {
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    const bool held = testclock::waitUntil([&] {
      last = rightAbove(popup, overlay);
      return bool(last);
    });
    return held ? ::testing::AssertionSuccess() : last;
  }

  // Waits (a hang guard only) until the check holds, presenting a picture now and then as a
  // playing player does.
  template <class Check>
  ::testing::AssertionResult eventually(Check&& check) {
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    const bool held = testclock::waitUntil(
        [&] {
          presentPicture();
          last = check();
          return bool(last);
        },
        std::chrono::milliseconds(30000), std::chrono::milliseconds(20));
    return held ? ::testing::AssertionSuccess() : last;
  }

  x11test::VirtualScreen screen_{800, 600, 24};
  std::unique_ptr<sp::X11Display> display_;
  std::unique_ptr<sp::X11PixelReader> reader_;
  sp::X11Window browser_ = 0;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
  std::shared_ptr<ro::OverlayService> service_;
};

TEST_F(OverlayEndToEnd, APlayersPicturesFollowTheKeyColouredAreaWhenTheBrowserWindowMoves) {
  service_->onPlayerCreating();  // the picture channel
  service_->setSecondRectangle(1, 0, 0, 100, 100);  // one layer over all of the overlay
  service_->attach(keySettings());
  EXPECT_TRUE(eventually([&] { return pictureOverArea(40, 30); }));

  XMoveWindow(display_->get(), browser_, 200, 160);
  XSync(display_->get(), False);
  EXPECT_TRUE(eventually([&] { return pictureOverArea(200, 160); }));
  service_->detachPlayer(1);
  service_->onPlayerDestroying();
}

TEST_F(OverlayEndToEnd, CaptionsFromACaptionModelShowInThePopupAboveTheOverlay) {
  auto* window = dynamic_cast<captions::SubtitleWindow*>(service_->renderer().get());
  ASSERT_TRUE(window && window->popup());
  service_->attach(keySettings());
  const sp::X11Window overlay = static_cast<sp::X11Window>(service_->overlayWindow());
  const sp::X11Window popup = static_cast<sp::X11Window>(window->popup()->handle());
  ASSERT_TRUE(testclock::waitUntil([&] {
    const Geometry o = geometryOf(overlay), p = geometryOf(popup);
    return o.viewable && o.x >= 40 + kAreaLeft - 1 && o.x <= 40 + kAreaLeft &&
           o.width >= kAreaRight - kAreaLeft && o == p;
  })) << "the overlay over the video area, the popup over the overlay";
  EXPECT_TRUE(eventuallyRightAbove(popup, overlay));

  // The player's caption model: one window of a row of text on a blue background.
  std::array<CaptionWindowRecord, kCaptionWindowCount> records;
  CaptionWindow& caption = records[0];
  caption.defined = caption.visible = true;
  caption.rows = 1;
  caption.columns = 8;
  caption.cells = takeCaptionCells(8);
  PenAttributes pen;
  pen.foreground = {255, 255, 255, 255};
  pen.background = {0, 0, 255, 255};
  captions::writeCharacters(caption, 0, 0, u"Evening!", pen);
  service_->captionsChanged(records.data());

  // Its picture shows in the popup, read back from the X server: the background's blue and
  // the text's white, nothing where no caption is.
  {
    std::lock_guard hold(window->windowSet().lock);
    const CaptionWindow& shown = window->windowSet().windows[0];
    const captions::CaptionWindowPicture& picture =
        *static_cast<const captions::CaptionWindowPicture*>(shown.surface.get());
    ASSERT_GT(shown.pixelWidth, 0);
    const Geometry g = geometryOf(popup);
    ASSERT_TRUE(
        reader_->readShown(popup, picture.x, picture.y, shown.pixelWidth, shown.pixelHeight))
        << picture.x << "," << picture.y << " " << shown.pixelWidth << "x" << shown.pixelHeight
        << " in " << g.x << "," << g.y << " " << g.width << "x" << g.height;
    const sp::X11Picture& read = reader_->picture();
    int blue = 0, white = 0;
    for (int y = 0; y < read.height; ++y)
      for (int x = 0; x < read.width; ++x) {
        uint32_t word = 0;
        std::copy_n(read.pixels + size_t(y) * read.pitch + x * 4, 4,
                    reinterpret_cast<uint8_t*>(&word));
        word &= 0xFFFFFF;
        if (word == 0x0000FF) ++blue;
        else if ((word & 0xC0C0C0) == 0xC0C0C0) ++white;  // the text's ink
      }
    EXPECT_GT(blue, read.width * read.height / 2);
    EXPECT_GT(white, 8 * 10) << "the eight characters' ink";
    EXPECT_EQ(0u, contentPixel(popup, std::max(0, picture.x - 2), std::max(0, picture.y - 2)) &
                      0xFFFFFF)
        << "no caption: transparent";
  }
  // The popup lies right above the overlay window once the window thread's placements are
  // done (read outside the set's lock, which the window thread's refresh takes).
  EXPECT_TRUE(eventuallyRightAbove(popup, overlay));
}

}  // namespace
