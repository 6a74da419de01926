// The inverse DCT at every level: the worked values of the plain transform, each SIMD level
// against a scalar transcription of its own arithmetic, the AP-922 row tables against their
// formula, and the accuracy procedure of IEEE 1180-1990 at levels 0 to 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "Ap922Tables.h"
#include "mpeg2/Mpeg2Kernels.h"

namespace {

struct alignas(16) Block {
  int16_t v[64] = {};
};

constexpr double kPi = 3.14159265358979323846;

TEST(Mpeg2Idct, PlainDcOnlyBlocksGiveTheWorkedValues) {
  Block b;
  b.v[0] = 8;
  mpv_idct_table[0](b.v);
  for (int16_t v : b.v) EXPECT_EQ(v, 1);

  Block n;
  n.v[0] = -2048;
  mpv_idct_table[0](n.v);
  for (int16_t v : n.v) EXPECT_EQ(v, -256);
}

TEST(Mpeg2Idct, RowTablesAreTheNearestIntegersOfTheirFormula) {
  const double s[4] = {1.0, std::sqrt(2.0) * std::cos(kPi / 16),
                       std::sqrt(2.0) * std::cos(2 * kPi / 16),
                       std::sqrt(2.0) * std::cos(3 * kPi / 16)};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(mpv::ap922::kRowTables[t][0], std::lround(16384 * s[t])) << "table " << t;
    for (int k = 1; k < 8; ++k)
      EXPECT_EQ(mpv::ap922::kRowTables[t][k],
                std::lround(16384 * s[t] * std::sqrt(2.0) * std::cos(k * kPi / 16)))
          << "table " << t << " entry " << k;
  }
  EXPECT_EQ(mpv::ap922::kRowTables[0][0], 16384);
  EXPECT_EQ(mpv::ap922::kRowTables[1][0], 22725);
  EXPECT_EQ(mpv::ap922::kRowTables[2][0], 21407);
  EXPECT_EQ(mpv::ap922::kRowTables[3][0], 19266);
  EXPECT_EQ(mpv::ap922::kTan1, std::lround(65536 * std::tan(kPi / 16)));
  EXPECT_EQ(mpv::ap922::kTan2, std::lround(65536 * std::tan(2 * kPi / 16)));
  EXPECT_EQ(mpv::ap922::kTan3Minus1, std::lround(65536 * (std::tan(3 * kPi / 16) - 1)));
  EXPECT_EQ(mpv::ap922::kCos4, std::lround(32768 * std::cos(kPi / 4)));
  EXPECT_EQ(mpv::ap922::kCos4Minus1, std::lround(65536 * (std::cos(kPi / 4) - 1)));
}

// ---- A scalar transcription of the AP-922 levels -------------------------------------------

int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
int16_t highHalf(int16_t a, int16_t b) { return static_cast<int16_t>((a * b) >> 16); }
int16_t roundedHalf(int16_t a, int16_t b) { return static_cast<int16_t>((a * b + 0x8000) >> 16); }

// Coefficient of x_k in row output y_n, straight from the transform's cosines.
int32_t rowWeight(int table, int n, int k) {
  const double s[4] = {1.0, std::sqrt(2.0) * std::cos(kPi / 16),
                       std::sqrt(2.0) * std::cos(2 * kPi / 16),
                       std::sqrt(2.0) * std::cos(3 * kPi / 16)};
  const double c = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * n + 1) * k * kPi / 16);
  return static_cast<int32_t>(std::lround(16384 * s[table] * c));
}

void ap922Model(int level, int16_t* b) {
  static const int kTable[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  for (int r = 0; r < 8; ++r) {
    int16_t y[8];
    for (int n = 0; n < 8; ++n) {
      int32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += b[8 * r + k] * rowWeight(kTable[r], n, k);
      y[n] = sat16((sum + 2048) >> 12);
    }
    std::copy(y, y + 8, b + 8 * r);
  }
  const auto mul = [&](int16_t x, int16_t c) {
    return level == 3 ? roundedHalf(x, c) : highHalf(x, c);
  };
  const auto fix = [&](int16_t v) { return level == 3 ? v : static_cast<int16_t>(v | 1); };
  const auto rot = [&](int16_t s) -> int16_t {
    if (level == 4) return fix(sat16(s + highHalf(s, -19195)));
    return fix(mul(sat16(s + s), 23170));
  };
  for (int c = 0; c < 8; ++c) {
    int16_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + c];
    const int16_t tp17 = sat16(x[1] + fix(mul(x[7], 13036)));
    const int16_t tm17 = sat16(fix(mul(x[1], 13036)) - x[7]);
    const int16_t x3t = sat16(x[3] + fix(mul(x[3], -21746))),
                  x5t = sat16(x[5] + fix(mul(x[5], -21746)));
    const int16_t tp35 = sat16(x[3] + x5t), tm35 = sat16(x3t - x[5]);
    const int16_t b0 = sat16(tp17 + tp35), b3 = sat16(tm17 - tm35);
    const int16_t u1 = sat16(tp17 - tp35), u2 = sat16(tm17 + tm35);
    const int16_t b1 = rot(sat16(u1 + u2)), b2 = rot(sat16(u1 - u2));
    const int16_t tp26 = sat16(x[2] + mul(x[6], 27146)), tm26 = sat16(mul(x[2], 27146) - x[6]);
    const int16_t tp04 = sat16(x[0] + x[4]), tm04 = sat16(x[0] - x[4]);
    const int16_t a0 = sat16(tp04 + tp26), a3 = sat16(tp04 - tp26);
    const int16_t a1 = sat16(tm04 + tm26), a2 = sat16(tm04 - tm26);
    const int16_t out[8] = {sat16(a0 + b0), sat16(a1 + b1), sat16(a2 + b2), sat16(a3 + b3),
                            sat16(a3 - b3), sat16(a2 - b2), sat16(a1 - b1), sat16(a0 - b0)};
    static const int kRound[8] = {16, 16, 15, 15, 15, 15, 16, 16};
    for (int r = 0; r < 8; ++r) b[8 * r + c] = static_cast<int16_t>(sat16(out[r] + kRound[r]) >> 5);
  }
}

TEST(Mpeg2Idct, EachSimdLevelComputesItsOwnArithmetic) {
  std::mt19937 rng(1180);
  for (int trial = 0; trial < 4000; ++trial) {
    Block in;
    const int range = trial % 4 == 0 ? 2048 : trial % 4 == 1 ? 300 : trial % 4 == 2 ? 40 : 4;
    const int density = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < 64; ++i)
      if (static_cast<int>(rng() % 64) < density)
        in.v[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
    for (int level = 1; level < kMpvIdctLevels; ++level) {
      Block got = in, want = in;
      mpv_idct_table[level](got.v);
      ap922Model(level, want.v);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(got.v[i], want.v[i]) << "level " << level << " trial " << trial << " at " << i;
    }
  }
}

TEST(Mpeg2Idct, LevelsOneAndTwoAgreeAndTheOthersDifferInTheLastPlace) {
  std::mt19937 rng(922);
  int differing[kMpvIdctLevels] = {};
  for (int trial = 0; trial < 2000; ++trial) {
    Block in;
    // Coefficients of the size real pictures carry: a few large low ones, small others.
    for (int i = 0; i < 64; ++i) {
      const int range = i < 3 ? 600 : 40;
      in.v[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
    }
    Block out[kMpvIdctLevels];
    for (int level = 0; level < kMpvIdctLevels; ++level) {
      out[level] = in;
      mpv_idct_table[level](out[level].v);
    }
    ASSERT_TRUE(std::equal(out[1].v, out[1].v + 64, out[2].v)) << "trial " << trial;
    for (int level : {0, 3, 4}) {
      bool differs = false;
      for (int i = 0; i < 64; ++i) {
        ASSERT_LE(std::abs(out[level].v[i] - out[1].v[i]), 2) << "level " << level;
        differs = differs || out[level].v[i] != out[1].v[i];
      }
      differing[level] += differs;
    }
  }
  for (int level : {0, 3, 4}) EXPECT_GT(differing[level], 0) << "level " << level;
}

// ---- IEEE 1180-1990 --------------------------------------------------------------------------

// The standard's generator of pixel values in -low .. high.
class IeeeRandom {
 public:
  int32_t next(int32_t low, int32_t high) {
    state_ = state_ * 1103515245u + 12345u;
    const double x = static_cast<double>(state_ & 0x7FFFFFFEu) / static_cast<double>(0x7FFFFFFF);
    return static_cast<int32_t>(x * (low + high + 1)) - low;
  }

 private:
  uint32_t state_ = 1;
};

struct Basis {
  double c[8][8];  // c[u][x] = C(u) / 2 x cos((2x + 1) u pi / 16)
  Basis() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        c[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * kPi / 16);
  }
};

void forwardDct(const Basis& k, const double* in, double* out) {
  double t[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += k.c[u][x] * in[8 * y + x];
      t[8 * y + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += k.c[v][y] * t[8 * y + u];
      out[8 * v + u] = s;
    }
}

void inverseDct(const Basis& k, const double* in, double* out) {
  double t[64];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += k.c[u][x] * in[8 * v + u];
      t[8 * v + x] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += k.c[v][y] * t[8 * v + x];
      out[8 * y + x] = s;
    }
}

struct Accuracy {
  int64_t sum[64] = {}, squares[64] = {};
  int peak = 0;
};

TEST(Mpeg2Idct, EveryLevelMeetsTheIeee1180Accuracy) {
  const Basis basis;
  struct Range {
    int32_t low, high;
  };
  const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  constexpr int kBlocks = 10000;
  for (const Range& range : ranges) {
    for (const int sign : {1, -1}) {
      Accuracy acc[kMpvIdctLevels];
      IeeeRandom random;
      for (int n = 0; n < kBlocks; ++n) {
        double pixels[64], coefficients[64], reference[64];
        for (double& p : pixels) p = sign * random.next(range.low, range.high);
        forwardDct(basis, pixels, coefficients);
        Block in;
        for (int i = 0; i < 64; ++i) {
          coefficients[i] = std::clamp(std::nearbyint(coefficients[i]), -2048.0, 2047.0);
          in.v[i] = static_cast<int16_t>(coefficients[i]);
        }
        inverseDct(basis, coefficients, reference);
        for (int level = 0; level < kMpvIdctLevels; ++level) {
          Block got = in;
          mpv_idct_table[level](got.v);
          for (int i = 0; i < 64; ++i) {
            const int want =
                static_cast<int>(std::clamp(std::nearbyint(reference[i]), -256.0, 255.0));
            const int e = std::clamp<int>(got.v[i], -256, 255) - want;
            acc[level].sum[i] += e;
            acc[level].squares[i] += e * e;
            acc[level].peak = std::max(acc[level].peak, std::abs(e));
          }
        }
      }
      for (int level = 0; level < kMpvIdctLevels; ++level) {
        const Accuracy& a = acc[level];
        double worstMse = 0, worstMean = 0, totalSum = 0, totalSquares = 0;
        for (int i = 0; i < 64; ++i) {
          worstMse = std::max(worstMse, static_cast<double>(a.squares[i]) / kBlocks);
          worstMean = std::max(worstMean, std::abs(static_cast<double>(a.sum[i]) / kBlocks));
          totalSum += static_cast<double>(a.sum[i]);
          totalSquares += static_cast<double>(a.squares[i]);
        }
        const double mse = totalSquares / (64.0 * kBlocks),
                     mean = std::abs(totalSum) / (64.0 * kBlocks);
        std::printf(
            "idct level %d range -%d..%d sign %+d: peak %d, worst mse %.4f, mse %.4f, worst mean "
            "%.4f, mean %.5f\n",
            level, range.low, range.high, sign, a.peak, worstMse, mse, worstMean, mean);
        EXPECT_LE(a.peak, 1) << "level " << level;
        EXPECT_LE(worstMse, 0.06) << "level " << level;
        EXPECT_LE(mse, 0.02) << "level " << level;
        EXPECT_LE(worstMean, 0.015) << "level " << level;
        EXPECT_LE(mean, 0.0015) << "level " << level;
      }
    }
  }
  // A block of zeros gives zeros at every level.
  for (int level = 0; level < kMpvIdctLevels; ++level) {
    Block zero;
    mpv_idct_table[level](zero.v);
    for (int16_t v : zero.v) EXPECT_EQ(v, 0) << "level " << level;
  }
}

}  // namespace
