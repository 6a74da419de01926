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
const std::array<std::array<H264LumaKernels, 3>, 2>* const kSimdLumaSets[3] = {
    &h264_luma_kernels_c, &h264_luma_kernels_mmxext, &h264_luma_kernels_sse2};

// The member of every level for one kind of kernel.
template <class Sig, class Pick>
std::vector<std::function<Sig>> lumaByLevel(bool avg, int s, Pick pick) {
  std::vector<std::function<Sig>> members;
  for (const auto* set : kSimdLumaSets) members.push_back(pick((*set)[avg][s]));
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
  EXPECT_EQ(all.comparisons, 2 * 6 * 8);  // two levels × six groups × eight kernel checks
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
