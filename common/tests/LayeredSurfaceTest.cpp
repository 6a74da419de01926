#include "common/LayeredSurface.h"

#include "TestSupport.h"

#include "platform/Png.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sp = sentrava::platform;

namespace {

// The surface's pixels as a vector, row by row.
std::vector<uint32_t> pixelsOf(const LayeredSurface& s) {
  return std::vector<uint32_t>(s.pixels(),
                               s.pixels() + static_cast<size_t>(s.width()) * s.height());
}

uint32_t at(const LayeredSurface& s, int x, int y) {
  return s.pixels()[static_cast<size_t>(y) * s.width() + x];
}

// Rows of characters, '#' for `on` and '.' for 0, to compare frame shapes at a glance.
std::vector<std::string> shape(const LayeredSurface& s, uint32_t on) {
  std::vector<std::string> rows;
  for (int y = 0; y < s.height(); ++y) {
    std::string row;
    for (int x = 0; x < s.width(); ++x)
      row += at(s, x, y) == on ? '#' : at(s, x, y) == 0 ? '.' : '?';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(LayeredSurface, FillPremultipliesWithRounding) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 3, 2));
  s.fill(255, 255, 255, 128);
  EXPECT_EQ(std::vector<uint32_t>(6, 0x80808080u), pixelsOf(s));
  s.fill(200, 100, 1, 255);
  EXPECT_EQ(0xFFC86401u, at(s, 2, 1));
  s.fill(255, 0, 127, 1);  // 127 × 1 / 255 rounds to 0
  EXPECT_EQ(0x01010000u, at(s, 0, 0));
  s.clear();
  EXPECT_EQ(std::vector<uint32_t>(6, 0u), pixelsOf(s));
}

TEST(LayeredSurface, PixelHelpers) {
  struct Case {
    uint32_t pixel;
    int r, g, b, a;
    uint32_t expected;
  } blends[] = {
      {0x12345678, 255, 0, 0, 255, 0xFFFF0000},  // opaque colour replaces
      {0x00000000, 255, 0, 0, 255, 0xFFFF0000},
      {0x80402010, 9, 9, 9, 0, 0x80402010},         // transparent colour keeps
      {0x80402010, 255, 255, 255, 51, 0x99664C3F},  // channel × 0.8 + 51, truncated
  };
  for (const Case& c : blends)
    EXPECT_EQ(c.expected, blendPixel(c.pixel, c.r, c.g, c.b, c.a)) << std::hex << c.pixel;
  EXPECT_EQ(0x80808080u, premultiplyPixel(0x00FFFFFF, 128));
  EXPECT_EQ(0xFF123456u, premultiplyPixel(0x00123456, 255));
  EXPECT_EQ(0x00000000u, premultiplyPixel(0xFFFFFFFF, 0));
}

TEST(LayeredSurface, RectanglesClipAndBlend) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 4, 3));
  s.fillRect(4, 0, 6, 2, 255, 0, 0, 255, false);   // x0 at the width: nothing
  s.fillRect(0, -1, 2, 2, 255, 0, 0, 255, false);  // negative y0: nothing
  s.fillRect(1, 1, 1, 3, 255, 0, 0, 255, false);   // empty
  s.fillRect(3, 1, 1, 3, 255, 0, 0, 255, false);   // reversed
  EXPECT_EQ(std::vector<uint32_t>(12, 0u), pixelsOf(s));

  s.fillRect(2, 1, 100, 100, 0, 0, 255, 255, false);
  EXPECT_EQ((std::vector<std::string>{"....", "..##", "..##"}), shape(s, 0xFF0000FF));
  s.fillRect(3, 2, 4, 3, 255, 0, 0, 128, true);  // half red over opaque blue
  EXPECT_EQ(blendPixel(0xFF0000FF, 255, 0, 0, 128), at(s, 3, 2));
  EXPECT_EQ(0xFF80007Fu, at(s, 3, 2));
}

TEST(LayeredSurface, BorderIsClampedToThePicture) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 6, 5));
  s.fillBorder(255, 255, 255, 255, 1);
  EXPECT_EQ((std::vector<std::string>{"######", "#....#", "#....#", "#....#", "######"}),
            shape(s, 0xFFFFFFFF));
  s.clear();
  s.fillBorder(255, 255, 255, 255, 2);
  EXPECT_EQ((std::vector<std::string>{"######", "######", "##..##", "######", "######"}),
            shape(s, 0xFFFFFFFF));
  for (int thickness : {3, 4, 7, 1000000}) {
    s.clear();
    s.fillBorder(255, 255, 255, 255,
                 thickness);  // more than half: the whole picture, no write outside
    EXPECT_EQ(std::vector<uint32_t>(30, 0xFFFFFFFFu), pixelsOf(s)) << thickness;
  }
  s.clear();
  s.fillBorder(255, 255, 255, 255, 0);
  s.fillBorder(255, 255, 255, 255, -3);
  EXPECT_EQ(std::vector<uint32_t>(30, 0u), pixelsOf(s));

  LayeredSurface thin;  // a picture one pixel wide
  ASSERT_TRUE(thin.create(nullptr, 1, 4));
  thin.fillBorder(0, 0, 0, 255, 3);
  EXPECT_EQ(std::vector<uint32_t>(4, 0xFF000000u), pixelsOf(thin));
}

TEST(LayeredSurface, OneColourKey) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 4, 1));
  uint32_t* p = s.pixels();
  p[0] = 0x00FFFFFF;  // white text on black: opaque white
  p[1] = 0xFF000000;  // opaque black keeps its alpha
  p[2] = 0x00000000;  // transparent stays transparent
  p[3] = 0x00808080;  // grey: d = 3·127² / (3·255² + 3·128²), alpha = (1 − d) × 255 = 204
  s.applyColorKeyAlpha(0, 0, 4, 1, 255, 255, 255, 255);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000, 0x00000000, 0xCC666666}), pixelsOf(s));

  p[3] = 0x00808080;
  s.applyColorKeyAlpha(3, 0, 4, 1, 255, 255, 255, 100);  // the maximum scales: 0.8019 × 100 = 80
  EXPECT_EQ(premultiplyPixel(0x00808080, 80), p[3]);
  s.applyColorKeyAlpha(4, 0, 5, 1, 0, 0, 0, 255);  // outside: nothing
  EXPECT_EQ(premultiplyPixel(0x00808080, 80), p[3]);
}

TEST(LayeredSurface, TwoColourKeys) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 3, 1));
  uint32_t* p = s.pixels();
  p[0] = 0x00FFFFFF;  // on the white key: 255
  p[1] = 0xFF000000;  // on the black key (distance 0 by definition): 100, whatever its alpha
  p[2] = 0x00800080;  // halfway between red and blue: a tie takes the second key
  s.applyTwoColorKeyAlpha(0, 0, 2, 1, 255, 255, 255, 255, 0, 0, 0, 100);
  EXPECT_EQ(0xFFFFFFFFu, p[0]);
  EXPECT_EQ(0x64000000u, p[1]);
  s.applyTwoColorKeyAlpha(2, 0, 3, 1, 255, 0, 0, 200, 0, 0, 255, 50);
  // d = (127² + 128²) / (255² + 2·128²) = 0.3325; (1 − d) × 50 = 33
  EXPECT_EQ(0x21110011u, p[2]);
}

// The step works each pixel value out once and keeps it while its keys stay: many values
// whose slots collide, over several calls with the keys changing between them, give what each
// value gives alone in a first call.
TEST(LayeredSurface, KeyedPixelsGiveWhatEachValueGivesAlone) {
  std::vector<uint32_t> values;
  for (uint32_t v = 1; v < 4096; v += 7) values.push_back((v * 0x9E3779B1u) & 0x00FFFFFFu);
  for (uint32_t v = 0; v < 256; ++v) values.push_back(v * 0x010101u);  // one slot each
  for (int pass = 0; pass < 2; ++pass) {
    LayeredSurface all;
    ASSERT_TRUE(all.create(nullptr, int(values.size()), 1));
    std::copy(values.begin(), values.end(), all.pixels());
    for (int half = 0; half < 2; ++half) {  // two calls with the same keys
      const int from = half * int(values.size()) / 2, to = (half + 1) * int(values.size()) / 2;
      if (pass == 0) all.applyTwoColorKeyAlpha(from, 0, to, 1, 250, 240, 30, 255, 1, 1, 1, 200);
      else all.applyColorKeyAlpha(from, 0, to, 1, 250, 240, 30, 230);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      LayeredSurface one, other;
      ASSERT_TRUE(one.create(nullptr, 1, 1) && other.create(nullptr, 1, 1));
      other.pixels()[0] = 0x00FFFFFF;
      other.applyTwoColorKeyAlpha(0, 0, 1, 1, 9, 9, 9, 9, 8, 8, 8, 8);  // other keys between
      one.pixels()[0] = values[i];
      if (pass == 0) one.applyTwoColorKeyAlpha(0, 0, 1, 1, 250, 240, 30, 255, 1, 1, 1, 200);
      else one.applyColorKeyAlpha(0, 0, 1, 1, 250, 240, 30, 230);
      ASSERT_EQ(one.pixels()[0], all.pixels()[i]) << pass << " " << std::hex << values[i];
    }
  }
}

TEST(LayeredSurface, CopyAndComposeClip) {
  LayeredSurface target, small;
  ASSERT_TRUE(target.create(nullptr, 4, 2));
  ASSERT_TRUE(small.create(nullptr, 3, 2));
  small.fill(0, 255, 0, 255);
  target.copyFrom(2, 0, small);  // only two of the three columns fit
  EXPECT_EQ((std::vector<std::string>{"..##", "..##"}), shape(target, 0xFF00FF00));
  target.clear();
  target.copyFrom(-2, 1, small);
  EXPECT_EQ((std::vector<std::string>{"....", "#..."}), shape(target, 0xFF00FF00));

  target.fill(0, 0, 255, 255);
  small.fill(255, 0, 0, 128);
  target.drawSurface(3, -1, small);
  EXPECT_EQ(0xFF80007Fu, at(target, 3, 0));
  EXPECT_EQ(0xFF0000FFu, at(target, 3, 1));
  EXPECT_EQ(0xFF0000FFu, at(target, 2, 0));

  LayeredSurface none;
  target.drawSurface(0, 0, none);  // a surface of no size: nothing
  target.copyFrom(0, 0, none);
  EXPECT_EQ(0xFF0000FFu, at(target, 0, 0));

  target.drawSurface(1, 0, target);  // onto itself: composed from the picture as it was
  EXPECT_EQ(0xFF0000FFu, at(target, 1, 0));

  sp::Canvas screen(5, 5);
  small.drawTo(4, 4, &screen);
  EXPECT_EQ(0x80800000u, screen.at(4, 4));
  small.drawTo(0, 0, target.dc());
  EXPECT_EQ(0xFF80007Fu, at(target, 0, 0));
}

TEST(LayeredSurface, CreateReplacesAndFailureMakesEverythingANoOp) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 10, 10));
  ASSERT_TRUE(s.create(nullptr, 3, 7));
  EXPECT_EQ(3, s.width());
  EXPECT_EQ(7, s.height());
  EXPECT_EQ(std::vector<uint32_t>(21, 0u), pixelsOf(s));

  for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {40000, 2}, {-2147483647 - 1, -1}}) {
    EXPECT_FALSE(s.create(nullptr, w, h)) << w << "x" << h;
    EXPECT_FALSE(s.isCreated());
    EXPECT_EQ(nullptr, s.pixels());
    EXPECT_EQ(nullptr, s.dc());
    EXPECT_EQ(0, s.width());
    s.clear();
    s.fill(1, 2, 3, 4);
    s.fillRect(0, 0, 5, 5, 1, 2, 3, 4, true);
    s.fillBorder(1, 2, 3, 4, 2);
    s.applyColorKeyAlpha(0, 0, 5, 5, 1, 2, 3, 4);
    s.applyTwoColorKeyAlpha(0, 0, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8);
    LayeredSurface other;
    ASSERT_TRUE(other.create(nullptr, 2, 2));
    s.copyFrom(0, 0, other);
    s.drawSurface(0, 0, other);
    other.drawSurface(0, 0, s);
    sp::Canvas screen(2, 2);
    s.drawTo(0, 0, &screen);
    EXPECT_EQ(0u, screen.at(0, 0));
    sp::NullWindowSink sink;
    EXPECT_TRUE(s.updateLayeredWindow(&sink, nullptr));
  }
}

TEST(LayeredSurface, SwapExchangesPicturesAndTheirContexts) {
  LayeredSurface a, b;
  ASSERT_TRUE(a.create(nullptr, 3, 2));
  a.fill(255, 0, 0, 255);
  const uint32_t* pixelsOfA = a.pixels();
  a.swap(b);
  EXPECT_FALSE(a.isCreated());
  EXPECT_EQ(nullptr, a.pixels());
  ASSERT_TRUE(b.isCreated());
  EXPECT_EQ(pixelsOfA, b.pixels());  // nothing copied
  EXPECT_EQ(3, b.width());
  EXPECT_EQ(std::vector<uint32_t>(6, 0xFFFF0000u), pixelsOf(b));
  sp::Canvas screen(3, 2);
  b.drawTo(0, 0, &screen);  // its context went with it
  EXPECT_EQ(0xFFFF0000u, screen.at(2, 1));
  b.swap(b);
  EXPECT_EQ(pixelsOfA, b.pixels());
}

TEST(LayeredSurface, UpdateLayeredWindowPresentsThePicture) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 3, 2));
  s.fill(10, 20, 30, 255);
  s.fillRect(1, 0, 2, 2, 255, 255, 255, 128, false);
  std::string path = testsupport::freshFolder("surface") + "/window.png";
  sp::PngWindowSink sink(path);
  sp::Point position{100, 50};
  EXPECT_TRUE(s.updateLayeredWindow(&sink, &position));
  EXPECT_EQ(1, sink.presented());
  EXPECT_EQ(100, sink.lastPosition().x);
  std::vector<uint32_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(sp::readPng(path, shown, w, h));
  EXPECT_EQ(3, w);
  EXPECT_EQ(pixelsOf(s), shown);
}

TEST(LayeredSurface, PaintingAndPushingFromTwoThreads) {
  LayeredSurface s;
  ASSERT_TRUE(s.create(nullptr, 64, 64));
  struct Checker : sp::LayeredWindowSink {
    std::atomic<int> torn{0};
    bool present(const sp::ConstPixelView& picture, const sp::Point*) override {
      uint32_t first = picture.pixels[0];
      for (int i = 0; i < picture.width * picture.height; ++i) torn += picture.pixels[i] != first;
      return true;
    }
  } checker;
  std::atomic<bool> done{false};
  std::thread painter([&] {
    for (int i = 0; i < 200; ++i) s.fill(i & 0xFF, 0, 0, 255);
    done = true;
  });
  while (!done) s.updateLayeredWindow(&checker, nullptr);
  painter.join();
  EXPECT_EQ(0, checker.torn.load());  // every push saw one whole fill
}

#include <libyuv/scale_argb.h>

namespace {

// A surface of the size filled with distinct words (alpha included).
void fillPattern(LayeredSurface& s, uint32_t seed) {
  uint32_t v = seed;
  for (size_t i = 0; i < static_cast<size_t>(s.width()) * s.height(); ++i) {
    v = v * 1664525u + 1013904223u;
    s.pixels()[i] = v;
  }
}

// libyuv's nearest-neighbour scaling of the whole source into a picture of the size.
std::vector<uint32_t> libyuvScaled(const LayeredSurface& source, int width, int height) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  EXPECT_EQ(
      0, libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(source.pixels()), source.width() * 4,
                           source.width(), source.height(), reinterpret_cast<uint8_t*>(out.data()),
                           width * 4, width, height, libyuv::kFilterNone));
  return out;
}

TEST(LayeredSurfaceStretch, TheWholeSourceScaledEqualsLibyuvWithoutFiltering) {
  const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
      {{1280, 720}, {640, 360}},  {{640, 360}, {1280, 720}}, {{1280, 720}, {1280, 720}},
      {{1920, 1080}, {853, 479}}, {{37, 11}, {100, 3}},      {{3, 5}, {1, 1}},
      {{100, 100}, {33, 67}},     {{7, 7}, {64, 2}},
  };
  for (const auto& [from, to] : sizes) {
    LayeredSurface source, dest;
    ASSERT_TRUE(source.create(nullptr, from.first, from.second));
    ASSERT_TRUE(dest.create(nullptr, to.first, to.second));
    fillPattern(source, static_cast<uint32_t>(from.first * 7 + to.second));
    dest.stretchAllFrom(source);
    EXPECT_EQ(libyuvScaled(source, to.first, to.second), pixelsOf(dest))
        << from.first << "x" << from.second << " -> " << to.first << "x" << to.second;
  }
}

TEST(LayeredSurfaceStretch, ARectangleGoesWhereItIsToldAndNothingElseChanges) {
  LayeredSurface source, dest;
  ASSERT_TRUE(source.create(nullptr, 64, 48));
  ASSERT_TRUE(dest.create(nullptr, 50, 40));
  fillPattern(source, 3);
  dest.fill(1, 2, 3, 255);
  const uint32_t background = at(dest, 0, 0);
  dest.stretchFrom(source, Rect(10, 8, 42, 24), Rect(5, 6, 21, 14));  // half size
  // The oracle: libyuv on the source rectangle alone.
  LayeredSurface part;
  ASSERT_TRUE(part.create(nullptr, 32, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) part.pixels()[y * 32 + x] = at(source, 10 + x, 8 + y);
  const std::vector<uint32_t> expected = libyuvScaled(part, 16, 8);
  for (int y = 0; y < dest.height(); ++y)
    for (int x = 0; x < dest.width(); ++x) {
      const bool inside = x >= 5 && x < 21 && y >= 6 && y < 14;
      ASSERT_EQ(inside ? expected[(y - 6) * 16 + (x - 5)] : background, at(dest, x, y))
          << x << "," << y;
    }
}

TEST(LayeredSurfaceStretch, RectanglesOutsideEitherSurfaceAreClippedAndEmptyOnesDrawNothing) {
  LayeredSurface source, dest, whole;
  ASSERT_TRUE(source.create(nullptr, 40, 30));
  ASSERT_TRUE(dest.create(nullptr, 20, 15));
  ASSERT_TRUE(whole.create(nullptr, 20, 15));
  fillPattern(source, 9);
  const std::vector<uint32_t> empty = pixelsOf(dest);
  // Empty and reversed rectangles.
  for (const auto& [from, to] : {std::pair{Rect(0, 0, 0, 30), Rect(0, 0, 20, 15)},
                                 std::pair{Rect(0, 0, 40, 30), Rect(20, 0, 0, 15)},
                                 std::pair{Rect(10, 10, 5, 20), Rect(0, 0, 20, 15)},
                                 std::pair{Rect(0, 0, 40, 30), Rect(0, 15, 20, 15)}}) {
    dest.stretchFrom(source, from, to);
    EXPECT_EQ(empty, pixelsOf(dest));
  }
  // Far outside, and extents that overflow 32 bits: nothing is written out of bounds.
  dest.stretchFrom(source, Rect(0, 0, 40, 30), Rect(-1000, -1000, -10, -10));
  dest.stretchFrom(source, Rect(0, 0, 40, 30), Rect(100, 100, 200, 200));
  EXPECT_EQ(empty, pixelsOf(dest));
  dest.stretchFrom(source, Rect(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647),
                   Rect(-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647));
  dest.stretchFrom(source, Rect(0, 0, 40, 30), Rect(-5, -5, 2147483647, 2147483647));
  dest.stretchFrom(source, Rect(30, 20, 80, 60), Rect(0, 0, 20, 15));
  // A destination larger than the surface keeps the whole rectangle's mapping: the part
  // inside shows the top-left of the scaled picture.
  LayeredSurface big;
  ASSERT_TRUE(big.create(nullptr, 40, 30));
  whole.stretchFrom(source, Rect(0, 0, 40, 30), Rect(0, 0, 40, 30));
  big.stretchAllFrom(source);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(at(big, x, y), at(whole, x, y));
  // A source rectangle reaching past the source: the pixels it would take from outside are
  // left as they were.
  LayeredSurface clipped;
  ASSERT_TRUE(clipped.create(nullptr, 20, 15));
  clipped.stretchFrom(source, Rect(20, 15, 60, 45), Rect(0, 0, 20, 15));  // half size
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      const int sx = 20 + 2 * x + 1, sy = 15 + 2 * y + 1;
      ASSERT_EQ(sx < 40 && sy < 30 ? at(source, sx, sy) : 0u, at(clipped, x, y)) << x << "," << y;
    }
}

TEST(LayeredSurfaceStretch, ASurfaceStretchedOntoItselfReadsTheOriginalPixels) {
  LayeredSurface s, copy, expected;
  ASSERT_TRUE(s.create(nullptr, 16, 16));
  ASSERT_TRUE(copy.create(nullptr, 16, 16));
  ASSERT_TRUE(expected.create(nullptr, 16, 16));
  fillPattern(s, 5);
  copy.copyFrom(0, 0, s);
  expected.copyFrom(0, 0, s);
  expected.stretchFrom(copy, Rect(0, 0, 8, 8), Rect(0, 0, 16, 16));
  s.stretchFrom(s, Rect(0, 0, 8, 8), Rect(0, 0, 16, 16));
  EXPECT_EQ(pixelsOf(expected), pixelsOf(s));
}

}  // namespace
