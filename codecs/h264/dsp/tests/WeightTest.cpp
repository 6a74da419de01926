// Weighted prediction against clause 8.4.2.3.2 over the full weight, offset and denominator
// ranges.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "H264Exercisers.h"
#include "H264Reference.h"
#include "h264dsp/H264Weight.h"

namespace {

using h264check::BiweightSig;
using h264check::WeightSig;

std::function<WeightSig> weightReference(int width) {
  return [=](uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t& p = block[64 * y + x];
        p = static_cast<uint8_t>(h264ref::weightedSample(p, logWD, w, o));
      }
  };
}

std::function<BiweightSig> biweightReference(int width) {
  return [=](uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0, int32_t w1,
             int32_t oSum, int32_t rows) {
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t& p = block0[64 * y + x];
        p = static_cast<uint8_t>(
            h264ref::biweightedSample(p, block1[64 * y + x], logWD, w0, w1, oSum));
      }
  };
}

const struct {
  int width;
  H264WeightFn weight;
  H264BiweightFn biweight;
} kWidths[] = {{16, h264_weight16_c, h264_biweight16_c},
               {8, h264_weight8_c, h264_biweight8_c},
               {4, h264_weight4_c, h264_biweight4_c}};

TEST(Weight, RandomBlocksMatchTheStandard) {
  for (const auto& k : kWidths) {
    const std::string name = "weight" + std::to_string(k.width);
    auto outcome = kernelcheck::check<WeightSig>({name, 0}, weightReference(k.width), k.weight,
                                                 h264check::weight(k.width, {2, 4, 8, 16}, 64));
    EXPECT_TRUE(outcome.passed) << outcome.report;
    outcome =
        kernelcheck::check<BiweightSig>({"bi" + name, 0}, biweightReference(k.width), k.biweight,
                                        h264check::biweight(k.width, {2, 4, 8, 16}, 64));
    EXPECT_TRUE(outcome.passed) << outcome.report;
  }
}

// A 16x16 block holding every sample value once.
struct AllValues {
  alignas(16) uint8_t block[64 * 16];
  void reset(int rotate = 0) {
    for (int i = 0; i < 256; ++i) block[64 * (i / 16) + i % 16] = static_cast<uint8_t>(i + rotate);
  }
  int at(int i) const { return block[64 * (i / 16) + i % 16]; }
};

void expectWeighted(int logWD, int w, int o) {
  AllValues v;
  v.reset();
  h264_weight16_c(v.block, logWD, w, o, 16);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(v.at(i), h264ref::weightedSample(i, logWD, w, o))
        << "logWD " << logWD << " w " << w << " o " << o << " sample " << i;
}

TEST(Weight, EveryDenominatorWeightAndOffsetOverEverySample) {
  for (int logWD = 0; logWD <= 7; ++logWD) {
    for (int w = -128; w <= 127; ++w)
      for (int o : {-128, -37, 0, 1, 127}) expectWeighted(logWD, w, o);
    for (int o = -128; o <= 127; ++o)
      for (int w : {-128, -1, 0, 1, 64, 127}) expectWeighted(logWD, w, o);
  }
}

void expectBiweighted(int logWD, int w0, int w1, int oSum) {
  AllValues first, second;
  first.reset();
  second.reset(w0 * 7 + w1 * 3 + oSum);
  h264_biweight16_c(first.block, second.block, logWD, w0, w1, oSum, 16);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(first.at(i), h264ref::biweightedSample(i, second.at(i), logWD, w0, w1, oSum))
        << "logWD " << logWD << " w0 " << w0 << " w1 " << w1 << " oSum " << oSum;
}

TEST(Weight, EveryTwoListDenominatorWeightAndOffsetOverEverySamplePair) {
  for (int logWD = 0; logWD <= 7; ++logWD) {
    for (int w = -128; w <= 127; ++w)
      for (int other : {-128, 0, 127})
        for (int oSum : {-256, -2, -1, 0, 1, 254}) {
          expectBiweighted(logWD, w, other, oSum);
          expectBiweighted(logWD, other, w, oSum);
        }
    for (int oSum = -256; oSum <= 254; ++oSum)
      for (int w : {-128, 1, 127}) expectBiweighted(logWD, w, 64 - w, oSum);
  }
  AllValues first, second;
  // Implicit weights: logWD 5, w1 = 64 - w0, no offsets.
  for (int w0 = -64; w0 <= 128; ++w0) {
    first.reset();
    second.reset(w0 + 11);
    h264_biweight8_c(first.block, second.block, 5, w0, 64 - w0, 0, 16);
    for (int i = 0; i < 256; ++i) {
      if (i % 16 >= 8) continue;
      ASSERT_EQ(first.at(i), h264ref::clip1((32 + w0 * i + (64 - w0) * second.at(i)) >> 6))
          << "w0 " << w0;
    }
  }
}

TEST(Weight, KnownValues) {
  alignas(16) uint8_t a[64 * 2], b[64 * 2];
  auto one = [&](int value) { std::memset(a, value, sizeof a); };
  one(77);
  h264_weight4_c(a, 0, 1, 0, 2);
  EXPECT_EQ(a[0], 77);  // unchanged
  one(5);
  h264_weight4_c(a, 6, 64, -10, 2);
  EXPECT_EQ(a[0], 0);  // Clip1(5 - 10)
  one(255);
  h264_weight8_c(a, 7, 127, 127, 2);
  EXPECT_EQ(a[0], 255);  // clipped from 380
  one(100);
  std::memset(b, 51, sizeof b);
  h264_biweight4_c(a, b, 5, 32, 32, 0, 2);
  EXPECT_EQ(a[0], 76);  // (100 + 51 + 1) >> 1
  EXPECT_EQ(b[0], 51);  // the second list's block is left alone
  one(100);
  h264_biweight4_c(a, b, 5, 32, 32, -1, 2);
  EXPECT_EQ(a[0], 76);  // (-1 + 1) >> 1 = 0
  one(100);
  h264_biweight4_c(a, b, 5, 32, 32, -2, 2);
  EXPECT_EQ(a[0], 75);  // (-2 + 1) >> 1 = -1
  one(100);
  h264_weight16_c(a, 3, 3, 3, 0);
  h264_biweight16_c(a, b, 3, 3, 3, 3, -1);
  EXPECT_EQ(a[0], 100);  // no rows
}

}  // namespace
