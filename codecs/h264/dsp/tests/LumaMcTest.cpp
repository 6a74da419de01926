// Luma interpolation: every kernel and every per-position entry against the standard's
// equations (clause 8.4.2.2.1), and the edge cases of the kernels.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "H264Exercisers.h"
#include "H264Reference.h"
#include "h264dsp/H264LumaMc.h"

namespace {

using h264check::LumaBlendSig;
using h264check::LumaCentreBlendSig;
using h264check::LumaCentreSig;
using h264check::LumaMcSig;
using h264ref::Plane;

constexpr int kWidths[3] = {16, 8, 4};

inline void storeResult(uint8_t& d, int value, bool avg) {
  d = static_cast<uint8_t>(avg ? h264ref::defaultAverage(d, value) : value);
}

std::function<LumaMcSig> entryReference(int width, bool avg, int xFrac, int yFrac) {
  return [=](uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows) {
    const Plane ref{src, stride};
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x)
        storeResult(dst[y * 64 + x], h264ref::lumaSample(ref, x, y, xFrac, yFrac), avg);
  };
}

TEST(LumaMc, EveryPositionWidthAndModeMatchesTheStandard) {
  for (int s = 0; s < 3; ++s) {
    for (bool avg : {false, true}) {
      for (int t = 0; t < 16; ++t) {
        const int xFrac = t % 4, yFrac = t / 4;
        const int index = h264_luma_mc_index(0, avg, s, xFrac, yFrac);
        const auto outcome = kernelcheck::check<LumaMcSig>(
            {"luma_mc[" + std::to_string(index) + "]", 0},
            entryReference(kWidths[s], avg, xFrac, yFrac), h264_dsp_tables.luma_mc[index],
            h264check::lumaMc(s, 48), index);
        EXPECT_TRUE(outcome.passed) << outcome.report;
      }
    }
  }
}

// ---- the kernels one by one ----

const auto& kKernels = h264_luma_kernels_c;  // [avg][size index]

int halfH(const Plane& p, int x, int y) {
  return h264ref::clip1((h264ref::lumaB1(p, x, y) + 16) >> 5);
}
int halfV(const Plane& p, int x, int y) {
  return h264ref::clip1((h264ref::lumaH1(p, x, y) + 16) >> 5);
}

std::string label(const char* kind, int s, bool avg) {
  return std::string(avg ? "avg " : "put ") + kind + std::to_string(kWidths[s]);
}

TEST(LumaKernels, CopyHalfAndBlendKernelsMatchTheStandard) {
  for (int s = 0; s < 3; ++s) {
    const int w = kWidths[s];
    for (bool avg : {false, true}) {
      const H264LumaKernels& k = kKernels[avg][s];
      auto single = [&](const char* kind, H264LumaMcFn fn, int (*sample)(const Plane&, int, int)) {
        std::function<LumaMcSig> ref = [=](uint8_t* dst, const uint8_t* src, int32_t stride,
                                           int32_t rows) {
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x)
              storeResult(dst[y * 64 + x], sample({src, stride}, x, y), avg);
        };
        const auto outcome =
            kernelcheck::check<LumaMcSig>({label(kind, s, avg), 0}, ref, fn, h264check::lumaMc(s));
        EXPECT_TRUE(outcome.passed) << outcome.report;
      };
      single("copy", k.copy, [](const Plane& p, int x, int y) { return p.at(x, y); });
      single("h", k.h, halfH);
      single("v", k.v, halfV);

      auto blended = [&](const char* kind, auto fn, int (*sample)(const Plane&, int, int)) {
        std::function<LumaBlendSig> ref = [=](uint8_t* dst, const uint8_t* src,
                                              const uint8_t* blend, int32_t stride,
                                              int32_t blendStride, int32_t rows) {
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x)
              storeResult(dst[y * 64 + x],
                          (sample({src, stride}, x, y) + blend[y * blendStride + x] + 1) >> 1, avg);
        };
        const auto outcome = kernelcheck::check<LumaBlendSig>({label(kind, s, avg), 0}, ref, fn,
                                                              h264check::lumaBlend(w));
        EXPECT_TRUE(outcome.passed) << outcome.report;
      };
      blended("hblend", k.hblend, halfH);
      blended("vblend", k.vblend, halfV);
    }
  }
}

TEST(LumaKernels, CentreKernelsMatchTheStandardAndLeaveTheIntermediates) {
  for (int s = 0; s < 3; ++s) {
    const int w = kWidths[s];
    for (bool avg : {false, true}) {
      const H264LumaKernels& k = kKernels[avg][s];
      std::function<LumaCentreSig> centre = [=](uint8_t* dst, int16_t* tmp, const uint8_t* src,
                                                int32_t stride, int32_t rows) {
        const Plane p{src, stride};
        for (int y = 0; y < rows; ++y) {
          for (int e = 0; e < w + 5; ++e)
            tmp[32 * y + e] = static_cast<int16_t>(h264ref::lumaH1(p, e - 2, y));
          for (int x = 0; x < w; ++x)
            storeResult(dst[y * 64 + x], h264ref::lumaSample(p, x, y, 2, 2), avg);
        }
      };
      auto outcome = kernelcheck::check<LumaCentreSig>({label("hv", s, avg), 0}, centre, k.hv,
                                                       h264check::lumaCentre(w));
      EXPECT_TRUE(outcome.passed) << outcome.report;

      std::function<LumaCentreBlendSig> blend = [=](uint8_t* dst, const uint8_t* j,
                                                    const int16_t* v, int32_t rows) {
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < w; ++x) {
            const int vertical = h264ref::clip1((v[32 * y + x] + 16) >> 5);
            storeResult(dst[y * 64 + x], (j[y * 64 + x] + vertical + 1) >> 1, avg);
          }
      };
      for (int column : {2, 3}) {
        outcome = kernelcheck::check<LumaCentreBlendSig>(
            {label("hvblend", s, avg), 0}, blend, k.hvblend, h264check::lumaCentreBlend(w, column));
        EXPECT_TRUE(outcome.passed) << outcome.report;
      }
    }
  }
}

// ---- edge cases ----

TEST(LumaKernels, ZeroRowsLeaveTheDestinationUntouched) {
  alignas(64) uint8_t dst[64 * 16];
  alignas(64) int16_t tmp[32 * 16];
  uint8_t src[64 * 24];
  std::memset(src, 90, sizeof src);
  for (int s = 0; s < 3; ++s) {
    for (bool avg : {false, true}) {
      const H264LumaKernels& k = kKernels[avg][s];
      for (int rows : {0, -3}) {
        std::memset(dst, 7, sizeof dst);
        const uint8_t* at = src + 64 * 4 + 4;
        k.copy(dst, at, 64, rows);
        k.h(dst, at, 64, rows);
        k.v(dst, at, 64, rows);
        k.hblend(dst, at, at, 64, 64, rows);
        k.vblend(dst, at, at, 64, 64, rows);
        k.hv(dst, tmp, at, 64, rows);
        k.hvblend(dst, dst, tmp, rows);
        for (int i = 0; i < 16; ++i)
          h264_dsp_tables.luma_mc[48 * avg + 16 * s + i](dst, at, 64, rows);
        for (uint8_t b : dst) ASSERT_EQ(b, 7) << label("kernels", s, avg) << " rows " << rows;
      }
    }
  }
}

TEST(LumaKernels, HalfSampleOfAStepClipsBothWays) {
  alignas(64) uint8_t dst[64 * 4];
  // The half sample between the two 255s of 0 0 255 255 0 0 sums to 10200 and clips to 255; the
  // half sample between the zeros of 255 255 0 0 255 255 sums to -2040 and clips to 0.
  const uint8_t up[4][12] = {{0, 0, 255, 255, 0, 0},
                             {0, 0, 255, 255, 0, 0},
                             {0, 0, 255, 255, 0, 0},
                             {0, 0, 255, 255, 0, 0}};
  const uint8_t down[4][12] = {{255, 255, 0, 0, 255, 255},
                               {255, 255, 0, 0, 255, 255},
                               {255, 255, 0, 0, 255, 255},
                               {255, 255, 0, 0, 255, 255}};
  h264_luma_put_h4_c(dst, &up[0][2], 12, 1);
  EXPECT_EQ(dst[0], 255);
  h264_luma_put_h4_c(dst, &down[0][2], 12, 1);
  EXPECT_EQ(dst[0], 0);
}

TEST(LumaKernels, FlatAreasGiveTheirValueAtEveryPositionAndAverageTiesGoUp) {
  alignas(64) uint8_t dst[64 * 16];
  uint8_t src[64 * 24];
  for (int v : {0, 128, 255}) {
    std::memset(src, v, sizeof src);
    for (int i = 0; i < 96; ++i) {
      std::memset(dst, v, sizeof dst);
      h264_dsp_tables.luma_mc[i](dst, src + 64 * 4 + 4, 64, 8);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16 >> ((i / 16) % 3); ++x)
          ASSERT_EQ(dst[64 * y + x], v) << "entry " << i;
    }
  }
  std::memset(src, 11, sizeof src);
  std::memset(dst, 10, sizeof dst);
  h264_luma_avg4_mc00_c(dst, src, 64, 4);
  EXPECT_EQ(dst[0], 11);
}

}  // namespace
