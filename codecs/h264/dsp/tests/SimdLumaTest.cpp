// The luma interpolation kernels of the SIMD levels, one by one, against their plain twins (the
// per-position entries are compared through the tables in KernelCheckTest), and the edge cases
// where 16-bit arithmetic could differ from the standard's 32-bit formulas.

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include "H264Exercisers.h"
#include "h264dsp/H264LumaMc.h"

namespace {

using h264check::LumaBlendSig;
using h264check::LumaCentreBlendSig;
using h264check::LumaCentreSig;
using h264check::LumaMcSig;

constexpr int kSimdLumaWidths[3] = {16, 8, 4};
const std::array<std::array<H264LumaKernels, 3>, 2>* const kSimdLumaSets[4] = {
    &h264_luma_kernels_c, &h264_luma_kernels_mmxext, &h264_luma_kernels_sse2,
    &h264_luma_kernels_avx2};

// The member of every level for one kind of kernel: the AVX2 set's own members are those of
// widths 16 and 8 (its 4-wide ones are SSE2's, compared as SSE2's), where this processor runs
// them.
template <class Sig, class Pick>
std::vector<std::function<Sig>> lumaByLevel(bool avg, int s, Pick pick) {
  std::vector<std::function<Sig>> members;
  for (const auto* set : kSimdLumaSets) {
    const bool avx2 = set == &h264_luma_kernels_avx2;
    if (avx2 && (s == 2 || h264check::levelsHere() < kH264KernelLevels)) continue;
    members.push_back(pick((*set)[avg][s]));
  }
  return members;
}

std::string simdLumaName(const char* kind, int s, bool avg) {
  return std::string("luma ") + (avg ? "avg " : "put ") + kind + std::to_string(kSimdLumaWidths[s]);
}

TEST(SimdLuma, EveryKernelOfBothLevelsEqualsThePlainKernel) {
  kernelcheck::Outcome all;
  for (int s = 0; s < 3; ++s) {
    const int w = kSimdLumaWidths[s];
    for (bool avg : {false, true}) {
      auto mc = [&](const char* kind, auto pick) {
        all.add(kernelcheck::checkFamily<LumaMcSig>(simdLumaName(kind, s, avg),
                                                    lumaByLevel<LumaMcSig>(avg, s, pick),
                                                    [s](int) { return h264check::lumaMc(s, 64); }));
      };
      mc("copy", [](const H264LumaKernels& k) { return k.copy; });
      mc("h", [](const H264LumaKernels& k) { return k.h; });
      mc("v", [](const H264LumaKernels& k) { return k.v; });
      auto blend = [&](const char* kind, auto pick) {
        all.add(kernelcheck::checkFamily<LumaBlendSig>(
            simdLumaName(kind, s, avg), lumaByLevel<LumaBlendSig>(avg, s, pick),
            [w](int) { return h264check::lumaBlend(w, 64); }));
      };
      blend("hblend", [](const H264LumaKernels& k) { return k.hblend; });
      blend("vblend", [](const H264LumaKernels& k) { return k.vblend; });
      all.add(kernelcheck::checkFamily<LumaCentreSig>(
          simdLumaName("hv", s, avg),
          lumaByLevel<LumaCentreSig>(avg, s, [](const H264LumaKernels& k) { return k.hv; }),
          [w](int) { return h264check::lumaCentre(w, 64); }));
      for (int column : {2, 3})
        all.add(kernelcheck::checkFamily<LumaCentreBlendSig>(
            simdLumaName("hvblend", s, avg),
            lumaByLevel<LumaCentreBlendSig>(avg, s,
                                            [](const H264LumaKernels& k) { return k.hvblend; }),
            [w, column](int) { return h264check::lumaCentreBlend(w, column, 64); }));
    }
  }
  std::cout << "[ kernelcheck ] SIMD luma kernels: " << all.summary() << '\n';
  EXPECT_TRUE(all.passed) << all.report;
  // Two levels × six groups × eight kernel checks, and the AVX2 level's two groups of width 16
  // and two of width 8; the copies are SSE2's at the AVX2 level too.
  EXPECT_EQ(h264check::levelsHere(), kH264KernelLevels) << "the AVX2 members were not compared";
  EXPECT_EQ(all.comparisons, 2 * 6 * 8 + 2 * 8 + 2 * 8);
  EXPECT_EQ(all.skipped, 0);
}

// Columns alternating between the runs that drive the six-tap sum to its extremes, in both
// directions, so the centre sample's 16-bit steps meet their largest and smallest values.
TEST(SimdLuma, CentreSamplesOfExtremePatternsEqualThePlainOnes) {
  const uint8_t hi[6] = {0, 0, 255, 255, 0, 0}, lo[6] = {255, 255, 0, 0, 255, 255};
  alignas(64) uint8_t src[64 * 32];
  for (int pattern = 0; pattern < 4; ++pattern) {
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool row = ((y / 6) + pattern) & 1, col = ((x / 6) + (pattern >> 1)) & 1;
        src[64 * y + x] = (row ^ col ? hi : lo)[(x + y * (pattern & 1)) % 6];
      }
    for (int level = 1; level < 3; ++level) {
      for (int s = 0; s < 3; ++s) {
        for (int offset = 0; offset < 6; ++offset) {
          alignas(64) uint8_t want[64 * 16], got[64 * 16];
          alignas(64) int16_t tmpWant[32 * 16], tmpGot[32 * 16];
          std::memset(want, 0, sizeof want);
          std::memset(got, 0, sizeof got);
          const uint8_t* at = src + 64 * (3 + offset) + 3 + offset;
          const int rows = s == 2 ? 8 : 16;
          h264_luma_kernels_c[0][s].hv(want, tmpWant, at, 64, rows);
          (*kSimdLumaSets[level])[0][s].hv(got, tmpGot, at, 64, rows);
          ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
              << "level " << level << " width " << kSimdLumaWidths[s] << " pattern " << pattern;
        }
      }
    }
  }
}

TEST(SimdLuma, FlatAreasGiveTheirValueAtEveryPositionOfEveryLevel) {
  alignas(64) uint8_t dst[64 * 16];
  uint8_t src[64 * 24];
  for (int v : {0, 1, 254, 255}) {
    std::memset(src, v, sizeof src);
    for (int i = 96; i < 288; ++i) {
      std::memset(dst, v, sizeof dst);
      h264_dsp_tables.luma_mc[i](dst, src + 64 * 4 + 4, 64, 8);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16 >> ((i / 16) % 3); ++x)
          ASSERT_EQ(dst[64 * y + x], v) << "entry " << i;
    }
  }
}

}  // namespace

namespace {

// Every entry of levels 1 and 2 at every height the driver uses for its width, on the same
// source as its level 0 entry: sources at every alignment residue, destinations with guard
// columns around the block.
TEST(SimdLuma, EveryEntryAtEveryHeightEqualsLevelZero) {
  alignas(64) uint8_t src[96 * 40];
  uint64_t state = 0x51A5;
  for (uint8_t& b : src) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int v = static_cast<int>(state >> 56);
    b = static_cast<uint8_t>((state >> 40) & 1 ? (v < 128 ? 0 : 255) : v);  // extremes mixed in
  }
  int compared = 0;
  for (int level = 1; level < 3; ++level) {
    for (int avg = 0; avg < 2; ++avg) {
      for (int s = 0; s < 3; ++s) {
        const std::vector<int> heights = s == 0   ? std::vector<int>{8, 16}
                                         : s == 1 ? std::vector<int>{4, 8, 16}
                                                  : std::vector<int>{4, 8};
        for (int t = 0; t < 16; ++t) {
          const H264LumaMcFn plain = h264_dsp_tables.luma_mc[h264_luma_mc_index(0, avg, s, t % 4, t / 4)];
          const H264LumaMcFn simd =
              h264_dsp_tables.luma_mc[h264_luma_mc_index(level, avg, s, t % 4, t / 4)];
          for (int rows : heights) {
            for (int offset = 0; offset < 16; offset += 5) {
              alignas(64) uint8_t want[64 * 18], got[64 * 18];
              for (int i = 0; i < 64 * 18; ++i) want[i] = got[i] = static_cast<uint8_t>(i * 7);
              const uint8_t* at = src + 96 * 3 + 3 + offset;
              plain(want + 64, at, 96, rows);
              simd(got + 64, at, 96, rows);
              ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                  << "level " << level << (avg ? " avg" : " put") << " width " << (16 >> s)
                  << " position " << t << " rows " << rows << " offset " << offset;
              ++compared;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 2 * 2 * 16 * (2 + 3 + 2) * 4);
}

}  // namespace
