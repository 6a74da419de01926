// The two stretches: nearest-neighbour positions as libyuv samples them, bilinear blends
// against a plain floating-point reference, one-to-one copies, mirrored destinations, the
// opaque bits, clipping and rectangles of any extent.

#include "platform/Stretch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sp = sentrava::platform;

namespace {

// A picture of w x h in rows of `stride` pixels (the padding filled with a marker that must
// never be drawn).
struct Picture {
  int width, height, stride;
  std::vector<uint32_t> words;
  Picture(int w, int h, int s, uint32_t seed)
      : width(w), height(h), stride(s), words(size_t(s) * h, 0xDEADBEEF) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        words[size_t(y) * s + x] = seed;
      }
  }
  sp::ConstPixelView view() const { return {words.data(), width, height, stride}; }
  uint32_t at(int x, int y) const { return words[size_t(y) * stride + x]; }
};

struct Target {
  int width, height;
  std::vector<uint32_t> words;
  Target(int w, int h) : width(w), height(h), words(size_t(w) * h, 0) {}
  sp::PixelView view() { return {words.data(), width, height, width}; }
  uint32_t at(int x, int y) const { return words[size_t(y) * width + x]; }
};

// libyuv's point sampling: (i x step + step / 2) >> 16 with step = (source << 16) / dest.
int pointSample(int i, int source, int dest) {
  const int64_t step = (int64_t(source) << 16) / dest;
  return int(((int64_t(i) * step) + (step >> 1)) >> 16);
}

TEST(StretchNearest, SamplesWhereLibyuvDoes) {
  const Picture source(37, 23, 41, 1);
  for (auto [dw, dh] : {std::pair{37, 23}, {74, 46}, {18, 11}, {50, 7}, {1, 1}}) {
    Target target(dw, dh);
    sp::stretchNearest(target.view(), {0, 0, dw, dh}, source.view(), {0, 0, 37, 23});
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        ASSERT_EQ(source.at(pointSample(x, 37, dw), pointSample(y, 23, dh)), target.at(x, y))
            << dw << "x" << dh << " at " << x << "," << y;
  }
}

TEST(StretchNearest, OneToOneCopiesRowsAndOpaqueBitsAndMirrorsApply) {
  const Picture source(9, 5, 12, 2);
  Target copy(9, 5), opaque(9, 5), mirrored(9, 5);
  sp::stretchNearest(copy.view(), {0, 0, 9, 5}, source.view(), {0, 0, 9, 5});
  sp::stretchNearest(opaque.view(), {0, 0, 9, 5}, source.view(), {0, 0, 9, 5},
                     {0xFF000000u, false});
  sp::stretchNearest(mirrored.view(), {0, 0, 9, 5}, source.view(), {0, 0, 9, 5}, {0, true});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(source.at(x, y), copy.at(x, y));
      EXPECT_EQ(source.at(x, y) | 0xFF000000u, opaque.at(x, y));
      EXPECT_EQ(source.at(x, 4 - y), mirrored.at(x, y));
    }
}

// A plain reference: the centre of each destination pixel mapped into the source, clamped to
// the source's pixels, the four neighbours blended per byte in double precision.
uint32_t bilinearReference(const Picture& p, const sp::PixelRect& from, int dw, int dh, int x,
                           int y) {
  const double sx = from.left + (x + 0.5) * double(from.width()) / dw - 0.5;
  const double sy = from.top + (y + 0.5) * double(from.height()) / dh - 0.5;
  const double cx = std::clamp(sx, double(from.left), double(from.right - 1));
  const double cy = std::clamp(sy, double(from.top), double(from.bottom - 1));
  const int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
  const int x1 = std::min(x0 + 1, from.right - 1), y1 = std::min(y0 + 1, from.bottom - 1);
  const double fx = cx - x0, fy = cy - y0;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto c = [&](int px, int py) { return double((p.at(px, py) >> shift) & 0xFF); };
    const double top = c(x0, y0) * (1 - fx) + c(x1, y0) * fx;
    const double bottom = c(x0, y1) * (1 - fx) + c(x1, y1) * fx;
    out |= uint32_t(std::lround(top * (1 - fy) + bottom * fy)) << shift;
  }
  return out;
}

TEST(StretchBilinear, BlendsAsTheFloatingPointReferenceWithinTwoStepsPerByte) {
  const Picture source(40, 30, 44, 3);
  struct Case {
    sp::PixelRect from;
    int dw, dh;
  } cases[] = {{{0, 0, 40, 30}, 80, 60}, {{0, 0, 40, 30}, 17, 13}, {{0, 0, 40, 30}, 123, 9},
               {{5, 3, 35, 27}, 64, 48}, {{0, 0, 40, 30}, 40, 30}, {{10, 10, 11, 11}, 5, 5},
               {{0, 0, 40, 30}, 1, 1}};
  for (const Case& c : cases) {
    Target target(c.dw, c.dh);
    sp::stretchBilinear(target.view(), {0, 0, c.dw, c.dh}, source.view(), c.from);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        const uint32_t expected = bilinearReference(source, c.from, c.dw, c.dh, x, y);
        const uint32_t got = target.at(x, y);
        for (int shift = 0; shift < 32; shift += 8)
          ASSERT_LE(std::abs(int((expected >> shift) & 0xFF) - int((got >> shift) & 0xFF)), 2)
              << c.dw << "x" << c.dh << " at " << x << "," << y;
      }
  }
}

TEST(StretchBilinear, OneToOneIsAnExactCopyAndMirrorsTurnRows) {
  const Picture source(13, 7, 16, 4);
  Target copy(13, 7), mirrored(13, 7);
  sp::stretchBilinear(copy.view(), {0, 0, 13, 7}, source.view(), {0, 0, 13, 7});
  sp::stretchBilinear(mirrored.view(), {0, 0, 13, 7}, source.view(), {0, 0, 13, 7},
                      {0xFF000000u, true});
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      EXPECT_EQ(source.at(x, y), copy.at(x, y));
      EXPECT_EQ(source.at(x, 6 - y) | 0xFF000000u, mirrored.at(x, y));
    }
}

TEST(StretchBilinear, ALinearRampStaysLinear) {
  // Green rising by 16 a column: a 2x stretch gives 16 k + 4 and 16 k + 12 inside.
  std::vector<uint32_t> ramp(8);
  for (int x = 0; x < 8; ++x) ramp[x] = uint32_t(16 * x) << 8;
  Target target(16, 1);
  sp::stretchBilinear(target.view(), {0, 0, 16, 1}, {ramp.data(), 8, 1, 8}, {0, 0, 8, 1});
  EXPECT_EQ(0u, target.at(0, 0));  // clamped at the edge
  for (int x = 1; x < 15; ++x) EXPECT_EQ(uint32_t(8 * x - 4) << 8, target.at(x, 0)) << x;
  EXPECT_EQ(uint32_t(112) << 8, target.at(15, 0));
}

TEST(Stretch, ClipsToTheTargetAndTheSourceAndSurvivesAnyExtent) {
  const Picture source(20, 10, 20, 5);
  for (auto stretch : {sp::stretchNearest, sp::stretchBilinear}) {
    Target target(10, 10);
    // Half the destination lies left of and above the target.
    stretch(target.view(), {-10, -10, 10, 10}, source.view(), {0, 0, 20, 10}, {});
    EXPECT_NE(0u, target.at(9, 9));
    // Nothing for empty or reversed rectangles, or a source wholly outside the picture.
    Target untouched(10, 10);
    stretch(untouched.view(), {5, 5, 5, 9}, source.view(), {0, 0, 20, 10}, {});
    stretch(untouched.view(), {0, 0, 10, 10}, source.view(), {8, 0, 3, 10}, {});
    stretch(untouched.view(), {0, 0, 10, 10}, source.view(), {30, 30, 40, 40}, {});
    stretch(untouched.view(), {20, 20, 30, 30}, source.view(), {0, 0, 20, 10}, {});
    for (uint32_t word : untouched.words) EXPECT_EQ(0u, word);
    // The widest rectangles 32 bits allow: inside both pictures only (AddressSanitizer
    // watches every access).
    stretch(target.view(), {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, source.view(), {0, 0, 20, 10}, {});
    stretch(target.view(), {0, 0, 10, 10}, source.view(), {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {});
    stretch(target.view(), {-5, -5, INT_MAX, INT_MAX}, source.view(), {-3, -3, 25, 15}, {});
  }
}

TEST(FillPixels, FillsOnlyInsideTheTarget) {
  Target target(4, 3);
  sp::fillPixels(target.view(), {-2, 1, 3, 9}, 0xFF000000u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(y >= 1 && x < 3 ? 0xFF000000u : 0u, target.at(x, y));
}

}  // namespace
