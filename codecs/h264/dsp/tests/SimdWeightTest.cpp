// Weighted prediction at every level the processor runs against clause 8.4.2.3's formula,
// written out here: every
// logWD with every weight and every offset (each swept with the other at its extremes and a
// few values between), explicit and implicit two-list weights, on blocks holding every sample
// value. The table members are also compared with the plain level in KernelCheckTest.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "H264Exercisers.h"
#include "codectest/KernelInputs.h"
#include "h264dsp/H264DspTables.h"
#include "h264dsp/H264Weight.h"

namespace {

struct WeightLevel {
  const char* name;
  H264WeightFn weight[3];      // widths 16, 8, 4
  H264BiweightFn biweight[3];  // widths 16, 8, 4
};

const WeightLevel kWeightLevels[4] = {
    {"c",
     {h264_weight16_c, h264_weight8_c, h264_weight4_c},
     {h264_biweight16_c, h264_biweight8_c, h264_biweight4_c}},
    {"mmxext",
     {h264_weight16_mmxext, h264_weight8_mmxext, h264_weight4_mmxext},
     {h264_biweight16_mmxext, h264_biweight8_mmxext, h264_biweight4_mmxext}},
    {"sse2",
     {h264_weight16_sse2, h264_weight8_sse2, h264_weight4_sse2},
     {h264_biweight16_sse2, h264_biweight8_sse2, h264_biweight4_sse2}},
    // Level 4 holds SSE2's 4-wide members.
    {"avx2",
     {h264_weight16_avx2, h264_weight8_avx2, h264_weight4_sse2},
     {h264_biweight16_avx2, h264_biweight8_avx2, h264_biweight4_sse2}}};

// The levels above: all four where the processor runs AVX2, else the first three (and the test
// below fails).
std::vector<WeightLevel> levelsHere() {
  std::vector<WeightLevel> levels(kWeightLevels, kWeightLevels + 3);
  if (h264check::levelsHere() == kH264KernelLevels) levels.push_back(kWeightLevels[3]);
  return levels;
}

TEST(SimdWeight, TheAvx2MembersRunHere) {
  EXPECT_EQ(h264check::levelsHere(), kH264KernelLevels) << "the AVX2 members were not compared";
}

int clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Clause 8.4.2.3.2, one list: Clip1(((x·w + 2^(logWD-1)) >> logWD) + o), or Clip1(x·w + o) for
// logWD 0.
int oneListSample(int x, int logWD, int w, int o) {
  return logWD >= 1 ? clip255(((x * w + (1 << (logWD - 1))) >> logWD) + o) : clip255(x * w + o);
}

// Two lists: Clip1(((x0·w0 + x1·w1 + 2^logWD) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1)).
int twoListSample(int x0, int x1, int logWD, int w0, int w1, int oSum) {
  return clip255(((x0 * w0 + x1 * w1 + (1 << logWD)) >> (logWD + 1)) + ((oSum + 1) >> 1));
}

constexpr int kWeightWidths[3] = {16, 8, 4};

// Sixteen rows of 64 bytes: every sample value once in the first 16 columns; the narrower
// kernels see columns 0 .. width - 1 of each row, which are still all distinct.
struct alignas(16) WeightBlock {
  uint8_t bytes[64 * 16];
};

WeightBlock everyValue(int rotate) {
  WeightBlock b{};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      b.bytes[64 * y + x] = static_cast<uint8_t>(16 * y + ((x + rotate) & 15));
  return b;
}

TEST(SimdWeight, OneListEqualsTheStandardForEveryDenominatorWeightAndOffset) {
  const std::vector<int> someOffsets = {-128, -127, -1, 0, 1, 64, 126, 127};
  const std::vector<int> someWeights = {-128, -127, -64, -1, 0, 1, 64, 127};
  const std::vector<WeightLevel> levels = levelsHere();
  int cases = 0;
  for (int logWD = 0; logWD <= 7; ++logWD) {
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (int a = -128; a <= 127; ++a) {
        for (int b : sweep == 0 ? someOffsets : someWeights) {
          const int w = sweep == 0 ? a : b, o = sweep == 0 ? b : a;
          for (int s = 0; s < 3; ++s) {
            const int width = kWeightWidths[s];
            const int rows = (a & 1) ? 16 : 2 + 2 * ((a >> 1) & 3);  // even heights
            const WeightBlock source = everyValue(a & 15);
            WeightBlock want = source;
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < width; ++x) {
                uint8_t& v = want.bytes[64 * y + x];
                v = static_cast<uint8_t>(oneListSample(v, logWD, w, o));
              }
            for (const WeightLevel& level : levels) {
              WeightBlock block = source;
              level.weight[s](block.bytes, logWD, w, o, rows);
              ASSERT_EQ(0, std::memcmp(block.bytes, want.bytes, sizeof want.bytes))
                  << level.name << " width " << width << " rows " << rows << " logWD " << logWD
                  << " w " << w << " o " << o;
              ++cases;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 8 * 2 * 256 * 8 * 3 * 4);
}

TEST(SimdWeight, TwoListsEqualTheStandardExplicitAndImplicit) {
  kernelcheck::Rng rng(0x3e1);
  struct Case {
    int logWD, w0, w1, oSum;
  };
  std::vector<Case> cases;
  for (int w0 = -64; w0 <= 128; ++w0) cases.push_back({5, w0, 64 - w0, 0});  // implicit
  for (int logWD = 0; logWD <= 7; ++logWD) {
    for (int w = -128; w <= 127; ++w) {
      cases.push_back({logWD, w, rng.pick({-128, 127, 0, 1}), rng.pick({-256, 254, -2, -1, 1, 2})});
      cases.push_back({logWD, rng.pick({-128, 127, 0, -1}), w, rng.uniform(-256, 254)});
    }
    for (int oSum = -256; oSum <= 254; ++oSum)
      cases.push_back({logWD, rng.uniform(-128, 127), rng.uniform(-128, 127), oSum});
  }
  const std::vector<WeightLevel> levels = levelsHere();
  for (const Case& c : cases) {
    WeightBlock first{}, second{};
    kernelcheck::fillBytes(first.bytes, sizeof first.bytes, kernelcheck::randomFill(rng), rng);
    kernelcheck::fillBytes(second.bytes, sizeof second.bytes, kernelcheck::randomFill(rng), rng);
    for (int s = 0; s < 3; ++s) {
      const int width = kWeightWidths[s];
      const int rows = rng.pick({2, 4, 8, 16});
      WeightBlock want = first;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          const int i = 64 * y + x;
          want.bytes[i] = static_cast<uint8_t>(
              twoListSample(first.bytes[i], second.bytes[i], c.logWD, c.w0, c.w1, c.oSum));
        }
      for (const WeightLevel& level : levels) {
        WeightBlock block = first;
        const WeightBlock other = second;
        level.biweight[s](block.bytes, other.bytes, c.logWD, c.w0, c.w1, c.oSum, rows);
        ASSERT_EQ(0, std::memcmp(other.bytes, second.bytes, sizeof other.bytes));
        ASSERT_EQ(0, std::memcmp(block.bytes, want.bytes, sizeof want.bytes))
            << level.name << " width " << width << " rows " << rows << " logWD " << c.logWD
            << " w0 " << c.w0 << " w1 " << c.w1 << " oSum " << c.oSum;
      }
    }
  }
}

}  // namespace
