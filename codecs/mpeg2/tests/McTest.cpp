// mpv_mc_table: every kernel at every level against a transcription of ISO/IEC 13818-2 7.6.4
// (half-sample prediction) and 7.6.7 (combining two predictions), every level against plain
// through the kernel check with guard bytes around the destination, and the worked cases of the
// two diagonal approximations (kept out of the table).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "codectest/KernelCheck.h"
#include "mpeg2/Mpeg2Kernels.h"

namespace {

using McSig = void(int32_t, uint8_t*, const uint8_t*, int32_t);

// The standard's prediction of one sample: 7.6.4 forms the half-sample value with "//"
// (division rounding half away from zero, here of non-negative values), 7.6.7 averages the
// second prediction into the first.
int standardSample(const uint8_t* ref, int stride, int x, int y, bool half_x, bool half_y) {
  const auto at = [&](int dx, int dy) { return ref[(y + dy) * stride + x + dx]; };
  if (!half_x && !half_y) return at(0, 0);
  if (half_x && !half_y) return (at(0, 0) + at(1, 0) + 1) / 2;
  if (!half_x && half_y) return (at(0, 0) + at(0, 1) + 1) / 2;
  return (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4;
}

struct McCase {
  int rows, width, stride;
  bool average, halfX, halfY;
};

TEST(Mpeg2Mc, EveryKernelAtEveryLevelEqualsTheStandard) {
  std::mt19937 rng(7604);
  for (int level = 0; level < kMpvMcLevels; ++level) {
    for (int column = 0; column < kMpvMcKernelsPerLevel; ++column) {
      const bool chroma = (column & 4) != 0, average = (column & 8) != 0;
      const bool halfX = (column & 1) != 0, halfY = (column & 2) != 0;
      const int width = chroma ? 8 : 16;
      const std::vector<int> rowCounts =
          chroma ? std::vector<int>{4, 8, 16} : std::vector<int>{8, 16};
      for (int rows : rowCounts) {
        for (int trial = 0; trial < 12; ++trial) {
          const int stride = 32 << (trial % 3);
          const int sourceOffset = static_cast<int>(rng() % 16);
          alignas(16) uint8_t source[(16 + 2) * 128 + 32];
          alignas(16) uint8_t dest[16 * 128 + 16];
          for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
          if (trial % 4 == 1)
            for (uint8_t& b : source) b = b & 1 ? 255 : 0;
          for (uint8_t& b : dest) b = static_cast<uint8_t>(rng());
          std::vector<uint8_t> want(dest, dest + sizeof dest);
          const uint8_t* ref = source + sourceOffset;
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
              int p = standardSample(ref, stride, x, y, halfX, halfY);
              uint8_t& d = want[y * stride + x];
              if (average) p = (p + d + 1) / 2;
              d = static_cast<uint8_t>(p);
            }
          mpv_mc_table[level][column](rows, dest, ref, stride);
          for (size_t i = 0; i < sizeof dest; ++i)
            ASSERT_EQ(dest[i], want[i]) << "level " << level << " column " << column << " rows "
                                        << rows << " stride " << stride << " byte " << i;
        }
      }
    }
  }
}

kernelcheck::Exerciser<McSig> mcExerciser(int column) {
  const bool chroma = (column & 4) != 0;
  kernelcheck::Exerciser<McSig> ex;
  ex.trials = 24;
  ex.prepare = [chroma](kernelcheck::Arena& a) -> kernelcheck::Exerciser<McSig>::Call {
    kernelcheck::Rng& rng = a.rng();
    const int width = chroma ? 8 : 16;
    const int rows = chroma ? rng.pick({4, 8, 16}) : rng.pick({8, 16});
    const int stride = rng.pick({32, 48, 64, 128});
    a.note("rows", rows);
    a.note("stride", stride);
    kernelcheck::Area& ref =
        a.plane("reference", rows + 1, stride, {}, kernelcheck::Placement{16, rng.uniform(0, 15)});
    ref.fill(kernelcheck::randomFill(rng), rng);
    kernelcheck::Area& dst = a.plane("prediction", rows, stride, {},
                                     kernelcheck::Placement{16, chroma ? rng.pick({0, 8}) : 0});
    dst.fill(kernelcheck::randomFill(rng), rng);
    dst.compare(rows, width);
    return [rows, stride, &ref, &dst](const std::function<McSig>& kernel) {
      kernel(rows, dst.origin(), ref.origin(), stride);
    };
  };
  return ex;
}

TEST(Mpeg2Mc, EveryLevelMatchesPlainInTheKernelCheck) {
  const kernelcheck::Outcome outcome = kernelcheck::checkLevels<McSig>(
      "mpv_mc_table", &mpv_mc_table[0][0], kMpvMcLevels * kMpvMcKernelsPerLevel,
      kMpvMcKernelsPerLevel, mcExerciser);
  EXPECT_TRUE(outcome) << outcome.report;
  EXPECT_EQ(outcome.comparisons, (kMpvMcLevels - 1) * kMpvMcKernelsPerLevel) << outcome.summary();
}

// One sample of a diagonal kernel with A, B in the first source row and C, D in the second,
// the remaining samples 0; returns the output at column 0 of output row `row`.
int diagonalAt(MpvMcKernel kernel, int row, int a, int b, int c, int d) {
  alignas(16) uint8_t source[18 * 32] = {};
  alignas(16) uint8_t dest[16 * 32] = {};
  source[row * 32 + 0] = static_cast<uint8_t>(a);
  source[row * 32 + 1] = static_cast<uint8_t>(b);
  source[(row + 1) * 32 + 0] = static_cast<uint8_t>(c);
  source[(row + 1) * 32 + 1] = static_cast<uint8_t>(d);
  kernel(16, dest, source, 32);
  return dest[row * 32];
}

TEST(Mpeg2Mc, DiagonalApproximationsReproduceTheirWorkedCases) {
  const MpvMcKernel exact = mpv_mc_table[0][3];
  for (int form = 0; form < 2; ++form) {  // luma and chroma widths
    const MpvMcKernel formC = mpv_mc_diagonal_form_c[form];
    const MpvMcKernel formR = mpv_mc_diagonal_form_r[form];
    EXPECT_EQ(diagonalAt(exact, 0, 0, 0, 0, 6), 2);
    EXPECT_EQ(diagonalAt(formC, 0, 0, 0, 0, 6), 1);
    EXPECT_EQ(diagonalAt(exact, 0, 0, 0, 9, 0), 2);
    EXPECT_EQ(diagonalAt(formC, 0, 0, 0, 9, 0), 3);
    EXPECT_EQ(diagonalAt(exact, 0, 0, 9, 0, 0), 2);
    EXPECT_EQ(diagonalAt(formR, 0, 0, 9, 0, 0), 3);
  }
  // Every exact diagonal cell of the table gives the exact values of those cases.
  for (int level = 0; level < kMpvMcLevels; ++level)
    for (int column : {3, 7}) {
      EXPECT_EQ(diagonalAt(mpv_mc_table[level][column], 0, 0, 0, 0, 6), 2) << level;
      EXPECT_EQ(diagonalAt(mpv_mc_table[level][column], 0, 0, 0, 9, 0), 2) << level;
      EXPECT_EQ(diagonalAt(mpv_mc_table[level][column], 0, 0, 9, 0, 0), 2) << level;
    }
}

TEST(Mpeg2Mc, ApproximationsAreWithinOneOfTheExactForm) {
  std::mt19937 rng(7607);
  int below = 0, above = 0, samples = 0;
  for (int trial = 0; trial < 200; ++trial) {
    alignas(16) uint8_t source[17 * 32];
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
    for (int k = 0; k < 2; ++k) {
      alignas(16) uint8_t exact[16 * 32] = {}, approx[16 * 32] = {};
      mpv_mc_table[0][3](16, exact, source, 32);
      (k == 0 ? mpv_mc_diagonal_form_c : mpv_mc_diagonal_form_r)[0](16, approx, source, 32);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int d = approx[y * 32 + x] - exact[y * 32 + x];
          ASSERT_TRUE(d >= -1 && d <= 1) << "form " << (k == 0 ? 'C' : 'R') << " off by " << d;
          below += d == -1;
          above += d == 1;
          ++samples;
        }
    }
  }
  // About one sample in eight comes out one below.
  EXPECT_GT(below, samples / 16);
  EXPECT_LT(below, samples / 4);
  // One above only where the decremented pair average is 0 (both its samples 0): rare on
  // random data.
  EXPECT_LT(above, samples / 200);
}

TEST(Mpeg2Mc, AveragingFullWhiteIntoBlackGivesMidGrey) {
  for (int level = 0; level < kMpvMcLevels; ++level)
    for (int column : {8, 12}) {
      alignas(16) uint8_t source[16 * 32];
      alignas(16) uint8_t dest[16 * 32] = {};
      for (uint8_t& b : source) b = 255;
      mpv_mc_table[level][column](16, dest, source, 32);
      EXPECT_EQ(dest[0], 128) << "level " << level;
      EXPECT_EQ(dest[15 * 32 + 7], 128) << "level " << level;
    }
}

}  // namespace
