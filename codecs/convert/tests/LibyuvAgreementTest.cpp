// Our rows against libyuv's BT.601 conversions and packers. libyuv rounds its coefficients
// to fewer bits, so its RGB may differ from ours by a little: over every (Y, U, V) triple each
// 8-bit channel lies within 3 of ours (the blue channel; red and green within 1), and each field
// of the 16-bit formats within 1. The packed YUV rows agree exactly.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "RowLevelWidths.h"
#include "codectest/GuardedBuffer.h"
#include "codectest/KernelInputs.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {
namespace {

using kernelcheck::GuardedBuffer;

constexpr int kWidth = 256;

using LibyuvRow = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                          int, int, int);

// The largest difference per channel between our row and libyuv's, over every triple.
struct Spread {
  int channel[4] = {0, 0, 0, 0};
};

template <class Decode>
Spread compareEveryTriple(void (*ours)(const ColconvRowArgs*), LibyuvRow theirs, int bytesPerPixel,
                          Decode decode) {
  GuardedBuffer y(kWidth), u(kWidth / 2), v(kWidth / 2), a(kWidth * 4), b(kWidth * 4);
  for (int i = 0; i < kWidth; ++i) y.data()[i] = uint8_t(i);
  Spread spread;
  for (int U = 0; U < 256; ++U) {
    for (int V = 0; V < 256; ++V) {
      std::memset(u.data(), U, kWidth / 2);
      std::memset(v.data(), V, kWidth / 2);
      const ColconvRowArgs args{y.data(), u.data(), v.data(), a.data(), kWidth};
      ours(&args);
      theirs(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, b.data(), kWidth * 4,
             kWidth, 1);
      for (int i = 0; i < kWidth; ++i) {
        int mine[4], ref[4];
        decode(a.data() + i * bytesPerPixel, mine);
        decode(b.data() + i * bytesPerPixel, ref);
        for (int c = 0; c < 4; ++c)
          spread.channel[c] = std::max(spread.channel[c], std::abs(mine[c] - ref[c]));
      }
    }
  }
  return spread;
}

void bytes4(const uint8_t* p, int* c) {
  for (int k = 0; k < 4; ++k) c[k] = p[k];
}
void bytes3(const uint8_t* p, int* c) {
  for (int k = 0; k < 3; ++k) c[k] = p[k];
  c[3] = 0;
}
void fields565(const uint8_t* p, int* c) {
  const int w = p[0] | p[1] << 8;
  c[0] = w >> 11, c[1] = (w >> 5) & 63, c[2] = w & 31, c[3] = 0;
}
// Our R555 keeps bit 15 clear; libyuv's ARGB1555 sets it as opaque alpha.
void fields555(const uint8_t* p, int* c) {
  const int w = p[0] | p[1] << 8;
  c[0] = (w >> 10) & 31, c[1] = (w >> 5) & 31, c[2] = w & 31, c[3] = 0;
}

TEST(LibyuvAgreement, FourByteRgb) {
  // libyuv's ARGB is our BGR4 in memory (B, G, R, A), its BGRA our ARGB (A, R, G, B).
  Spread s = compareEveryTriple(colconv_row_to_bgr4_sse2, libyuv::I422ToARGB, 4, bytes4);
  EXPECT_LE(s.channel[0], 3);
  EXPECT_LE(s.channel[1], 1);
  EXPECT_LE(s.channel[2], 1);
  EXPECT_EQ(s.channel[3], 0);
  s = compareEveryTriple(colconv_row_to_argb_sse2, libyuv::I422ToBGRA, 4, bytes4);
  EXPECT_EQ(s.channel[0], 0);
  EXPECT_LE(s.channel[1], 1);
  EXPECT_LE(s.channel[2], 1);
  EXPECT_LE(s.channel[3], 3);
}

TEST(LibyuvAgreement, ThreeByteRgb) {
  const Spread s = compareEveryTriple(colconv_row_to_bgr3_sse2, libyuv::I422ToRGB24, 3, bytes3);
  EXPECT_LE(s.channel[0], 3);
  EXPECT_LE(s.channel[1], 1);
  EXPECT_LE(s.channel[2], 1);
}

// One row of I420 is one row of I422.
TEST(LibyuvAgreement, SixteenBitRgb) {
  Spread s = compareEveryTriple(colconv_row_to_r565_sse2, libyuv::I420ToRGB565, 2, fields565);
  for (int c = 0; c < 3; ++c) EXPECT_LE(s.channel[c], 1) << c;
  s = compareEveryTriple(colconv_row_to_r555_sse2, libyuv::I420ToARGB1555, 2, fields555);
  for (int c = 0; c < 3; ++c) EXPECT_LE(s.channel[c], 1) << c;
}

TEST(LibyuvAgreement, PackedYuvIsExact) {
  using Ours = void (*)(const ColconvRowArgs*);
  using Theirs = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*,
                         int, int, int);
  struct Case {
    const char* name;
    Ours levels[4];
    Theirs reference;
  };
  const Case cases[] = {
      {"yuy2",
       {colconv_row_to_yuy2_c, colconv_row_to_yuy2_mmx, colconv_row_to_yuy2_mmxext,
        colconv_row_to_yuy2_sse2},
       libyuv::I422ToYUY2},
      {"uyvy",
       {colconv_row_to_uyvy_c, colconv_row_to_uyvy_mmx, colconv_row_to_uyvy_mmxext,
        colconv_row_to_uyvy_sse2},
       libyuv::I422ToUYVY},
  };
  kernelcheck::Rng rng(11);
  constexpr int kRow = 1920;
  GuardedBuffer y(kRow), u(kRow / 2), v(kRow / 2), a(kRow * 2), b(kRow * 2);
  for (int trial = 0; trial < 16; ++trial) {
    for (GuardedBuffer* row : {&y, &u, &v})
      kernelcheck::fillBytes(
          row->data(), row->size(),
          trial ? kernelcheck::Fill::Random : kernelcheck::Fill::AlternatingPairs, rng);
    for (const Case& c : cases) {
      c.reference(y.data(), kRow, u.data(), kRow / 2, v.data(), kRow / 2, b.data(), kRow * 2, kRow,
                  1);
      for (int level = 0; level < 4; ++level) {
        const ColconvRowArgs args{y.data(), u.data(), v.data(), a.data(), kRow};
        c.levels[level](&args);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), kRow * 2), 0)
            << c.name << " at " << kLevelNames[level];
      }
    }
  }
}

}  // namespace
}  // namespace colconv_test
