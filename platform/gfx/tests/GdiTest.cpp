// The GDI and GDI+ stand-ins: StretchDIBits' row orders and mirrored destinations, region
// differences, DIB sections, and GDI+'s start count, images and filtered drawing.

#include "platform/Gdi.h"
#include "platform/GdiPlus.h"

#include <gtest/gtest.h>

#include <vector>

namespace sp = sentrava::platform;
namespace gdi = sentrava::platform::gdi;
namespace gdiplus = sentrava::platform::gdiplus;

namespace {

// Four rows of two pixels, row r holding r + 1 in blue (its fourth byte 0).
std::vector<uint32_t> numberedRows() { return {1, 1, 2, 2, 3, 3, 4, 4}; }

gdi::BitmapInfoHeader header(int width, int height) {
  gdi::BitmapInfoHeader h;
  h.width = width;
  h.height = height;
  h.bitCount = 32;
  return h;
}

// The blue byte of each row of column 0 of the canvas.
std::vector<uint32_t> column(const sp::Canvas& canvas) {
  std::vector<uint32_t> out;
  for (int y = 0; y < canvas.height(); ++y) out.push_back(canvas.at(0, y) & 0xFF);
  return out;
}

TEST(GdiStretchDIBits, RowOrderAndMirroredDestinationsTurnThePicture) {
  const std::vector<uint32_t> rows = numberedRows();
  struct Case {
    int height, destY, destHeight;
    std::vector<uint32_t> shown;
  } cases[] = {
      {-4, 0, 4, {1, 2, 3, 4}},   // top-down: memory order
      {4, 0, 4, {4, 3, 2, 1}},    // bottom-up: the first row in memory is the bottom row
      {4, 3, -4, {1, 2, 3, 4}},   // bottom-up into a mirrored destination: upright again
      {-4, 3, -4, {4, 3, 2, 1}},  // top-down mirrored
  };
  for (const Case& c : cases) {
    sp::Canvas canvas(2, 4);
    gdi::DeviceContext dc = gdi::getDC(&canvas);
    EXPECT_EQ(gdi::kStretchBlackOnWhite, dc.setStretchBltMode(gdi::kStretchColorOnColor));
    EXPECT_EQ(4, gdi::stretchDIBits(dc, 0, c.destY, 2, c.destHeight, 0, 0, 2, 4, rows.data(),
                                    header(2, c.height)));
    EXPECT_EQ(c.shown, column(canvas)) << c.height << " " << c.destHeight;
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(canvas.at(0, y), canvas.at(1, y));
      EXPECT_EQ(0xFF000000u, canvas.at(0, y) & 0xFF000000u);  // 32-bit RGB draws opaque
    }
    gdi::releaseDC(&canvas, dc);
  }
}

TEST(GdiStretchDIBits, SourceRowsCountFromTheBottomOfABottomUpPicture) {
  const std::vector<uint32_t> rows = numberedRows();
  sp::Canvas canvas(2, 2);
  gdi::DeviceContext dc = gdi::getDC(&canvas);
  // Rows 1 and 2 from the bottom of the picture (memory rows 1 and 2), drawn upright.
  gdi::stretchDIBits(dc, 0, 1, 2, -2, 0, 1, 2, 2, rows.data(), header(2, 4));
  EXPECT_EQ((std::vector<uint32_t>{2, 3}), column(canvas));
}

TEST(GdiStretchDIBits, RefusesWhatItCannotRead) {
  const std::vector<uint32_t> rows = numberedRows();
  sp::Canvas canvas(2, 4);
  gdi::DeviceContext dc = gdi::getDC(&canvas);
  gdi::BitmapInfoHeader wrongDepth = header(2, 4);
  wrongDepth.bitCount = 24;
  gdi::BitmapInfoHeader compressed = header(2, 4);
  compressed.compression = 1;
  EXPECT_EQ(0, gdi::stretchDIBits(dc, 0, 0, 2, 4, 0, 0, 2, 4, rows.data(), wrongDepth));
  EXPECT_EQ(0, gdi::stretchDIBits(dc, 0, 0, 2, 4, 0, 0, 2, 4, rows.data(), compressed));
  EXPECT_EQ(0, gdi::stretchDIBits(dc, 0, 0, 2, 4, 0, 0, 2, 4, nullptr, header(2, 4)));
  EXPECT_EQ(0, gdi::stretchDIBits(dc, 0, 0, -2, 4, 0, 0, 2, 4, rows.data(), header(2, 4)));
  gdi::DeviceContext nowhere = gdi::getDC(nullptr);
  EXPECT_EQ(0, gdi::stretchDIBits(nowhere, 0, 0, 2, 4, 0, 0, 2, 4, rows.data(), header(2, 4)));
  for (int y = 0; y < 4; ++y) EXPECT_EQ(0u, canvas.at(0, y));
}

TEST(GdiRegion, TheDifferenceOfTwoRectanglesIsWhatLiesOutsideTheSecond) {
  gdi::GdiRegion region;
  EXPECT_EQ(gdi::kComplexRegion,
            gdi::combineRegionDifference(region, {0, 0, 10, 10}, {2, 3, 8, 7}));
  sp::Canvas canvas(10, 10);
  gdi::DeviceContext dc = gdi::getDC(&canvas);
  gdi::fillRegion(dc, region, gdi::kBlackBrush);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool hole = x >= 2 && x < 8 && y >= 3 && y < 7;
      EXPECT_EQ(hole ? 0u : gdi::kBlackBrush, canvas.at(x, y)) << x << "," << y;
    }
  EXPECT_EQ(gdi::kNullRegion, gdi::combineRegionDifference(region, {2, 2, 4, 4}, {0, 0, 9, 9}));
  EXPECT_TRUE(region.rects.empty());
  EXPECT_EQ(gdi::kSimpleRegion, gdi::combineRegionDifference(region, {0, 0, 4, 4}, {5, 5, 9, 9}));
  EXPECT_EQ((sp::PixelRect{0, 0, 4, 4}), region.rects.at(0));
  EXPECT_EQ(gdi::kSimpleRegion, gdi::combineRegionDifference(region, {0, 0, 4, 4}, {0, 2, 4, 9}));
  EXPECT_EQ((sp::PixelRect{0, 0, 4, 2}), region.rects.at(0));
}

struct GdiPlusSession {
  uintptr_t token = 0;
  GdiPlusSession() { EXPECT_EQ(gdiplus::kOk, gdiplus::startup(&token, {})); }
  ~GdiPlusSession() { gdiplus::shutdown(token); }
};

TEST(GdiPlus, ImagesOfBottomUpSectionsAreUprightAndDrawFiltered) {
  GdiPlusSession session;
  sp::Canvas canvas(4, 8);
  gdi::DeviceContext dc = gdi::getDC(&canvas);
  void* bits = nullptr;
  gdi::DibSection* section = gdi::createDIBSection(dc, header(2, 4), &bits);
  ASSERT_TRUE(section && bits);
  // The picture's top row (1) goes to the section's last row in memory.
  const std::vector<uint32_t> rows = numberedRows();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) static_cast<uint32_t*>(bits)[(3 - y) * 2 + x] = rows[y * 2 + x];
  gdiplus::Graphics* graphics = nullptr;
  gdiplus::Image* image = nullptr;
  ASSERT_EQ(gdiplus::kOk, gdiplus::createFromHDC(dc, &graphics));
  ASSERT_EQ(gdiplus::kOk, gdiplus::createBitmapFromHBITMAP(section, nullptr, &image));
  gdi::deleteObject(section);
  ASSERT_EQ(gdiplus::kOk,
            gdiplus::setInterpolationMode(graphics, gdiplus::kInterpolationHighQuality));
  ASSERT_EQ(gdiplus::kOk, gdiplus::drawImageRectRect(graphics, image, 0, 0, 4, 8, 0, 0, 2, 4,
                                                     gdiplus::kUnitPixel));
  // Upright, and the same words as the bilinear stretch of the upright picture.
  sp::Canvas expected(4, 8);
  sp::stretchBilinear(expected.view(), {0, 0, 4, 8}, {rows.data(), 2, 4, 2}, {0, 0, 2, 4},
                      {0xFF000000u, false});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(expected.at(x, y), canvas.at(x, y)) << x << "," << y;
  EXPECT_EQ(0xFF000001u, canvas.at(0, 0));
  EXPECT_EQ(0xFF000004u, canvas.at(0, 7));
  gdiplus::disposeImage(image);
  gdiplus::deleteGraphics(graphics);
  EXPECT_EQ(0, gdiplus::testHooks().liveImages);
  EXPECT_EQ(0, gdiplus::testHooks().liveGraphics);
}

TEST(GdiPlus, NothingWorksBeforeStartupAndHookedFailuresReport) {
  sp::Canvas canvas(4, 4);
  gdi::DeviceContext dc = gdi::getDC(&canvas);
  gdiplus::Graphics* graphics = nullptr;
  ASSERT_FALSE(gdiplus::running());
  EXPECT_EQ(gdiplus::kGdiplusNotInitialized, gdiplus::createFromHDC(dc, &graphics));
  GdiPlusSession session;
  EXPECT_TRUE(gdiplus::running());
  ASSERT_EQ(gdiplus::kOk, gdiplus::createFromHDC(dc, &graphics));
  gdiplus::testHooks().failSetInterpolation = true;
  EXPECT_EQ(gdiplus::kGenericError,
            gdiplus::setInterpolationMode(graphics, gdiplus::kInterpolationHighQuality));
  gdiplus::testHooks().failSetInterpolation = false;
  gdiplus::deleteGraphics(graphics);
  gdi::failDibSections(1);
  EXPECT_EQ(nullptr, gdi::createDIBSection(dc, header(2, 2), nullptr));
  gdi::DibSection* section = gdi::createDIBSection(dc, header(2, 2), nullptr);
  EXPECT_NE(nullptr, section);
  gdi::deleteObject(section);
}

}  // namespace
