// Luma interpolation on 16-bit samples against the 32-bit formulas of clause 8.4.2.2.1 at bit
// depths 9 to 12, clamped to 0 .. max: every kind, width and mode, on sources of random and
// extreme samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "codectest/KernelCheck.h"
#include "h264dsp/H264Deep.h"

namespace {

using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Rng;

using Copy16Sig = void(uint16_t*, const uint16_t*, int32_t, int32_t);
using Half16Sig = void(uint16_t*, const uint16_t*, int32_t, int32_t, const int16_t*);
using Blend16Sig = void(uint16_t*, const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t,
                        const int16_t*);
using Centre16Sig = void(uint16_t*, int32_t*, const uint16_t*, int32_t, int32_t, const int16_t*);
using CentreBlend16Sig = void(uint16_t*, const uint16_t*, const int32_t*, int32_t, const int16_t*);

constexpr int kTmp = kH264Intermediate32RowEntries;

int deepHeight(int width, Rng& rng) {
  return width == 16 ? rng.pick({8, 16}) : width == 8 ? rng.pick({4, 8, 16}) : rng.pick({4, 8});
}

// 16-bit samples in 0 .. max: random, the extremes, or a smooth walk.
// Samples colFrom .. colFrom + count - 1 of rows rowFrom .. rowFrom + rows - 1.
void fillSamples(Area& area, int rows, int count, int rowFrom, int max, Rng& rng, int colFrom = 0) {
  const int mode = rng.uniform(0, 2);
  int walk = rng.uniform(0, max);
  for (int y = rowFrom; y < rowFrom + rows; ++y)
    for (int x = colFrom; x < colFrom + count; ++x) {
      uint16_t& s = area.as<uint16_t>(y)[x];
      if (mode == 0) s = static_cast<uint16_t>(rng.uniform(0, max));
      if (mode == 1) s = static_cast<uint16_t>(rng.oneIn(2) ? max : 0);
      if (mode == 2)
        s = static_cast<uint16_t>(walk = std::clamp(walk + rng.uniform(-40, 40), 0, max));
    }
}

struct DeepTrial {
  uint16_t* dst;
  const uint16_t* src;
  int32_t stride;  // bytes
  int rows;
  const int16_t* maxVec;
};

// The destination (64-byte rows), a source plane with 2 samples left and above and 3 right and
// below, and the max vector.
DeepTrial deepTrial(Arena& arena, int width, int max) {
  Rng& rng = arena.rng();
  DeepTrial t{};
  t.rows = deepHeight(width, rng);
  Area& dst = arena.plane("dst", t.rows, 64, {}, {16, 0});
  fillSamples(dst, t.rows, 32, 0, max, rng);
  dst.compare(t.rows, 2 * width);
  const int samples = 2 + width + 3 + rng.uniform(0, 12);
  t.stride = 2 * samples;
  Area& src = arena.plane("src", t.rows, t.stride, {2, 3, 4}, {16, 2 * rng.uniform(0, 7)});
  fillSamples(src, t.rows + 5, samples, -2, max, rng, -2);
  t.src = src.as<uint16_t>();
  t.dst = dst.as<uint16_t>();
  Area& m = arena.buffer("maxVec", 16, {16, 0});
  for (int i = 0; i < 8; ++i) m.as<int16_t>()[i] = static_cast<int16_t>(max);
  t.maxVec = m.as<int16_t>();
  arena.note("rows", t.rows);
  arena.note("stride", t.stride);
  arena.note("max", max);
  return t;
}

// Sample (x, y) of a plane with a byte stride.
int at(const uint16_t* p, int32_t stride, int x, int y) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p) +
                                           static_cast<ptrdiff_t>(y) * stride)[x];
}
int sixTapAt(const uint16_t* p, int32_t stride, int x, int y, bool horizontal) {
  auto s = [&](int k) { return horizontal ? at(p, stride, x + k, y) : at(p, stride, x, y + k); };
  return s(-2) - 5 * s(-1) + 20 * s(0) + 20 * s(1) - 5 * s(2) + s(3);
}
int clampTo(int v, int max) { return std::clamp(v, 0, max); }
void put(uint16_t& d, int v, bool avg) { d = static_cast<uint16_t>(avg ? (d + v + 1) >> 1 : v); }

TEST(DeepLuma, EveryKernelEqualsTheStandardAtBitDepths9To12) {
  struct Group {
    bool avg;
    int width;
    Copy16Sig* copy;
    Half16Sig *h, *v;
    Blend16Sig *hblend, *vblend;
    Centre16Sig* hv;
    CentreBlend16Sig* hvblend;
  };
#define GROUP(mode, avg, w)                                                        \
  Group {                                                                          \
    avg, w, h264_luma16_##mode##_copy##w##_sse2, h264_luma16_##mode##_h##w##_sse2, \
        h264_luma16_##mode##_v##w##_sse2, h264_luma16_##mode##_hblend##w##_sse2,   \
        h264_luma16_##mode##_vblend##w##_sse2, h264_luma16_##mode##_hv##w##_sse2,  \
        h264_luma16_##mode##_hvblend##w##_sse2                                     \
  }
  const Group groups[] = {GROUP(put, false, 16), GROUP(put, false, 8), GROUP(put, false, 4),
                          GROUP(avg, true, 16),  GROUP(avg, true, 8),  GROUP(avg, true, 4)};
#undef GROUP
  kernelcheck::Outcome all;
  for (int depth = 9; depth <= 12; ++depth) {
    const int max = (1 << depth) - 1;
    for (const Group& g : groups) {
      const int w = g.width;
      const bool avg = g.avg;
      const std::string name = std::string(avg ? "avg " : "put ") + std::to_string(w) + " depth " +
                               std::to_string(depth) + " ";
      const int trials = 12;
      all.add(kernelcheck::check<Copy16Sig>(
          {name + "copy", 0},
          [=](uint16_t* d, const uint16_t* s, int32_t st, int32_t rows) {
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < w; ++x) put(d[32 * y + x], at(s, st, x, y), avg);
          },
          g.copy, {trials, [=](Arena& a) -> Exerciser<Copy16Sig>::Call {
                     const DeepTrial t = deepTrial(a, w, max);
                     return [=](const auto& k) { k(t.dst, t.src, t.stride, t.rows); };
                   }}));
      for (bool horizontal : {true, false}) {
        all.add(kernelcheck::check<Half16Sig>(
            {name + (horizontal ? "h" : "v"), 0},
            [=](uint16_t* d, const uint16_t* s, int32_t st, int32_t rows, const int16_t*) {
              for (int y = 0; y < rows; ++y)
                for (int x = 0; x < w; ++x)
                  put(d[32 * y + x], clampTo((sixTapAt(s, st, x, y, horizontal) + 16) >> 5, max),
                      avg);
            },
            horizontal ? g.h : g.v, {trials, [=](Arena& a) -> Exerciser<Half16Sig>::Call {
                                       const DeepTrial t = deepTrial(a, w, max);
                                       return [=](const auto& k) {
                                         k(t.dst, t.src, t.stride, t.rows, t.maxVec);
                                       };
                                     }}));
        all.add(kernelcheck::check<Blend16Sig>(
            {name + (horizontal ? "hblend" : "vblend"), 0},
            [=](uint16_t* d, const uint16_t* s, const uint16_t* b, int32_t st, int32_t bst,
                int32_t rows, const int16_t*) {
              for (int y = 0; y < rows; ++y)
                for (int x = 0; x < w; ++x) {
                  const int half = clampTo((sixTapAt(s, st, x, y, horizontal) + 16) >> 5, max);
                  put(d[32 * y + x], (half + at(b, bst, x, y) + 1) >> 1, avg);
                }
            },
            horizontal ? g.hblend : g.vblend,
            {trials, [=](Arena& a) -> Exerciser<Blend16Sig>::Call {
               const DeepTrial t = deepTrial(a, w, max);
               const bool own = a.rng().oneIn(2);
               const uint16_t* blend = t.src + (a.rng().oneIn(2) ? 1 : 0);
               int32_t blendStride = t.stride;
               if (!own) {
                 Area& b = a.plane("blend", t.rows, 64, {}, {16, 0});
                 fillSamples(b, t.rows, 32, 0, max, a.rng());
                 blend = b.as<uint16_t>();
                 blendStride = 64;
               }
               return [=](const auto& k) {
                 k(t.dst, t.src, blend, t.stride, blendStride, t.rows, t.maxVec);
               };
             }}));
      }
      all.add(kernelcheck::check<Centre16Sig>(
          {name + "hv", 0},
          [=](uint16_t* d, int32_t* tmp, const uint16_t* s, int32_t st, int32_t rows,
              const int16_t*) {
            for (int y = 0; y < rows; ++y) {
              for (int e = 0; e < w + 5; ++e) tmp[kTmp * y + e] = sixTapAt(s, st, e - 2, y, false);
              for (int x = 0; x < w; ++x) {
                const int32_t* t = tmp + kTmp * y + x;
                const int64_t sum = int64_t{t[0]} - 5 * (t[1] + t[4]) + 20 * (t[2] + t[3]) + t[5];
                put(d[32 * y + x], clampTo(static_cast<int>((sum + 512) >> 10), max), avg);
              }
            }
          },
          g.hv, {trials, [=](Arena& a) -> Exerciser<Centre16Sig>::Call {
                   const DeepTrial t = deepTrial(a, w, max);
                   Area& tmp = a.plane("intermediates", t.rows, 4 * kTmp, {}, {16, 0});
                   tmp.fill(kernelcheck::Fill::Random, a.rng());
                   tmp.compare(t.rows, 4 * (w + 5));
                   tmp.setRole(0, 4 * (w + 5), t.rows, 4 * (kTmp - w - 5),
                               kernelcheck::Role::Scratch);
                   int32_t* tp = tmp.as<int32_t>();
                   return [=](const auto& k) { k(t.dst, tp, t.src, t.stride, t.rows, t.maxVec); };
                 }}));
      for (int column : {2, 3}) {
        all.add(kernelcheck::check<CentreBlend16Sig>(
            {name + "hvblend", 0},
            [=](uint16_t* d, const uint16_t* j, const int32_t* tmp, int32_t rows, const int16_t*) {
              for (int y = 0; y < rows; ++y)
                for (int x = 0; x < w; ++x) {
                  const int v = clampTo((tmp[kTmp * y + x] + 16) >> 5, max);
                  put(d[32 * y + x], (v + j[32 * y + x] + 1) >> 1, avg);
                }
            },
            g.hvblend, {trials, [=](Arena& a) -> Exerciser<CentreBlend16Sig>::Call {
                          const DeepTrial t = deepTrial(a, w, max);
                          Area& j = a.plane("j", t.rows, 64, {}, {16, 0});
                          fillSamples(j, t.rows, 32, 0, max, a.rng());
                          Area& tmp = a.plane("intermediates", t.rows, 4 * kTmp, {}, {16, 0});
                          for (int y = 0; y < t.rows; ++y)
                            for (int e = 0; e < kTmp; ++e)
                              tmp.as<int32_t>(y)[e] = a.rng().oneIn(4)
                                                          ? a.rng().pick({-10 * max, 42 * max, 0})
                                                          : a.rng().uniform(-10 * max, 42 * max);
                          const uint16_t* jb = j.as<uint16_t>();
                          const int32_t* tp = tmp.as<int32_t>() + column;
                          return [=](const auto& k) { k(t.dst, jb, tp, t.rows, t.maxVec); };
                        }}));
      }
    }
  }
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 4 * 6 * 8);
}

TEST(DeepLuma, HalfSamplesOfASaturatingStepClampToMax) {
  // 0 0 1023 1023 0 0 sums to 40920: (40920 + 16) >> 5 = 1279, clamped to 1023; 0 1023 0 0 1023 0
  // gives 0.
  alignas(16) const int16_t maxVec[8] = {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023};
  alignas(16) uint16_t dst[32 * 4];
  const uint16_t up[16] = {0, 0, 1023, 1023, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint16_t down[16] = {0, 1023, 0, 0, 1023, 0, 0, 0, 0, 0, 0, 0};
  h264_luma16_put_h4_sse2(dst, up + 2, 32, 1, maxVec);
  EXPECT_EQ(dst[0], 1023);
  h264_luma16_put_h4_sse2(dst, down + 2, 32, 1, maxVec);
  EXPECT_EQ(dst[0], 0);
}

}  // namespace
