// The painter and the host window's paint rule over synthetic BGRA buffers.
#include "FakeBrowser.h"

#include "htmlengine/OverlayPainter.h"
#include "platform/Dpi.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;
using htmlengine::OverlayPainter;

namespace {

struct DpiScope {
  DpiScope(unsigned system, unsigned monitor) {
    sp::setSystemDpi(system);
    sp::setMonitorDpi(monitor);
    OverlayPainter::forgetSystemDpi();
  }
  ~DpiScope() {
    sp::setSystemDpi(0);
    sp::setMonitorDpi(0);
    OverlayPainter::forgetSystemDpi();
  }
};

std::vector<uint32_t> picture(int w, int h, uint32_t value) { return std::vector<uint32_t>(w * h, value); }

cef::RectList whole(int w, int h) { return {cef::CefRect(0, 0, w, h)}; }

}  // namespace

TEST(OverlayPainter, ChangesAreNewSizesOrNonZeroPixelsAndEveryCopiedPixelGetsTheAlphaBit) {
  DpiScope dpi(96, 96);
  OverlayPainter painter;
  auto zeros = picture(4, 3, 0);
  EXPECT_TRUE(painter.onPaint(nullptr, cef::PET_VIEW, whole(4, 3), zeros.data(), 4, 3));  // new size
  EXPECT_TRUE(painter.initialized());
  EXPECT_FALSE(painter.onPaint(nullptr, cef::PET_VIEW, whole(4, 3), zeros.data(), 4, 3));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(1u << 24, painter.surface().pixels()[i]);  // alpha 1
  auto content = picture(4, 3, 0);
  content[5] = 0xFF00FF00u;
  EXPECT_TRUE(painter.onPaint(nullptr, cef::PET_VIEW, whole(4, 3), content.data(), 4, 3));
  EXPECT_EQ(0xFF00FF00u, painter.surface().pixels()[5]);
  content[6] = 0x00000010u;  // a colour without alpha still gets the bit
  // A partial update: only the dirty rectangles are copied; zeros there report no change.
  EXPECT_FALSE(painter.onPaint(nullptr, cef::PET_VIEW, {cef::CefRect(0, 0, 1, 1)}, content.data(), 4, 3));
  EXPECT_TRUE(painter.onPaint(nullptr, cef::PET_VIEW, {cef::CefRect(2, 1, 1, 1)}, content.data(), 4, 3));
  EXPECT_EQ(0x01000010u, painter.surface().pixels()[6]);
  // Two rectangles that cover the view are copied one by one (no new surface).
  const uint32_t* before = painter.surface().pixels();
  painter.onPaint(nullptr, cef::PET_VIEW, {cef::CefRect(0, 0, 4, 2), cef::CefRect(0, 2, 4, 1)}, content.data(), 4, 3);
  EXPECT_EQ(before, painter.surface().pixels());
  EXPECT_FALSE(painter.onPaint(nullptr, cef::PET_VIEW, {}, content.data(), 4, 3));  // nothing copied
  // The same zero picture at another size is a change.
  auto other = picture(5, 3, 0);
  EXPECT_TRUE(painter.onPaint(nullptr, cef::PET_VIEW, whole(5, 3), other.data(), 5, 3));
}

TEST(OverlayPainter, PopupsAreMovedIntoTheViewCutToItAndIgnoredBeforeAView) {
  DpiScope dpi(96, 96);
  OverlayPainter painter;
  auto popup = picture(100, 10, 0xFF0000FFu);
  painter.onPopupSize(cef::CefRect(950, 5, 100, 10));  // no view yet: placed at 0
  EXPECT_FALSE(painter.onPaint(nullptr, cef::PET_POPUP, whole(100, 10), popup.data(), 100, 10));
  auto view = picture(1000, 600, 0);
  painter.onPaint(nullptr, cef::PET_VIEW, whole(1000, 600), view.data(), 1000, 600);
  painter.onPopupSize(cef::CefRect(950, 5, 100, 10));
  EXPECT_EQ(900, painter.popupRect().x);
  EXPECT_EQ(950, painter.reportedPopupRect().x);
  EXPECT_TRUE(painter.onPaint(nullptr, cef::PET_POPUP, whole(100, 10), popup.data(), 100, 10));
  EXPECT_EQ(0xFF0000FFu, painter.surface().pixels()[5 * 1000 + 900]);
  EXPECT_EQ(0xFF0000FFu, painter.surface().pixels()[14 * 1000 + 999]);
  EXPECT_EQ(1u << 24, painter.surface().pixels()[5 * 1000 + 899]);
  // Wider than the view: at x 0, cut to the view's width.
  auto wide = picture(1200, 10, 0xFF00FF00u);
  painter.onPopupSize(cef::CefRect(300, 50, 1200, 10));
  EXPECT_EQ(0, painter.popupRect().x);
  EXPECT_TRUE(painter.onPaint(nullptr, cef::PET_POPUP, whole(1200, 10), wide.data(), 1200, 10));
  EXPECT_EQ(0xFF00FF00u, painter.surface().pixels()[50 * 1000 + 999]);
  painter.onPopupShow(false);
  EXPECT_TRUE(painter.popupRect().isEmpty());
  EXPECT_FALSE(painter.onPaint(nullptr, cef::PET_POPUP, whole(100, 10), popup.data(), 100, 10));
  painter.onPopupSize(cef::CefRect(10, 10, 0, 5));  // empty: ignored
  EXPECT_TRUE(painter.popupRect().isEmpty());
}

TEST(OverlayPainter, ScalesAt96And120And144Dpi) {
  struct Case {
    unsigned dpi;
    float scale;
  } cases[] = {{96, 1.0f}, {120, 1.0f}, {144, 1.5f}};
  for (const Case& c : cases) {
    DpiScope dpi(c.dpi, c.dpi);
    OverlayPainter painter;
    EXPECT_EQ(c.scale, painter.systemScale()) << c.dpi;
    EXPECT_EQ(c.scale, painter.monitorScale()) << c.dpi;
    EXPECT_EQ(1.0f, painter.scaleRatio()) << c.dpi;
  }
  // The system at 96, the window's monitor at 144: the picture is pushed at 1.5 times.
  DpiScope dpi(96, 144);
  OverlayPainter painter;
  EXPECT_EQ(1.5f, painter.scaleRatio());
  sp::OwnWindowOptions options;
  options.inMemory = true;
  auto window = sp::OwnWindow::create(options, nullptr);
  painter.setWindow(window.get(), window->handle());
  auto view = picture(1000, 600, 0xFF112233u);
  painter.onPaint(nullptr, cef::PET_VIEW, whole(1000, 600), view.data(), 1000, 600);
  EXPECT_EQ(1500, painter.scaledSurface().width());
  EXPECT_EQ(std::make_pair(1500, 900), painter.render());
  EXPECT_EQ(1500, window->picture().width);
  EXPECT_EQ(0xFF112233u, window->picture().pixels[899 * 1500 + 1499]);
  int x = 1500, y = 900;
  painter.toLogical(x, y);
  EXPECT_EQ(1000, x);
  EXPECT_EQ(600, y);
  painter.toDevice(x, y);
  EXPECT_EQ(1500, x);
  EXPECT_EQ(900, y);
}

// The host window's push rule: after a paint with content, the first blank one is still pushed,
// later blank ones are not; a pending focus is served at the next paint.
TEST(HtmlOverlayWindow, ABlankPaintAfterContentIsPushedOnceAndAPendingFocusIsServed) {
  DpiScope dpi(96, 96);
  enginetest::FakeSource source;
  source.handler = std::make_shared<htmlengine::ClientHandler>("");
  auto host = std::make_shared<htmlengine::HtmlOverlayWindow>(&source);
  ASSERT_TRUE(host->create(0, sp::WindowRect{0, 0, 40, 30}, "TEST", true));
  source.handler->setHostWindow(host->handle());
  sp::OwnWindow* window = host->window();
  EXPECT_FALSE(host->isPaintedAtCurrentSize());
  auto content = picture(40, 30, 0xFF808080u);
  auto blank = picture(40, 30, 0);
  host->OnPaint(source.browser, cef::PET_VIEW, whole(40, 30), content.data(), 40, 30);
  EXPECT_EQ(1, window->presentedCount());
  EXPECT_TRUE(host->isPaintedAtCurrentSize());
  host->OnPaint(source.browser, cef::PET_VIEW, whole(40, 30), blank.data(), 40, 30);
  EXPECT_EQ(2, window->presentedCount());
  host->OnPaint(source.browser, cef::PET_VIEW, whole(40, 30), blank.data(), 40, 30);
  EXPECT_EQ(2, window->presentedCount());
  // A new size is always pushed, and the window takes it.
  auto bigger = picture(50, 30, 0);
  host->OnPaint(source.browser, cef::PET_VIEW, whole(50, 30), bigger.data(), 50, 30);
  EXPECT_EQ(3, window->presentedCount());
  EXPECT_EQ(std::make_pair(50, 30), host->presentedSize());

  window->show(false);
  EXPECT_FALSE(window->isForeground());
  host->setFocusPending(true);
  host->OnPaint(source.browser, cef::PET_VIEW, whole(50, 30), bigger.data(), 50, 30);
  EXPECT_FALSE(host->isFocusPending());
  EXPECT_TRUE(window->isForeground());

  // With a popup shown, a view paint asks for the popup's picture at once.
  host->OnPopupSize(source.browser, cef::CefRect(1, 1, 5, 5));
  host->OnPaint(source.browser, cef::PET_VIEW, whole(50, 30), bigger.data(), 50, 30);
  ASSERT_FALSE(source.browser->invalidated.empty());
  EXPECT_EQ(cef::PET_POPUP, source.browser->invalidated.back());
  host->OnPopupShow(source.browser, false);
  EXPECT_EQ(cef::PET_VIEW, source.browser->invalidated.back());
  cef::CefScreenInfo info;
  EXPECT_TRUE(host->GetScreenInfo(nullptr, info));
  EXPECT_EQ(1.0f, info.device_scale_factor);
  host->OnBeforeClose(source.browser);
  EXPECT_EQ(nullptr, host->window());
}
