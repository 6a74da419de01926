// Weighted prediction and chroma interpolation on 16-bit samples against the formulas of
// clauses 8.4.2.3 and 8.4.2.2.2, clamped to the bit depth.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "codectest/KernelCheck.h"
#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264Deep.h"

namespace {

using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Rng;

using Weight16Sig = void(uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const int16_t*);
using Biweight16Sig = void(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, const int16_t*);
using Chroma16Sig = void(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t, int32_t,
                         const ChromaWeights*);

void fillDeep(Area& a, int rows, int fromCol, int count, int max, Rng& rng) {
  const bool extremes = rng.oneIn(3);
  for (int y = 0; y < rows; ++y)
    for (int x = fromCol; x < fromCol + count; ++x)
      a.as<uint16_t>(y)[x] =
          static_cast<uint16_t>(extremes ? rng.pick({0, max}) : rng.uniform(0, max));
}

const int16_t* ceilingVector(Arena& arena, int max) {
  Area& m = arena.buffer("ceiling", 16, {16, 0});
  for (int i = 0; i < 8; ++i) m.as<int16_t>()[i] = static_cast<int16_t>(max);
  return m.as<int16_t>();
}

TEST(DeepPrediction, WeightingEqualsTheStandardClampedToTheBitDepth) {
  kernelcheck::Outcome all;
  for (int depth = 9; depth <= 12; ++depth) {
    const int max = (1 << depth) - 1;
    for (int width : {4, 8, 16}) {
      const std::string at = " depth " + std::to_string(depth) + " width " + std::to_string(width);
      all.add(kernelcheck::check<Weight16Sig>(
          {"weight u16" + at, 0},
          [max](uint16_t* b, int32_t logWD, int32_t w, int32_t o, int32_t rows, int32_t width,
                const int16_t*) {
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < width; ++x) {
                uint16_t& s = b[32 * y + x];
                const int v = logWD >= 1 ? ((s * w + (1 << (logWD - 1))) >> logWD) + o : s * w + o;
                s = static_cast<uint16_t>(std::clamp(v, 0, max));
              }
          },
          h264_weight_u16_sse2, {64, [=](Arena& a) -> Exerciser<Weight16Sig>::Call {
                                   Rng& rng = a.rng();
                                   const int rows = rng.pick({2, 4, 8, 16});
                                   Area& block = a.plane("block", rows, 64, {}, {16, 0});
                                   fillDeep(block, rows, 0, 32, max, rng);
                                   block.compare(rows, 2 * width);
                                   const int logWD = rng.uniform(0, 7), w = rng.uniform(-128, 127);
                                   const int o = rng.uniform(-128, 127) << (depth - 8);
                                   a.note("logWD", logWD);
                                   a.note("w", w);
                                   a.note("o", o);
                                   uint16_t* p = block.as<uint16_t>();
                                   const int16_t* c = ceilingVector(a, max);
                                   return [=](const auto& k) { k(p, logWD, w, o, rows, width, c); };
                                 }}));
      all.add(kernelcheck::check<Biweight16Sig>(
          {"biweight u16" + at, 0},
          [max](uint16_t* b0, const uint16_t* b1, int32_t logWD, int32_t w0, int32_t w1,
                int32_t oSum, int32_t rows, int32_t width, const int16_t*) {
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < width; ++x) {
                uint16_t& s = b0[32 * y + x];
                const int v = ((s * w0 + b1[32 * y + x] * w1 + (1 << logWD)) >> (logWD + 1)) +
                              ((oSum + 1) >> 1);
                s = static_cast<uint16_t>(std::clamp(v, 0, max));
              }
          },
          h264_biweight_u16_sse2,
          {64, [=](Arena& a) -> Exerciser<Biweight16Sig>::Call {
             Rng& rng = a.rng();
             const int rows = rng.pick({1, 2, 4, 8, 16});
             Area& first = a.plane("block0", rows, 64, {}, {16, 0});
             Area& second = a.plane("block1", rows, 64, {}, {16, 0});
             fillDeep(first, rows, 0, 32, max, rng);
             fillDeep(second, rows, 0, 32, max, rng);
             first.compare(rows, 2 * width);
             int logWD = 5, w0 = rng.uniform(-64, 128), w1 = 64 - w0, oSum = 0;  // implicit
             if (rng.oneIn(2)) {
               logWD = rng.uniform(0, 7);
               w0 = rng.uniform(-128, 127);
               w1 = rng.uniform(-128, 127);
               oSum = rng.uniform(-256, 254) << (depth - 8);
             }
             a.note("logWD", logWD);
             a.note("w0", w0);
             a.note("w1", w1);
             a.note("oSum", oSum);
             uint16_t* p0 = first.as<uint16_t>();
             const uint16_t* p1 = second.as<uint16_t>();
             const int16_t* c = ceilingVector(a, max);
             return [=](const auto& k) { k(p0, p1, logWD, w0, w1, oSum, rows, width, c); };
           }}));
    }
  }
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 4 * 3 * 2);
}

TEST(DeepPrediction, ChromaSetsEqualTheBilinearFormula) {
  struct Set {
    const char* name;
    int max, shift;
    Chroma16Sig* members[6];
  };
#define SET(prefix, max, shift)                                                       \
  Set {                                                                               \
#prefix, max, shift, {                                                            \
      prefix##_put8_sse2, prefix##_put4_sse2, prefix##_put2_sse2, prefix##_avg8_sse2, \
          prefix##_avg4_sse2, prefix##_avg2_sse2                                      \
    }                                                                                 \
  }
  const Set sets[] = {SET(h264_chroma_9bit, 511, 6), SET(h264_chroma422_9bit, 511, 5),
                      SET(h264_chroma_10bit, 1023, 6), SET(h264_chroma422_10bit, 1023, 5)};
#undef SET
  kernelcheck::Outcome all;
  for (const Set& set : sets) {
    for (int slot = 0; slot < 6; ++slot) {
      const int width = 8 >> (slot % 3);
      const bool avg = slot >= 3;
      const int max = set.max, shift = set.shift;
      all.add(kernelcheck::check<Chroma16Sig>(
          {std::string(set.name) + " slot " + std::to_string(slot), 0},
          [=](uint16_t* dCb, uint16_t* dCr, const uint16_t* sCb, const uint16_t* sCr,
              int32_t stride, int32_t rows, const ChromaWeights* w) {
            for (int plane = 0; plane < 2; ++plane) {
              uint16_t* d = plane ? dCr : dCb;
              const uint16_t* s = plane ? sCr : sCb;
              const int st = stride / 2;
              for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x) {
                  const uint16_t* p = s + y * st + x;
                  const int v = std::min(max, (w->a[0] * p[0] + w->b[0] * p[1] + w->c[0] * p[st] +
                                               w->d[0] * p[st + 1] + (1 << (shift - 1))) >>
                                                  shift);
                  uint16_t& out = d[32 * y + x];
                  out = static_cast<uint16_t>(avg ? (out + v + 1) >> 1 : v);
                }
            }
          },
          set.members[slot],
          {96, [=](Arena& a) -> Exerciser<Chroma16Sig>::Call {
             Rng& rng = a.rng();
             const int rows = shift == 5 ? rng.pick({4, 8, 16}) : rng.pick({2, 4, 8});
             const int samples = width + 1 + rng.uniform(0, 20);
             uint16_t* d[2];
             const uint16_t* s[2];
             for (int plane = 0; plane < 2; ++plane) {
               Area& dst = a.plane(plane ? "dstCr" : "dstCb", rows, 64, {}, {16, 0});
               fillDeep(dst, rows, 0, 32, max, rng);
               dst.compare(rows, 2 * width);
               Area& src = a.plane(plane ? "srcCr" : "srcCb", rows, 2 * samples, {0, 1, 0},
                                   {16, 2 * rng.uniform(0, 7)});
               fillDeep(src, rows + 1, 0, samples, max, rng);
               d[plane] = dst.as<uint16_t>();
               s[plane] = src.as<uint16_t>();
             }
             const int at = shift == 5 ? rng.uniform(0, 31) : rng.uniform(0, 63);
             const ChromaWeights* w =
                 shift == 5 ? &h264_chroma_weights_422[at] : &h264_chroma_weights_420[at];
             a.note("rows", rows);
             a.note("record", at);
             const int32_t stride = 2 * samples;
             return [=](const auto& k) { k(d[0], d[1], s[0], s[1], stride, rows, w); };
           }}));
    }
  }
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 24);
  // Sources of 1023 give 1023 at every fraction.
  alignas(16) uint16_t src[16 * 16];
  std::fill(src, src + 256, 1023);
  for (int at = 0; at < 64; ++at) {
    alignas(16) uint16_t cb[32 * 8], cr[32 * 8];
    h264_chroma_10bit_put8_sse2(cb, cr, src, src, 32, 8, &h264_chroma_weights_420[at]);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(cb[32 * y + x], 1023) << "record " << at;
  }
}

}  // namespace
