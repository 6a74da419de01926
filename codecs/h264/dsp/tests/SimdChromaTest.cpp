// The chroma interpolation kernels of the SIMD levels: the 4:2:0 record sets against the plain
// kernels at every position, and the 4:2:2 record sets and the position sets, which have no
// plain twin, against the bilinear formula of their records.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "H264Exercisers.h"
#include "h264dsp/H264ChromaMc.h"

namespace {

using h264check::ChromaMcSig;
using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Rng;
using ChromaXySig = void(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                         int32_t, int32_t);

constexpr int kChromaWidths[3] = {8, 4, 2};

// The six members of a set in table order: put 8, 4, 2, avg 8, 4, 2.
template <class Fn>
struct ChromaSet {
  const char* name;
  Fn members[6];
};

const ChromaSet<H264ChromaMcFn> kSimd420[3] = {
    {"4:2:0 mmxext",
     {h264_chroma_put8_mmxext, h264_chroma_put4_mmxext, h264_chroma_put2_mmxext,
      h264_chroma_avg8_mmxext, h264_chroma_avg4_mmxext, h264_chroma_avg2_mmxext}},
    {"4:2:0 sse2",
     {h264_chroma_put8_sse2, h264_chroma_put4_sse2, h264_chroma_put2_sse2, h264_chroma_avg8_sse2,
      h264_chroma_avg4_sse2, h264_chroma_avg2_sse2}},
    {"4:2:0 ssse3",
     {h264_chroma_put8_ssse3, h264_chroma_put4_ssse3, h264_chroma_put2_ssse3,
      h264_chroma_avg8_ssse3, h264_chroma_avg4_ssse3, h264_chroma_avg2_ssse3}}};

TEST(SimdChroma, The420RecordSetsEqualThePlainKernelsAtAllSixtyFourPositions) {
  const H264ChromaMcFn plain[6] = {h264_chroma_put8_c, h264_chroma_put4_c, h264_chroma_put2_c,
                                   h264_chroma_avg8_c, h264_chroma_avg4_c, h264_chroma_avg2_c};
  kernelcheck::Outcome all;
  for (int slot = 0; slot < 6; ++slot) {
    for (int position = 0; position < 64; ++position) {
      std::vector<std::function<ChromaMcSig>> byLevel = {plain[slot], kSimd420[0].members[slot],
                                                         kSimd420[1].members[slot]};
      if (h264check::levelsHere() > 3) byLevel.push_back(kSimd420[2].members[slot]);
      all.add(kernelcheck::checkFamily<ChromaMcSig>(
          "chroma slot " + std::to_string(slot) + " position " + std::to_string(position), byLevel,
          [slot, position](int) { return h264check::chromaMc(slot % 3, position, 6); }));
    }
  }
  std::cout << "[ kernelcheck ] SIMD 4:2:0 chroma: " << all.summary() << '\n';
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(h264check::levelsHere(), kH264KernelLevels) << "the SSSE3 members were not compared";
  EXPECT_EQ(all.comparisons, 6 * 64 * 3);
}

TEST(SimdChroma, TheAvx2EightWideMembersEqualThePlainKernelsAtAllSixtyFourPositions) {
  ASSERT_EQ(h264check::levelsHere(), kH264KernelLevels) << "the AVX2 members cannot run here";
  const H264ChromaMcFn plain[2] = {h264_chroma_put8_c, h264_chroma_avg8_c};
  const H264ChromaMcFn avx2[2] = {h264_chroma_put8_avx2, h264_chroma_avg8_avx2};
  kernelcheck::Outcome all;
  for (int k = 0; k < 2; ++k) {
    for (int position = 0; position < 64; ++position) {
      std::vector<std::function<ChromaMcSig>> byLevel = {plain[k], avx2[k]};
      all.add(kernelcheck::checkFamily<ChromaMcSig>(
          std::string(k ? "avg" : "put") + " 8 position " + std::to_string(position), byLevel,
          [position](int) { return h264check::chromaMc(0, position, 6); }));
    }
  }
  std::cout << "[ kernelcheck ] AVX2 4:2:0 chroma: " << all.summary() << '\n';
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 2 * 64);
}

// Both planes of a block of one width and format with the driver's heights (4:2:0: half the
// luma heights; 4:2:2: the luma heights), destinations in 64-byte rows with the scratch bytes
// the SIMD forms may write, and sources with a random stride. `call` receives the trial's
// pointers, stride, rows and fractions.
template <class Sig>
Exerciser<Sig> chromaBlocks(
    int sizeIndex, bool is422, int trials,
    std::function<typename Exerciser<Sig>::Call(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*,
                                                int32_t, int32_t, int, int)>
        call) {
  const int width = kChromaWidths[sizeIndex];
  std::vector<int> heights = sizeIndex == 0   ? std::vector<int>{8, 16}
                             : sizeIndex == 1 ? std::vector<int>{4, 8, 16}
                                              : std::vector<int>{4, 8};
  if (!is422)
    for (int& h : heights) h /= 2;
  return {trials, [=](Arena& arena) -> typename Exerciser<Sig>::Call {
            Rng& rng = arena.rng();
            const int rows = heights[rng.next() % heights.size()];
            uint8_t* dst[2];
            const uint8_t* src[2];
            const int stride = rng.oneIn(4) ? 64 : width + 1 + rng.uniform(0, 40);
            for (int plane = 0; plane < 2; ++plane) {
              Area& d = arena.plane(plane ? "dstCr" : "dstCb", rows, 64, {},
                                    {16, width * rng.uniform(0, 8 / width - 1)});
              d.fill(kernelcheck::randomFill(rng), rng);
              d.compare(rows, width);
              if (width < 8) d.setRole(0, width, rows, width, kernelcheck::Role::Scratch);
              Area& s = arena.plane(plane ? "srcCr" : "srcCb", rows, stride, {0, 1, 0},
                                    {16, rng.uniform(0, 15)});
              s.fill(kernelcheck::randomFill(rng), rng);
              dst[plane] = d.origin();
              src[plane] = s.origin();
            }
            const int x = rng.uniform(0, 7), y = rng.uniform(0, is422 ? 3 : 7);
            arena.note("rows", rows);
            arena.note("stride", stride);
            arena.note("xFrac", x);
            arena.note("yFrac", y);
            return call(dst[0], dst[1], src[0], src[1], stride, rows, x, y);
          }};
}

// The bilinear formula of a record: (A·P00 + B·P01 + C·P10 + D·P11 + R) >> S, then the average
// with the destination in avg mode.
void bilinearFormula(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr, int stride,
                     int rows, int width, bool avg, int a, int b, int c, int d, int shift) {
  for (int plane = 0; plane < 2; ++plane) {
    uint8_t* dst = plane ? dCr : dCb;
    const uint8_t* src = plane ? sCr : sCb;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = src + y * stride + x;
        const int v =
            (a * p[0] + b * p[1] + c * p[stride] + d * p[stride + 1] + (1 << (shift - 1))) >> shift;
        uint8_t& out = dst[64 * y + x];
        out = static_cast<uint8_t>(avg ? (out + v + 1) >> 1 : v);
      }
  }
}

TEST(SimdChroma, The422RecordSetsEqualTheirFormula) {
  const ChromaSet<H264ChromaMcFn> sets[2] = {
      {"4:2:2 mmxext",
       {h264_chroma422_put8_mmxext, h264_chroma422_put4_mmxext, h264_chroma422_put2_mmxext,
        h264_chroma422_avg8_mmxext, h264_chroma422_avg4_mmxext, h264_chroma422_avg2_mmxext}},
      {"4:2:2 sse2",
       {h264_chroma422_put8_sse2, h264_chroma422_put4_sse2, h264_chroma422_put2_sse2,
        h264_chroma422_avg8_sse2, h264_chroma422_avg4_sse2, h264_chroma422_avg2_sse2}}};
  for (const auto& set : sets) {
    for (int slot = 0; slot < 6; ++slot) {
      const int width = kChromaWidths[slot % 3];
      const bool avg = slot >= 3;
      std::function<ChromaMcSig> formula = [=](uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,
                                               const uint8_t* sCr, int32_t stride, int32_t rows,
                                               const ChromaWeights* w) {
        bilinearFormula(dCb, dCr, sCb, sCr, stride, rows, width, avg, w->a[0], w->b[0], w->c[0],
                        w->d[0], 5);
      };
      const auto outcome = kernelcheck::check<ChromaMcSig>(
          {std::string(set.name) + " slot " + std::to_string(slot), 0}, formula, set.members[slot],
          chromaBlocks<ChromaMcSig>(
              slot % 3, true, 256,
              [](uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr, int32_t stride,
                 int32_t rows, int x, int y) {
                const ChromaWeights* w = &h264_chroma_weights_422[x + 8 * y];
                return [=](const auto& k) { k(dCb, dCr, sCb, sCr, stride, rows, w); };
              }));
      EXPECT_TRUE(outcome.passed) << outcome.report;
    }
  }
}

TEST(SimdChroma, ThePositionSetsEqualTheFormulaOfTheirPositionsRecord) {
  const ChromaSet<void (*)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
                           int32_t, int32_t)>
      sets[2] = {
          {"4:2:0 position mmxext",
           {h264_chroma_xy_put8_mmxext, h264_chroma_xy_put4_mmxext, h264_chroma_xy_put2_mmxext,
            h264_chroma_xy_avg8_mmxext, h264_chroma_xy_avg4_mmxext, h264_chroma_xy_avg2_mmxext}},
          {"4:2:2 position mmxext",
           {h264_chroma422_xy_put8_mmxext, h264_chroma422_xy_put4_mmxext,
            h264_chroma422_xy_put2_mmxext, h264_chroma422_xy_avg8_mmxext,
            h264_chroma422_xy_avg4_mmxext, h264_chroma422_xy_avg2_mmxext}}};
  for (int format = 0; format < 2; ++format) {
    const bool is422 = format == 1;
    for (int slot = 0; slot < 6; ++slot) {
      const int width = kChromaWidths[slot % 3];
      const bool avg = slot >= 3;
      std::function<ChromaXySig> formula = [=](uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,
                                               const uint8_t* sCr, int32_t stride, int32_t rows,
                                               int32_t x, int32_t y) {
        const ChromaWeights& w =
            is422 ? h264_chroma_weights_422[x + 8 * y] : h264_chroma_weights_420[x + 8 * y];
        bilinearFormula(dCb, dCr, sCb, sCr, stride, rows, width, avg, w.a[0], w.b[0], w.c[0],
                        w.d[0], is422 ? 5 : 6);
      };
      const auto outcome = kernelcheck::check<ChromaXySig>(
          {std::string(sets[format].name) + " slot " + std::to_string(slot), 0}, formula,
          sets[format].members[slot],
          chromaBlocks<ChromaXySig>(
              slot % 3, is422, 256,
              [](uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr, int32_t stride,
                 int32_t rows, int x, int y) {
                return [=](const auto& k) { k(dCb, dCr, sCb, sCr, stride, rows, x, y); };
              }));
      EXPECT_TRUE(outcome.passed) << outcome.report;
    }
  }
}

TEST(SimdChroma, KnownPositionsAtEveryLevel) {
  // (7, 7) over neighbours 0, 0, 0, 255 (even rows) gives (49 · 255 + 32) >> 6 = 195; 4:2:2 (0, 2) is the
  // rounded average with the sample below; 16 rows of an 8-wide 4:2:2 block copy at (0, 0).
  alignas(16) uint8_t src[40 * 20] = {};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      src[40 * y + x] = static_cast<uint8_t>((x & 1) && (y & 1) ? 255 : 0);
  alignas(16) uint8_t cb[64 * 16], cr[64 * 16];
  for (const auto& set : kSimd420) {
    set.members[0](cb, cr, src, src, 40, 4, &h264_chroma_weights_420[7 + 8 * 7]);
    EXPECT_EQ(cb[0], 195) << set.name;
    EXPECT_EQ(cr[64 * 2 + 0], 195) << set.name;
  }
  h264_chroma422_put8_sse2(cb, cr, src, src, 40, 16, &h264_chroma_weights_422[0 + 8 * 2]);
  EXPECT_EQ(cb[1], 128);  // (0 + 255 + 1) >> 1
  h264_chroma422_put8_mmxext(cb, cr, src + 1, src + 1, 40, 16, &h264_chroma_weights_422[0]);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(cr[64 * y], src[40 * y + 1]) << "row " << y;
}

}  // namespace
