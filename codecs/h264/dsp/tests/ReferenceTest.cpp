// Checks of the tests' own transcription of the standard, by construction.

#include <gtest/gtest.h>

#include "H264Reference.h"
#include "codectest/KernelInputs.h"

namespace {

// The transform's basis vectors (clause 8.5.12 and 8.5.13): for inputs whose halvings and
// quarterings are exact, the butterflies are the matrix product x_n = Σ_k basis[k][n]·d_k / scale.
constexpr int kBasis4[4][4] = {{2, 2, 2, 2}, {2, 1, -1, -2}, {2, -2, -2, 2}, {1, -2, 2, -1}};  // ×2
constexpr int kBasis8[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},     {12, 10, 6, 3, -3, -6, -10, -12},
    {8, 4, -4, -8, -8, -4, 4, 8}, {10, -3, -12, -6, 6, 12, 3, -10},
    {8, -8, -8, 8, 8, -8, -8, 8}, {6, -12, 3, 10, -10, -3, 12, -6},
    {4, -8, 8, -4, -4, 8, -8, 4}, {3, -6, 10, -12, 12, -10, 6, -3}};  // ×8

TEST(StandardTranscription, ButterfliesAreTheTransformBasis) {
  kernelcheck::Rng rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    int d4[4], out4[4];
    for (int& v : d4) v = 2 * rng.uniform(-2000, 2000);
    h264ref::inversePass4(d4, out4);
    for (int n = 0; n < 4; ++n) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) sum += kBasis4[k][n] * d4[k];
      EXPECT_EQ(2 * out4[n], sum) << "4-point output " << n;
    }
    int d8[8], out8[8];
    for (int& v : d8) v = 8 * rng.uniform(-500, 500);
    h264ref::inversePass8(d8, out8);
    for (int n = 0; n < 8; ++n) {
      int sum = 0;
      for (int k = 0; k < 8; ++k) sum += kBasis8[k][n] * d8[k];
      EXPECT_EQ(8 * out8[n], sum) << "8-point output " << n;
    }
  }
}

TEST(StandardTranscription, LumaHalfSamplesOfKnownRows) {
  const uint8_t up[] = {0, 0, 255, 255, 0, 0, 0, 0};
  const uint8_t down[] = {255, 255, 0, 0, 255, 255, 0, 0};
  EXPECT_EQ(h264ref::lumaB1({up + 2, 0}, 0, 0), 10200);
  EXPECT_EQ(h264ref::lumaB1({down + 2, 0}, 0, 0), -2040);
  EXPECT_EQ(h264ref::lumaSample({up + 2, 0}, 0, 0, 2, 0), 255);
  EXPECT_EQ(h264ref::lumaSample({down + 2, 0}, 0, 0, 2, 0), 0);
}

TEST(StandardTranscription, FlatAreasPredictTheirValueEverywhere) {
  uint8_t flat[16 * 16];
  for (int v : {0, 1, 77, 254, 255}) {
    std::fill(std::begin(flat), std::end(flat), static_cast<uint8_t>(v));
    const h264ref::Plane plane{flat + 16 * 6 + 6, 16};
    for (int t = 0; t < 16; ++t) EXPECT_EQ(h264ref::lumaSample(plane, 0, 0, t % 4, t / 4), v);
    for (int t = 0; t < 64; ++t) EXPECT_EQ(h264ref::chromaSample(plane, 1, 1, t % 8, t / 8), v);
  }
}

}  // namespace
