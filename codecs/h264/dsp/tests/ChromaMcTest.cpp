// Chroma interpolation against clause 8.4.2.2.2 at all 64 positions, and the weight records.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "H264Exercisers.h"
#include "H264Reference.h"
#include "h264dsp/H264ChromaMc.h"

namespace {

using h264check::ChromaMcSig;

std::function<ChromaMcSig> chromaReference(int width, bool avg, int xFrac, int yFrac) {
  // The fractions come from the test, not from the weight record the kernel is given.
  return [=](uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
             int32_t stride, int32_t rows, const ChromaWeights*) {
    uint8_t* dst[2] = {dstCb, dstCr};
    const uint8_t* src[2] = {srcCb, srcCr};
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          const int v = h264ref::chromaSample({src[plane], stride}, x, y, xFrac, yFrac);
          uint8_t& d = dst[plane][64 * y + x];
          d = static_cast<uint8_t>(avg ? h264ref::defaultAverage(d, v) : v);
        }
  };
}

TEST(ChromaMc, AllPositionsWidthsAndModesMatchTheStandard) {
  for (int s = 0; s < 3; ++s) {
    for (bool avg : {false, true}) {
      const int index = h264_chroma_mc_index(0, avg, s);
      for (int position = 0; position < 64; ++position) {
        const auto outcome = kernelcheck::check<ChromaMcSig>(
            {"chroma_mc[" + std::to_string(index) + "] at (" + std::to_string(position % 8) + ", " +
                 std::to_string(position / 8) + ")",
             0},
            chromaReference(8 >> s, avg, position % 8, position / 8),
            h264_dsp_tables.chroma_mc[index], h264check::chromaMc(s, position, 8), position);
        EXPECT_TRUE(outcome.passed) << outcome.report;
      }
    }
  }
}

void expectRecord(const ChromaWeights& w, int a, int b, int c, int d) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w.a[i], a);
    EXPECT_EQ(w.b[i], b);
    EXPECT_EQ(w.c[i], c);
    EXPECT_EQ(w.d[i], d);
  }
}

TEST(ChromaWeightRecords, HoldTheBilinearWeightsOfEachPosition) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const ChromaWeights& w = h264_chroma_weights_420[x + 8 * y];
      EXPECT_EQ(w.a[0] + w.b[0] + w.c[0] + w.d[0], 64);
      expectRecord(w, (8 - x) * (8 - y), x * (8 - y), (8 - x) * y, x * y);
    }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const ChromaWeights& w = h264_chroma_weights_422[x + 8 * y];
      EXPECT_EQ(w.a[0] + w.b[0] + w.c[0] + w.d[0], 32);
      expectRecord(w, (8 - x) * (4 - y), x * (4 - y), (8 - x) * y, x * y);
    }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h264_chroma_weights_420.data()) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h264_chroma_weights_422.data()) % 16, 0u);
}

struct Planes {
  alignas(16) uint8_t dstCb[64 * 8];
  alignas(16) uint8_t dstCr[64 * 8];
  uint8_t srcCb[32 * 10];
  uint8_t srcCr[32 * 10];
};

TEST(ChromaMc, KnownPositions) {
  Planes p;
  for (int i = 0; i < 32 * 10; ++i)
    p.srcCb[i] = static_cast<uint8_t>(i * 7), p.srcCr[i] = static_cast<uint8_t>(255 - i);
  // (0, 0) reproduces the source.
  h264_chroma_put8_c(p.dstCb, p.dstCr, p.srcCb, p.srcCr, 32, 8, &h264_chroma_weights_420[0]);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(p.dstCb[64 * y + x], p.srcCb[32 * y + x]);
      ASSERT_EQ(p.dstCr[64 * y + x], p.srcCr[32 * y + x]);
    }
  // (4, 4): the rounded mean of the four neighbours.
  h264_chroma_put4_c(p.dstCb, p.dstCr, p.srcCb, p.srcCr, 32, 2,
                     &h264_chroma_weights_420[4 + 8 * 4]);
  const int mean = (p.srcCb[0] + p.srcCb[1] + p.srcCb[32] + p.srcCb[33] + 2) >> 2;
  EXPECT_EQ(p.dstCb[0], mean);
  // (1, 1) with weights 49, 7, 7, 1 over 0, 0, 0, 255.
  std::memset(p.srcCb, 0, sizeof p.srcCb);
  p.srcCb[33] = 255;
  h264_chroma_put2_c(p.dstCb, p.dstCr, p.srcCb, p.srcCr, 32, 2,
                     &h264_chroma_weights_420[1 + 8 * 1]);
  EXPECT_EQ(p.dstCb[0], (255 + 32) >> 6);
}

TEST(ChromaMc, AverageTiesGoUpAndTwoWideWritesTwoColumns) {
  Planes p;
  std::memset(p.srcCb, 101, sizeof p.srcCb);
  std::memset(p.srcCr, 101, sizeof p.srcCr);
  std::memset(p.dstCb, 100, sizeof p.dstCb);
  std::memset(p.dstCr, 100, sizeof p.dstCr);
  h264_chroma_avg2_c(p.dstCb, p.dstCr, p.srcCb, p.srcCr, 32, 4, &h264_chroma_weights_420[9]);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(p.dstCb[64 * y], 101);
    EXPECT_EQ(p.dstCr[64 * y + 1], 101);
    EXPECT_EQ(p.dstCb[64 * y + 2], 100);
    EXPECT_EQ(p.dstCr[64 * y + 2], 100);
  }
  EXPECT_EQ(p.dstCb[64 * 4], 100);
  // Zero rows write nothing.
  std::memset(p.dstCb, 100, sizeof p.dstCb);
  h264_chroma_put8_c(p.dstCb, p.dstCr, p.srcCb, p.srcCr, 32, 0, &h264_chroma_weights_420[9]);
  EXPECT_EQ(p.dstCb[0], 100);
}

}  // namespace
