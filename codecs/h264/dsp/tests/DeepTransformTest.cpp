// The deep-sample transforms, adds and stores against 32-bit formula references: the
// transforms against the tests' transcription of clauses 8.5.12 and 8.5.13, the adds against
// Clip3(0, max, dst + r) at bit depths 9 to 12, the stores against the copy and the rounded
// shift.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "H264Reference.h"
#include "codectest/KernelCheck.h"
#include "h264dsp/H264Deep.h"

namespace {

using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Rng;

using IdctI32Sig = void(int32_t*);
using Add16Sig = void(uint16_t*, int32_t*);
using Store16LumaSig = void(uint16_t*, const uint16_t*, int32_t);
using Store16ChromaSig = void(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t);
using Store8LumaSig = void(uint8_t*, const uint16_t*, int32_t);
using Store8ChromaSig = void(uint8_t*, uint8_t*, const uint16_t*, const uint16_t*, int32_t);

// Column-ordered 32-bit coefficients of amplitudes up to 2^20, so that every intermediate value
// fits 32 bits; for the DC-only forms any d00 below 2^31 - 32.
Exerciser<IdctI32Sig> deepCoefficients(int n, bool dcOnly, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<IdctI32Sig>::Call {
            Rng& rng = arena.rng();
            Area& area = arena.buffer("coeffs", 4 * n * n, {16, 0});
            area.compare(1, 4 * n * n);
            int32_t* c = area.as<int32_t>();
            const int amplitude = rng.pick({4, 512, 40000, 1 << 20});
            const int density = rng.pick({1, 8, 64});
            for (int i = 0; i < n * n; ++i)
              c[i] =
                  (i == 0 || rng.uniform(0, 63) < density) ? rng.uniform(-amplitude, amplitude) : 0;
            if (dcOnly)
              c[0] = rng.oneIn(3)
                         ? rng.pick({INT32_MIN, 2147483647 - 32, 640000, -33})
                         : std::min<int32_t>(static_cast<int32_t>(rng.next()), 2147483647 - 32);
            arena.note("amplitude", amplitude);
            arena.note("d00", c[0]);
            return [=](const auto& k) { k(c); };
          }};
}

std::function<IdctI32Sig> transformReference(int n, bool dcOnly) {
  return [=](int32_t* c) {
    if (dcOnly) {
      const int32_t v = static_cast<int32_t>((static_cast<int64_t>(c[0]) + 32) >> 6);
      for (int i = 0; i < n * n; ++i) c[i] = v;
      return;
    }
    int rowMajor[64], r[64];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rowMajor[n * i + j] = c[n * j + i];
    if (n == 4)
      h264ref::inverseTransform4(rowMajor, r);
    else
      h264ref::inverseTransform8(rowMajor, r);
    for (int i = 0; i < n * n; ++i) c[i] = r[i];
  };
}

TEST(DeepTransform, TransformsOfBothLevelsEqualTheStandard) {
  struct Member {
    const char* name;
    IdctI32Sig* fn;
    int n;
    bool dc;
  };
  const Member members[] = {
      {"idct4_i32_mmxext", h264_idct4_i32_mmxext, 4, false},
      {"idct4_i32_sse2", h264_idct4_i32_sse2, 4, false},
      {"idct4_dc_i32_mmxext", h264_idct4_dc_i32_mmxext, 4, true},
      {"idct4_dc_i32_sse2", h264_idct4_dc_i32_sse2, 4, true},
      // The level 1 8x8 form transforms like its level 2 twin; it does not leave the block as
      // it came.
      {"idct8_i32_mmxext", h264_idct8_i32_mmxext, 8, false},
      {"idct8_i32_sse2", h264_idct8_i32_sse2, 8, false},
      {"idct8_dc_i32_mmxext", h264_idct8_dc_i32_mmxext, 8, true},
      {"idct8_dc_i32_sse2", h264_idct8_dc_i32_sse2, 8, true},
  };
  for (const Member& m : members) {
    const auto outcome = kernelcheck::check<IdctI32Sig>({m.name, 0}, transformReference(m.n, m.dc),
                                                        m.fn, deepCoefficients(m.n, m.dc, 300));
    EXPECT_TRUE(outcome.passed) << outcome.report;
  }
}

TEST(DeepTransform, ALargeDcGivesItsValueWithoutWrapping) {
  for (IdctI32Sig* fn : {h264_idct4_i32_mmxext, h264_idct4_i32_sse2, h264_idct4_dc_i32_mmxext,
                         h264_idct4_dc_i32_sse2}) {
    alignas(16) int32_t c[16] = {640000};
    fn(c);
    for (int32_t v : c) EXPECT_EQ(v, 10000);
  }
  // The level 1 8x8 transform changes the block: one coefficient spreads over the residual.
  alignas(16) int32_t c[64] = {};
  c[8] = 6400;  // row 0, column 1
  h264_idct8_i32_mmxext(c);
  EXPECT_NE(c[0], 0);
  EXPECT_NE(c[8], 6400);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[8 * i], c[0]) << "every row starts alike";
}

// Residual adds: a 16-bit working block of samples in 0 .. max and 32-bit residuals in row
// order, of small, 16-bit and 32-bit magnitudes.
Exerciser<Add16Sig> deepAdd(int width, int rows, int max, int trials) {
  return {trials, [=](Arena& arena) -> Exerciser<Add16Sig>::Call {
            Rng& rng = arena.rng();
            Area& dst = arena.plane("dst", rows, 64, {}, {16, 0});
            dst.compare(rows, 2 * width);
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < 32; ++x)
                dst.as<uint16_t>(y)[x] =
                    static_cast<uint16_t>(rng.oneIn(4) ? rng.pick({0, max}) : rng.uniform(0, max));
            Area& res = arena.buffer("residual", 4 * width * rows, {16, 0});
            res.compare(1, 4 * width * rows);
            int32_t* r = res.as<int32_t>();
            const int range = rng.pick({16, 5000, 40000, 2000000000});
            for (int i = 0; i < width * rows; ++i) r[i] = rng.uniform(-range, range);
            arena.note("range", range);
            uint16_t* d = dst.as<uint16_t>();
            return [=](const auto& k) { k(d, r); };
          }};
}

// Clip3(0, max, dst + r) over 4×4 blocks of 16 residuals at the positions of a form.
std::function<Add16Sig> addReference(std::vector<std::pair<int, int>> blocks, int max) {
  return [=](uint16_t* dst, int32_t* residual) {
    for (size_t k = 0; k < blocks.size(); ++k) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          int32_t& r = residual[16 * k + 4 * y + x];
          uint16_t& d = dst[(blocks[k].second + y) * 32 + blocks[k].first + x];
          d = static_cast<uint16_t>(std::clamp<int64_t>(int64_t{d} + r, 0, max));
          r = 0;
        }
    }
  };
}

std::function<Add16Sig> add8x8Reference(int max) {
  return [=](uint16_t* dst, int32_t* residual) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        int32_t& r = residual[8 * y + x];
        uint16_t& d = dst[y * 32 + x];
        d = static_cast<uint16_t>(std::clamp<int64_t>(int64_t{d} + r, 0, max));
        r = 0;
      }
  };
}

TEST(DeepTransform, AddsClampToEveryBitDepth) {
  using Fn = Add16Sig*;
  struct Depth {
    int max;
    Fn add4x4[2], add8x8[2], add16x16[2], chroma8x8[2], chroma8x16[2];
  };
#define DEPTH(d, m)                                                               \
  Depth {                                                                         \
    m, {h264_add16_4x4_b##d##_mmxext, h264_add16_4x4_b##d##_sse2},                \
        {h264_add16_8x8_b##d##_mmxext, h264_add16_8x8_b##d##_sse2},               \
        {h264_add16_16x16_b##d##_mmxext, h264_add16_16x16_b##d##_sse2},           \
        {h264_add16_chroma8x8_b##d##_mmxext, h264_add16_chroma8x8_b##d##_sse2}, { \
      h264_add16_chroma8x16_b##d##_mmxext, h264_add16_chroma8x16_b##d##_sse2      \
    }                                                                             \
  }
  const Depth depths[] = {DEPTH(9, 511), DEPTH(10, 1023), DEPTH(11, 2047), DEPTH(12, 4095)};
#undef DEPTH
  std::vector<std::pair<int, int>> luma16, chroma8, chroma16;
  for (int n = 0; n < 16; ++n)
    luma16.push_back({8 * ((n >> 2) & 1) + 4 * (n & 1), 8 * (n >> 3) + 4 * ((n >> 1) & 1)});
  for (int k = 0; k < 8; ++k) chroma16.push_back({4 * (k & 1), 4 * (k >> 1)});
  chroma8.assign(chroma16.begin(), chroma16.begin() + 4);
  for (const Depth& d : depths) {
    for (int level = 0; level < 2; ++level) {
      const std::string at =
          " max " + std::to_string(d.max) + " level " + std::to_string(level + 1);
      auto run = [&](const char* name, std::function<Add16Sig> ref, Fn fn, int w, int rows) {
        const auto outcome =
            kernelcheck::check<Add16Sig>({name + at, 0}, ref, fn, deepAdd(w, rows, d.max, 48));
        EXPECT_TRUE(outcome.passed) << outcome.report;
      };
      run("add16 4x4", addReference({{0, 0}}, d.max), d.add4x4[level], 4, 4);
      run("add16 8x8", add8x8Reference(d.max), d.add8x8[level], 8, 8);
      run("add16 16x16", addReference(luma16, d.max), d.add16x16[level], 16, 16);
      run("add16 chroma 8x8", addReference(chroma8, d.max), d.chroma8x8[level], 8, 8);
      run("add16 chroma 8x16", addReference(chroma16, d.max), d.chroma8x16[level], 8, 16);
    }
  }
  // 1000 + 100 stores 1023, 1000 - 2000 stores 0, 1000 + 2000000 stores 1023.
  alignas(16) uint16_t dst[32 * 4];
  alignas(16) int32_t res[16] = {100, -2000, 2000000};
  std::fill(dst, dst + 32 * 4, 1000);
  h264_add16_4x4_b10_sse2(dst, res);
  EXPECT_EQ(dst[0], 1023);
  EXPECT_EQ(dst[1], 0);
  EXPECT_EQ(dst[2], 1023);
  EXPECT_EQ(dst[4], 1000);  // beyond the block's width
  for (int32_t r : res) EXPECT_EQ(r, 0);
}

// Stores: a 16-bit working block of any 16-bit values into a picture with margins.
template <class Dst, int Planes>
struct StoreLayout {
  Dst* dst[2];
  const uint16_t* src[2];
  int32_t stride;
};

template <class Dst, int Planes>
StoreLayout<Dst, Planes> storeAreas(Arena& arena, int width, int rows) {
  Rng& rng = arena.rng();
  StoreLayout<Dst, Planes> l{};
  l.stride = 16 * rng.uniform(2, 6) * static_cast<int>(sizeof(Dst));
  for (int p = 0; p < Planes; ++p) {
    Area& pic = arena.plane(p ? "pictureCr" : "pictureCb", rows, l.stride, {1, 1, 16}, {16, 0});
    pic.fill(kernelcheck::Fill::Random, rng);
    pic.compare(rows, width * static_cast<int>(sizeof(Dst)));
    Area& work = arena.plane(p ? "workCr" : "workCb", rows, 64, {}, {16, 0});
    work.fill(kernelcheck::randomFill(rng), rng);
    l.dst[p] = pic.as<Dst>();
    l.src[p] = work.as<uint16_t>();
  }
  arena.note("dstStride", l.stride);
  return l;
}

template <class Dst>
void storeReference(Dst* dst, const uint16_t* src, int32_t stride, int width, int rows, int shift) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = src[32 * y + x];
      Dst* row = reinterpret_cast<Dst*>(reinterpret_cast<uint8_t*>(dst) + y * stride);
      row[x] =
          shift == 0
              ? static_cast<Dst>(v)
              : static_cast<Dst>(std::min(255, std::min(65535, v + (1 << (shift - 1))) >> shift));
    }
}

TEST(DeepStore, StoresCopyOrRoundTheWorkingBlock) {
  struct Level {
    Store16LumaSig* luma16;
    Store16ChromaSig *chroma16_8, *chroma16_16;
    Store8LumaSig* luma8[4];
    Store8ChromaSig *chroma8_8[4], *chroma8_16[4];
  };
#define STORE_LEVEL(l)                                                                             \
  Level {                                                                                          \
    h264_store16_luma16x16_##l, h264_store16_chroma8x8_##l, h264_store16_chroma8x16_##l,           \
        {h264_store8_luma16x16_s1_##l, h264_store8_luma16x16_s2_##l, h264_store8_luma16x16_s3_##l, \
         h264_store8_luma16x16_s4_##l},                                                            \
        {h264_store8_chroma8x8_s1_##l, h264_store8_chroma8x8_s2_##l, h264_store8_chroma8x8_s3_##l, \
         h264_store8_chroma8x8_s4_##l},                                                            \
    {                                                                                              \
      h264_store8_chroma8x16_s1_##l, h264_store8_chroma8x16_s2_##l, h264_store8_chroma8x16_s3_##l, \
          h264_store8_chroma8x16_s4_##l                                                            \
    }                                                                                              \
  }
  const Level levels[2] = {STORE_LEVEL(mmx), STORE_LEVEL(sse2)};
#undef STORE_LEVEL
  kernelcheck::Outcome all;
  for (const Level& level : levels) {
    all.add(kernelcheck::check<Store16LumaSig>(
        {"store16 luma", 0},
        [](uint16_t* d, const uint16_t* s, int32_t st) { storeReference(d, s, st, 16, 16, 0); },
        level.luma16, {12, [](Arena& a) -> Exerciser<Store16LumaSig>::Call {
                         auto l = storeAreas<uint16_t, 1>(a, 16, 16);
                         return [=](const auto& k) { k(l.dst[0], l.src[0], l.stride); };
                       }}));
    for (int rows : {8, 16}) {
      all.add(kernelcheck::check<Store16ChromaSig>(
          {"store16 chroma " + std::to_string(rows), 0},
          [rows](uint16_t* dCb, uint16_t* dCr, const uint16_t* sCb, const uint16_t* sCr,
                 int32_t st) {
            storeReference(dCb, sCb, st, 8, rows, 0);
            storeReference(dCr, sCr, st, 8, rows, 0);
          },
          rows == 8 ? level.chroma16_8 : level.chroma16_16,
          {12, [rows](Arena& a) -> Exerciser<Store16ChromaSig>::Call {
             auto l = storeAreas<uint16_t, 2>(a, 8, rows);
             return [=](const auto& k) { k(l.dst[0], l.dst[1], l.src[0], l.src[1], l.stride); };
           }}));
    }
    for (int s = 1; s <= 4; ++s) {
      all.add(kernelcheck::check<Store8LumaSig>(
          {"store8 luma s" + std::to_string(s), 0},
          [s](uint8_t* d, const uint16_t* src, int32_t st) {
            storeReference(d, src, st, 16, 16, s);
          },
          level.luma8[s - 1], {12, [](Arena& a) -> Exerciser<Store8LumaSig>::Call {
                                 auto l = storeAreas<uint8_t, 1>(a, 16, 16);
                                 return [=](const auto& k) { k(l.dst[0], l.src[0], l.stride); };
                               }}));
      for (int rows : {8, 16}) {
        all.add(kernelcheck::check<Store8ChromaSig>(
            {"store8 chroma " + std::to_string(rows) + " s" + std::to_string(s), 0},
            [rows, s](uint8_t* dCb, uint8_t* dCr, const uint16_t* sCb, const uint16_t* sCr,
                      int32_t st) {
              storeReference(dCb, sCb, st, 8, rows, s);
              storeReference(dCr, sCr, st, 8, rows, s);
            },
            rows == 8 ? level.chroma8_8[s - 1] : level.chroma8_16[s - 1],
            {12, [rows](Arena& a) -> Exerciser<Store8ChromaSig>::Call {
               auto l = storeAreas<uint8_t, 2>(a, 8, rows);
               return [=](const auto& k) { k(l.dst[0], l.dst[1], l.src[0], l.src[1], l.stride); };
             }}));
      }
    }
  }
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 2 * (3 + 4 * 3));
  // s = 2: 1023 and 1021 store 255, 1 stores 0, 2 stores 1; s = 4: 65535 stores 255.
  alignas(16) uint16_t work[32 * 16] = {1023, 1021, 1, 2};
  alignas(16) uint8_t picture[16 * 16];
  h264_store8_luma16x16_s2_sse2(picture, work, 16);
  EXPECT_EQ(std::vector<int>(picture, picture + 4), (std::vector<int>{255, 255, 0, 1}));
  work[0] = 65535;
  h264_store8_luma16x16_s4_mmx(picture, work, 16);
  EXPECT_EQ(picture[0], 255);
}

}  // namespace
