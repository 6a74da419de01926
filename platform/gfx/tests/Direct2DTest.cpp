// The Direct2D stand-in: device-independent pixels at the desktop dpi, EndDraw showing what
// was drawn, bitmaps of another target, and a target that asks to be made again.

#include "platform/Direct2D.h"

#include <gtest/gtest.h>

namespace sp = sentrava::platform;
namespace d2d = sentrava::platform::d2d;
using sentrava::platform::gfx::Ref;

namespace {

struct Direct2DTest : ::testing::Test {
  void SetUp() override { d2d::testHooks() = {}; }
  void TearDown() override { EXPECT_EQ(0, d2d::testHooks().liveTargets); }

  Ref<d2d::Factory> factory() {
    d2d::Factory* made = nullptr;
    EXPECT_EQ(d2d::kOk,
              d2d::d2d1CreateFactory(d2d::kFactorySingleThreaded, &made, d2d::kDebugLevelNone));
    made->reloadSystemMetrics();
    return Ref<d2d::Factory>::adopt(made);
  }
  Ref<d2d::HwndRenderTarget> target(d2d::Factory& factory, sp::DrawTarget& window, uint32_t w,
                                    uint32_t h) {
    d2d::RenderTargetProperties properties;
    properties.pixelFormat = {d2d::kFormatB8G8R8A8, d2d::kAlphaIgnore};
    Ref<d2d::HwndRenderTarget> made;
    EXPECT_EQ(d2d::kOk, factory.createHwndRenderTarget(
                            properties, {&window, {w, h}, d2d::kPresentImmediately}, &made));
    return made;
  }
  static constexpr d2d::BitmapProperties kBitmap{{d2d::kFormatB8G8R8A8, d2d::kAlphaIgnore}, 96, 96};
};

TEST_F(Direct2DTest, DestinationsInDipsLandOnPixelsAtTheDesktopDpi) {
  d2d::testHooks().desktopDpiX = d2d::testHooks().desktopDpiY = 144;
  Ref<d2d::Factory> f = factory();
  float dpiX = 0, dpiY = 0;
  f->getDesktopDpi(&dpiX, &dpiY);
  EXPECT_EQ(144.0f, dpiX);
  sp::Canvas window(12, 12);
  Ref<d2d::HwndRenderTarget> rt = target(*f, window, 12, 12);
  const uint32_t pixels[4] = {0x11, 0x22, 0x33, 0x44};
  Ref<d2d::Bitmap> bitmap;
  ASSERT_EQ(d2d::kOk, rt->createBitmap({2, 2}, pixels, 8, kBitmap, &bitmap));
  rt->beginDraw();
  // Pixels (3, 3) .. (9, 9) are DIPs (2, 2) .. (6, 6) at 144 dpi.
  rt->drawBitmap(bitmap.get(), {2, 2, 6, 6}, 1.0f, d2d::kInterpolationNearest, nullptr);
  ASSERT_EQ(d2d::kOk, rt->endDraw());
  EXPECT_EQ(0u, window.at(2, 2));  // outside what was drawn the window keeps its pixels
  EXPECT_EQ(0xFF000011u, window.at(3, 3));
  EXPECT_EQ(0xFF000044u, window.at(8, 8));
  EXPECT_EQ(0u, window.at(9, 9));
}

TEST_F(Direct2DTest, ClearShowsOverTheWholeWindowAndForeignBitmapsFailAtEndDraw) {
  Ref<d2d::Factory> f = factory();
  sp::Canvas window(4, 4), other(4, 4);
  Ref<d2d::HwndRenderTarget> rt = target(*f, window, 4, 4);
  Ref<d2d::HwndRenderTarget> second = target(*f, other, 4, 4);
  const uint32_t pixel = 0x7;
  Ref<d2d::Bitmap> foreign;
  ASSERT_EQ(d2d::kOk, second->createBitmap({1, 1}, &pixel, 4, kBitmap, &foreign));
  rt->beginDraw();
  rt->clear({0, 0, 0, 1});
  ASSERT_EQ(d2d::kOk, rt->endDraw());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(0xFF000000u, window.at(x, y));
  rt->beginDraw();
  rt->drawBitmap(foreign.get(), {0, 0, 4, 4}, 1.0f, d2d::kInterpolationLinear, nullptr);
  EXPECT_EQ(d2d::kWrongResourceDomain, rt->endDraw());
  EXPECT_EQ(d2d::kWrongState, rt->endDraw());  // no BeginDraw
}

TEST_F(Direct2DTest, ATargetAskedToBeMadeAgainStaysLost) {
  Ref<d2d::Factory> f = factory();
  sp::Canvas window(4, 4);
  Ref<d2d::HwndRenderTarget> rt = target(*f, window, 4, 4);
  d2d::testHooks().recreateTarget = true;
  rt->beginDraw();
  EXPECT_EQ(d2d::kRecreateTarget, rt->endDraw());
  rt->beginDraw();
  EXPECT_EQ(d2d::kRecreateTarget, rt->endDraw());
  Ref<d2d::HwndRenderTarget> fresh = target(*f, window, 4, 4);
  fresh->beginDraw();
  EXPECT_EQ(d2d::kOk, fresh->endDraw());
  EXPECT_EQ(d2d::kOk, fresh->resize({8, 2}));
  EXPECT_EQ((d2d::SizeU{8, 2}), fresh->getPixelSize());
  d2d::testHooks().refuseFactory = true;
  d2d::Factory* none = nullptr;
  EXPECT_EQ(sentrava::platform::gfx::kFail,
            d2d::d2d1CreateFactory(d2d::kFactorySingleThreaded, &none, d2d::kDebugLevelNone));
  EXPECT_EQ(nullptr, none);
}

}  // namespace
