// The YUV to RGB rows against the fixed-point formulas of the two coefficient sets, over every
// (Y, U, V) triple, and the worked values.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codectest/GuardedBuffer.h"
#include "codectest/KernelInputs.h"
#include "rows/RowPrimitives.h"

namespace colconv_test {
namespace {

using kernelcheck::GuardedBuffer;

// The formulas, written out on their own: x >> n of a signed value is floor(x / 2^n).
int floorDiv(int num, int den) { return num >= 0 ? num / den : -((-num + den - 1) / den); }
int clip(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

enum class Set { kOne, kTwoPlain, kTwoSimd };

Rgb formula(Set set, int Y, int U, int V) {
  const int u = U - 128, v = V - 128;
  if (set == Set::kOne) {
    const int y = Y - 16;
    return {clip(floorDiv(19077 * y + 26149 * v + 8192, 16384)),
            clip(floorDiv(19077 * y - 6419 * u - 13320 * v + 8192, 16384)),
            clip(floorDiv(9539 * y + 16525 * u + 4096, 8192))};
  }
  const int green = set == Set::kTwoPlain ? -floorDiv(11437 * v + 5506 * u + 8192, 16384)
                                          : floorDiv(8192 - 11437 * v - 5506 * u, 16384);
  return {clip(Y + floorDiv(22463 * v + 8192, 16384)), clip(Y + green),
          clip(Y + floorDiv(28378 * u + 8192, 16384))};
}

enum class Layout { kBgrx, kXrgb, kBgr, k565, k555 };
constexpr int kBytes[] = {4, 4, 3, 2, 2};

void put(Layout layout, uint8_t* p, Rgb c) {
  switch (layout) {
    case Layout::kBgrx: p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255; break;
    case Layout::kXrgb: p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b; break;
    case Layout::kBgr: p[0] = c.b, p[1] = c.g, p[2] = c.r; break;
    case Layout::k565: {
      const int w = (c.r >> 3) * 2048 + (c.g >> 2) * 32 + (c.b >> 3);
      p[0] = w & 0xFF, p[1] = w >> 8;
      break;
    }
    case Layout::k555: {
      const int w = (c.r >> 3) * 1024 + (c.g >> 3) * 32 + (c.b >> 3);
      p[0] = w & 0xFF, p[1] = w >> 8;
      break;
    }
  }
}

struct Converter {
  const char* name;
  void (*row)(const ColconvRowArgs*);
  Layout layout;
  Set set;
  bool avx2 = false;  // runs only where the processor has AVX2
};

constexpr Set kOne = Set::kOne, kTwoC = Set::kTwoPlain, kTwoS = Set::kTwoSimd;
const Converter kConverters[] = {
    {"bgr4_c", colconv_row_to_bgr4_c, Layout::kBgrx, kOne},
    {"bgr4_mmx", colconv_row_to_bgr4_mmx, Layout::kBgrx, kOne},
    {"bgr4_mmxext", colconv_row_to_bgr4_mmxext, Layout::kBgrx, kOne},
    {"bgr4_sse2_xmm", colconv_row_to_bgr4_sse2_xmm, Layout::kBgrx, kOne},
    {"bgr4_sse2_avx2", colconv_row_to_bgr4_sse2_avx2, Layout::kBgrx, kOne, true},
    {"argb_c", colconv_row_to_argb_c, Layout::kXrgb, kOne},
    {"argb_mmx", colconv_row_to_argb_mmx, Layout::kXrgb, kOne},
    {"argb_mmxext", colconv_row_to_argb_mmxext, Layout::kXrgb, kOne},
    {"argb_sse2_xmm", colconv_row_to_argb_sse2_xmm, Layout::kXrgb, kOne},
    {"argb_sse2_avx2", colconv_row_to_argb_sse2_avx2, Layout::kXrgb, kOne, true},
    {"bgr3_c", colconv_row_to_bgr3_c, Layout::kBgr, kOne},
    {"bgr3_mmx", colconv_row_to_bgr3_mmx, Layout::kBgr, kOne},
    {"bgr3_mmxext", colconv_row_to_bgr3_mmxext, Layout::kBgr, kOne},
    {"bgr3_sse2_xmm", colconv_row_to_bgr3_sse2_xmm, Layout::kBgr, kOne},
    {"bgr3_sse2_avx2", colconv_row_to_bgr3_sse2_avx2, Layout::kBgr, kOne, true},
    {"r565_c", colconv_row_to_r565_c, Layout::k565, kOne},
    {"r565_mmx", colconv_row_to_r565_mmx, Layout::k565, kOne},
    {"r565_mmxext", colconv_row_to_r565_mmxext, Layout::k565, kOne},
    {"r565_sse2_xmm", colconv_row_to_r565_sse2_xmm, Layout::k565, kOne},
    {"r565_sse2_avx2", colconv_row_to_r565_sse2_avx2, Layout::k565, kOne, true},
    {"r555_c", colconv_row_to_r555_c, Layout::k555, kOne},
    {"r555_mmx", colconv_row_to_r555_mmx, Layout::k555, kOne},
    {"r555_mmxext", colconv_row_to_r555_mmxext, Layout::k555, kOne},
    {"r555_sse2_xmm", colconv_row_to_r555_sse2_xmm, Layout::k555, kOne},
    {"r555_sse2_avx2", colconv_row_to_r555_sse2_avx2, Layout::k555, kOne, true},
    {"r32c_c", colconv_row_to_r32c_c, Layout::kBgrx, kTwoC},
    {"r32c_mmx", colconv_row_to_r32c_mmx, Layout::kBgrx, kTwoS},
    {"r32c_mmxext", colconv_row_to_r32c_mmxext, Layout::kBgrx, kTwoS},
    {"r32c_sse2_xmm", colconv_row_to_r32c_sse2_xmm, Layout::kBgrx, kTwoS},
    {"r32c_sse2_avx2", colconv_row_to_r32c_sse2_avx2, Layout::kBgrx, kTwoS, true},
    {"r24c_c", colconv_row_to_r24c_c, Layout::kBgr, kTwoC},
    {"r24c_mmx", colconv_row_to_r24c_mmx, Layout::kBgr, kTwoS},
    {"r24c_mmxext", colconv_row_to_r24c_mmxext, Layout::kBgr, kTwoS},
    {"r24c_sse2_xmm", colconv_row_to_r24c_sse2_xmm, Layout::kBgr, kTwoS},
    {"r24c_sse2_avx2", colconv_row_to_r24c_sse2_avx2, Layout::kBgr, kTwoS, true},
};

// Rows of 256 pixels: luma 0 to 255 under one (U, V) pair, so the 65536 rows cover every
// triple. Each converter's row is compared with the formula's bytes in one go.
TEST(RgbRows, EveryTripleMatchesItsCoefficientSetAtEveryLevel) {
  constexpr int kWidth = 256;
  GuardedBuffer luma(kWidth), u(kWidth / 2), v(kWidth / 2), out(kWidth * 4);
  for (int i = 0; i < kWidth; ++i) luma.data()[i] = uint8_t(i);
  std::array<std::array<std::vector<uint8_t>, 5>, 3> expected;
  std::vector<std::string> failures;
  for (int U = 0; U < 256; ++U) {
    for (int V = 0; V < 256; ++V) {
      std::memset(u.data(), U, kWidth / 2);
      std::memset(v.data(), V, kWidth / 2);
      for (int s = 0; s < 3; ++s) {
        for (int l = 0; l < 5; ++l) {
          if (s != 0 && Layout(l) != Layout::kBgrx && Layout(l) != Layout::kBgr) continue;
          std::vector<uint8_t>& row = expected[s][l];
          row.resize(kWidth * kBytes[l]);
          for (int Y = 0; Y < kWidth; ++Y)
            put(Layout(l), row.data() + Y * kBytes[l], formula(Set(s), Y, U, V));
        }
      }
      for (const Converter& c : kConverters) {
        if (c.avx2 && !__builtin_cpu_supports("avx2")) continue;
        const ColconvRowArgs args{luma.data(), u.data(), v.data(), out.data(), kWidth};
        c.row(&args);
        const std::vector<uint8_t>& want = expected[int(c.set)][int(c.layout)];
        if (std::memcmp(out.data(), want.data(), want.size()) != 0 && failures.size() < 10)
          failures.push_back(std::string(c.name) + " at U " + std::to_string(U) + ", V " +
                             std::to_string(V));
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(RgbRows, TheTwoGreensOfTheSecondSetDifferAtExactlySixChromaPairs) {
  std::set<std::pair<int, int>> differing;
  for (int U = 0; U < 256; ++U) {
    for (int V = 0; V < 256; ++V) {
      for (int Y = 0; Y < 256; ++Y) {
        const Rgb plain = formula(Set::kTwoPlain, Y, U, V), simd = formula(Set::kTwoSimd, Y, U, V);
        EXPECT_EQ(plain.r, simd.r);
        EXPECT_EQ(plain.b, simd.b);
        if (plain.g != simd.g) {
          EXPECT_EQ(simd.g, plain.g + 1);
          differing.insert({U, V});
        }
      }
    }
  }
  const std::set<std::pair<int, int>> six = {{7, 250},  {79, 42},   {92, 232},
                                             {164, 24}, {177, 214}, {249, 6}};
  EXPECT_EQ(differing, six);
}

// One pixel pair of equal luma through a row.
std::vector<uint8_t> convertPair(void (*row)(const ColconvRowArgs*), int Y, int U, int V,
                                 int bytes) {
  GuardedBuffer luma(32), u(16), v(16), out(32 * 4);
  std::memset(luma.data(), Y, 32);
  std::memset(u.data(), U, 16);
  std::memset(v.data(), V, 16);
  const ColconvRowArgs args{luma.data(), u.data(), v.data(), out.data(), 32};
  row(&args);
  return std::vector<uint8_t>(out.data(), out.data() + bytes);
}

struct WorkedValue {
  int y, u, v;
  Rgb set1, set2;
};

TEST(RgbRows, WorkedValuesOfBothSets) {
  const WorkedValue cases[] = {
      {16, 128, 128, {0, 0, 0}, {16, 16, 16}},
      {235, 128, 128, {255, 255, 255}, {235, 235, 235}},
      {128, 128, 128, {130, 130, 130}, {128, 128, 128}},
      {0, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {255, 128, 128, {255, 255, 255}, {255, 255, 255}},
      {81, 90, 240, {254, 0, 0}, {235, 16, 15}},
      {255, 255, 255, {255, 125, 255}, {255, 124, 255}},
      {0, 0, 0, {0, 136, 0}, {0, 132, 0}},
      {126, 128, 128, {128, 128, 128}, {126, 126, 126}},
  };
  for (const WorkedValue& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + ", " + std::to_string(c.u) + ", " + std::to_string(c.v));
    const std::vector<uint8_t> set1 = convertPair(colconv_row_to_bgr3_c, c.y, c.u, c.v, 3);
    EXPECT_EQ((Rgb{set1[2], set1[1], set1[0]}), c.set1);
    const std::vector<uint8_t> set2 = convertPair(colconv_row_to_r24c_c, c.y, c.u, c.v, 3);
    EXPECT_EQ((Rgb{set2[2], set2[1], set2[0]}), c.set2);
  }
}

TEST(RgbRows, WorkedBytesOfTheLayouts) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(convertPair(colconv_row_to_bgr4_sse2, 16, 128, 128, 4), (Bytes{0, 0, 0, 0xFF}));
  EXPECT_EQ(convertPair(colconv_row_to_r32c_c, 16, 128, 128, 4), (Bytes{0x10, 0x10, 0x10, 0xFF}));
  EXPECT_EQ(convertPair(colconv_row_to_argb_mmx, 16, 128, 128, 4), (Bytes{0xFF, 0, 0, 0}));
  EXPECT_EQ(convertPair(colconv_row_to_r565_c, 128, 128, 128, 2), (Bytes{0x10, 0x84}));
  EXPECT_EQ(convertPair(colconv_row_to_r555_c, 128, 128, 128, 2), (Bytes{0x10, 0x42}));
  EXPECT_EQ(convertPair(colconv_row_to_r565_sse2, 81, 90, 240, 2), (Bytes{0x00, 0xF8}));
  EXPECT_EQ(convertPair(colconv_row_to_r555_sse2, 81, 90, 240, 2), (Bytes{0x00, 0x7C}));
  EXPECT_EQ(convertPair(colconv_row_to_r565_mmxext, 235, 128, 128, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(convertPair(colconv_row_to_r555_mmxext, 235, 128, 128, 2), (Bytes{0xFF, 0x7F}));
  EXPECT_EQ(convertPair(colconv_row_to_r24c_sse2, 16, 128, 128, 3), (Bytes{0x10, 0x10, 0x10}));
  EXPECT_EQ(convertPair(colconv_row_to_r24c_mmx, 235, 128, 128, 3), (Bytes{0xEB, 0xEB, 0xEB}));
  // Half-way greens of the second set: plain rounds the term up before subtracting it.
  EXPECT_EQ(convertPair(colconv_row_to_r32c_c, 100, 79, 42, 4), (Bytes{0x0F, 0xB0, 0x00, 0xFF}));
  EXPECT_EQ(convertPair(colconv_row_to_r32c_sse2, 100, 79, 42, 4), (Bytes{0x0F, 0xB1, 0x00, 0xFF}));
  EXPECT_EQ(convertPair(colconv_row_to_r32c_mmx, 100, 79, 42, 4), (Bytes{0x0F, 0xB1, 0x00, 0xFF}));
  EXPECT_EQ(convertPair(colconv_row_to_r24c_c, 100, 7, 250, 3)[1], 55);
  EXPECT_EQ(convertPair(colconv_row_to_r24c_sse2, 100, 7, 250, 3)[1], 56);
  EXPECT_EQ(convertPair(colconv_row_to_r32c_c, 100, 249, 6, 4)[1], 144);
  EXPECT_EQ(convertPair(colconv_row_to_r32c_sse2, 100, 249, 6, 4)[1], 145);
}

// The rows above have one chroma pair throughout; here every pair has samples of its own, so a
// pair's chroma reaching the wrong pixels (the 256-bit rows hold a step's pixel groups in
// alternate lanes) shows, and every width from 0 to 160 runs the whole steps, the SSE2 rest and
// the scalar end, in rows with no byte to spare (guarded and, under AddressSanitizer, poisoned).
// The row pairs write two rows on one chroma row.
TEST(RgbRows, Avx2RowsAndPairsMatchTheFormulaAtEveryWidthWithChromaOfTheirOwn) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  struct Pair {
    const char* name;
    void (*row)(const ColconvRowArgs*);
    void (*pair)(const ColconvRowPairArgs*);
    Layout layout;
    Set set;
  };
  const Pair rows[] = {
      {"bgr4", colconv_row_to_bgr4_sse2_avx2, colconv_row_pair_to_bgr4_sse2_avx2, Layout::kBgrx, kOne},
      {"argb", colconv_row_to_argb_sse2_avx2, colconv_row_pair_to_argb_sse2_avx2, Layout::kXrgb, kOne},
      {"bgr3", colconv_row_to_bgr3_sse2_avx2, colconv_row_pair_to_bgr3_sse2_avx2, Layout::kBgr, kOne},
      {"r565", colconv_row_to_r565_sse2_avx2, colconv_row_pair_to_r565_sse2_avx2, Layout::k565, kOne},
      {"r555", colconv_row_to_r555_sse2_avx2, colconv_row_pair_to_r555_sse2_avx2, Layout::k555, kOne},
      {"r32c", colconv_row_to_r32c_sse2_avx2, colconv_row_pair_to_r32c_sse2_avx2, Layout::kBgrx, kTwoS},
      {"r24c", colconv_row_to_r24c_sse2_avx2, colconv_row_pair_to_r24c_sse2_avx2, Layout::kBgr, kTwoS},
  };
  kernelcheck::Rng rng(63);
  int compared = 0;
  for (const Pair& c : rows) {
    const int bpp = kBytes[int(c.layout)];
    for (int width = 0; width <= 160; ++width) {
      const int pairs = width / 2;
      GuardedBuffer luma0(width), luma1(width), u(pairs), v(pairs);
      GuardedBuffer out0(width * bpp), out1(width * bpp);
      for (int i = 0; i < width; ++i) luma0.data()[i] = uint8_t(rng.uniform(0, 255));
      for (int i = 0; i < width; ++i) luma1.data()[i] = uint8_t(rng.uniform(0, 255));
      for (int i = 0; i < pairs; ++i) u.data()[i] = uint8_t(rng.uniform(0, 255));
      for (int i = 0; i < pairs; ++i) v.data()[i] = uint8_t(rng.uniform(0, 255));
      std::vector<uint8_t> want0(width * bpp, 0x5A), want1(width * bpp, 0x5A);
      for (int x = 0; x < 2 * pairs; ++x) {
        put(c.layout, want0.data() + x * bpp,
            formula(c.set, luma0.data()[x], u.data()[x / 2], v.data()[x / 2]));
        put(c.layout, want1.data() + x * bpp,
            formula(c.set, luma1.data()[x], u.data()[x / 2], v.data()[x / 2]));
      }
      std::memset(out0.data(), 0x5A, width * bpp);
      const ColconvRowArgs one{luma0.data(), u.data(), v.data(), out0.data(), width};
      c.row(&one);
      EXPECT_EQ(std::vector<uint8_t>(out0.data(), out0.data() + width * bpp), want0)
          << c.name << " row, width " << width;
      std::memset(out0.data(), 0x5A, width * bpp);
      std::memset(out1.data(), 0x5A, width * bpp);
      const ColconvRowPairArgs two{{luma0.data(), luma1.data()}, u.data(), v.data(),
                                   {out0.data(), out1.data()}, width};
      c.pair(&two);
      EXPECT_EQ(std::vector<uint8_t>(out0.data(), out0.data() + width * bpp), want0)
          << c.name << " pair, first row, width " << width;
      EXPECT_EQ(std::vector<uint8_t>(out1.data(), out1.data() + width * bpp), want1)
          << c.name << " pair, second row, width " << width;
      EXPECT_TRUE(out0.guardsIntact() && out1.guardsIntact()) << c.name << " width " << width;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 7 * 161);
}

TEST(RgbRows, ThePixelsOfAPairShareTheirChroma) {
  GuardedBuffer luma(2), u(1), v(1), out(8);
  luma.data()[0] = 16, luma.data()[1] = 235, u.data()[0] = 128, v.data()[0] = 128;
  const ColconvRowArgs args{luma.data(), u.data(), v.data(), out.data(), 2};
  colconv_row_to_bgr4_c(&args);
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + 8),
            (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(RgbRows, PlainRowsWriteWholePairsOnly) {
  GuardedBuffer luma(17), u(8), v(8), out(17 * 4);
  std::memset(out.data(), 0x77, out.size());
  const ColconvRowArgs args{luma.data(), u.data(), v.data(), out.data(), 17};
  colconv_row_to_bgr4_c(&args);
  for (int i = 64; i < 68; ++i) EXPECT_EQ(out.data()[i], 0x77);
  EXPECT_TRUE(out.guardsIntact());
}

}  // namespace
}  // namespace colconv_test
