// Standard tables checked by construction, and the numeric building blocks against their
// defining formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "AacBitReader.h"
#include "AacChannel.h"
#include "AacFilterBank.h"
#include "AacHuffman.h"
#include "AacSpectrum.h"
#include "AacTables.h"
#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

using test::BitWriter;

TEST(AacHuffman, EveryCodebookIsCompleteAndDecodesItsOwnCodewords) {
  for (int book = 0; book <= 11; ++book) {
    SCOPED_TRACE(book);
    int count = 0;
    const HuffmanCode* codes = codebookCodes(book, &count);
    ASSERT_NE(codes, nullptr);
    // Kraft equality: the code is complete.
    double kraft = 0;
    for (int i = 0; i < count; ++i) kraft += std::ldexp(1.0, -codes[i].length);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    std::vector<std::int32_t> tree(static_cast<std::size_t>(2 * count - 1));
    EXPECT_EQ(buildHuffmanTree(codes, count, tree.data(), static_cast<int>(tree.size())),
              2 * count - 1);
    // Every codeword, alone and in a stream of all of them, decodes to its own index.
    BitWriter w;
    for (int i = 0; i < count; ++i) w.put(codes[i].code, codes[i].length);
    w.put(0, 32);
    test::Bytes bytes = w.bytes();
    AacBitReader r;
    r.setBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    const HuffmanTree& t = book == 0 ? scaleFactorTree() : spectralCodebook(book).tree;
    EXPECT_EQ(t.entryCount, 2 * count - 1);
    for (int i = 0; i < count; ++i) ASSERT_EQ(decodeSymbol(r, t), i);
  }
}

TEST(AacHuffman, TreeBuilderRefusesCodesThatAreNotPrefixCodes) {
  const HuffmanCode prefixClash[] = {{1, 0}, {2, 0}, {2, 3}};
  const HuffmanCode incomplete[] = {{1, 0}, {2, 2}};
  std::int32_t tree[8];
  EXPECT_EQ(buildHuffmanTree(prefixClash, 3, tree, 8), -1);
  EXPECT_EQ(buildHuffmanTree(incomplete, 2, tree, 8), -1);
}

TEST(AacHuffman, ValueTablesSpanEachCodebooksRange) {
  struct Case {
    int book, dim, lo, hi;
  };
  const Case cases[] = {{1, 4, -1, 1}, {2, 4, -1, 1},  {3, 4, 0, 2},  {4, 4, 0, 2},
                        {5, 2, -4, 4}, {6, 2, -4, 4},  {7, 2, 0, 7},  {8, 2, 0, 7},
                        {9, 2, 0, 12}, {10, 2, 0, 12}, {11, 2, 0, 16}};
  for (const Case& c : cases) {
    const SpectralCodebook& b = spectralCodebook(c.book);
    EXPECT_EQ(b.dimension, c.dim);
    int lo = 100, hi = -100;
    for (int i = 0; i < b.codewordCount * b.dimension; ++i) {
      lo = std::min<int>(lo, b.values[i]);
      hi = std::max<int>(hi, b.values[i]);
    }
    EXPECT_EQ(lo, c.lo) << c.book;
    EXPECT_EQ(hi, c.hi) << c.book;
  }
  // Index 0 of codebook 1 is (-1, -1, -1, -1); the middle index 40 is all zeros.
  EXPECT_EQ(spectralCodebook(1).values[0], -1);
  for (int d = 0; d < 4; ++d) EXPECT_EQ(spectralCodebook(1).values[40 * 4 + d], 0);
}

TEST(AacTables, BandTablesSumToTheFrameLength) {
  const int longCounts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  const int shortCounts[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
  for (int sf = 0; sf < 12; ++sf) {
    for (int isShort = 0; isShort < 2; ++isShort) {
      const BandTable& t = isShort ? shortBands(sf) : longBands(sf);
      EXPECT_EQ(t.count, isShort ? shortCounts[sf] : longCounts[sf]) << sf;
      int sum = 0;
      for (int b = 0; b < t.count; ++b) {
        EXPECT_EQ(t.offset[b], sum);
        EXPECT_GT(t.width[b], 0);
        EXPECT_EQ(t.width[b] % 4, 0);
        sum += t.width[b];
      }
      EXPECT_EQ(sum, isShort ? 128 : 1024) << sf;
      EXPECT_EQ(t.offset[t.count], sum);
    }
  }
}

TEST(AacTables, NearestRateMapping) {
  EXPECT_EQ(sampleRateIndexOf(46009), 3);
  EXPECT_EQ(sampleRateIndexOf(46008), 4);
  EXPECT_EQ(sampleRateIndexOf(9390), 11);
  EXPECT_EQ(sampleRateIndexOf(96000), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sampleRateIndexOf(sampleRateOfIndex(i)), i);
  EXPECT_EQ(sampleRateOfIndex(12), 0);
}

TEST(AacSpectrum, TableValues) {
  EXPECT_EQ(scaleFactorGain(100), 1.0f);
  EXPECT_FLOAT_EQ(scaleFactorGain(104), 2.0f);
  EXPECT_FLOAT_EQ(dequantisedMagnitude(8191), static_cast<float>(std::pow(8191.0, 4.0 / 3.0)));
  EXPECT_FLOAT_EQ(dequantisedMagnitude(8206), static_cast<float>(std::pow(8206.0, 4.0 / 3.0)));
  EXPECT_FLOAT_EQ(noiseNormaliser(4), 0.99967277f * std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(tnsCoefficient(1, 50 + 7), static_cast<float>(std::sin(7 / (7.5 / (M_PI / 2)))));
  EXPECT_FLOAT_EQ(tnsCoefficient(0, 50 - 4), static_cast<float>(std::sin(-4 / (4.5 / (M_PI / 2)))));
}

TEST(AacSpectrum, Round16RoundsToNearestTiesAwayFromZero) {
  auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  auto fromBits = [](std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  };
  EXPECT_EQ(bits(round16(fromBits(0x3F808000u))), 0x3F810000u);  // tie: away from zero
  EXPECT_EQ(bits(round16(fromBits(0xBF808000u))), 0xBF810000u);
  EXPECT_EQ(bits(round16(fromBits(0x3F807FFFu))), 0x3F800000u);
  EXPECT_EQ(bits(round16(fromBits(0x3FFF8000u))), 0x40000000u);  // carries into the exponent
}

TEST(AacSpectrum, NoiseGeneratorStaysInOneToTwo) {
  std::uint32_t s = 0x3FE53259u;
  double sum = 0;
  for (int i = 0; i < 10000; ++i) {
    s = noiseStep(s);
    float f;
    std::memcpy(&f, &s, 4);
    ASSERT_GE(f, 1.0f);
    ASSERT_LT(f, 2.0f);
    sum += f - 1.4998753;
  }
  EXPECT_LT(std::abs(sum / 10000), 0.02);
}

AacChannel longChannel(const BandTable& bands) {
  AacChannel ch;
  ch.windowSequence = kOnlyLong;
  ch.bands = &bands;
  ch.numSwb = bands.count;
  ch.maxSfb = bands.count;
  ch.numGroups = 1;
  return ch;
}

TEST(AacSpectrum, IntensityPositionIsClampedAndSignsCombine) {
  const BandTable& bands = longBands(4);
  std::vector<float> l(3072, 1.0f), r(3072, 0.0f);
  AacChannel a = longChannel(bands), b = longChannel(bands);
  a.spectrum = l.data();
  b.spectrum = r.data();
  b.codebook[0][0] = kIntensityInPhase;
  b.value[0][0] = 200;
  b.codebook[0][1] = kIntensityOutOfPhase;
  b.value[0][1] = 0;
  b.codebook[0][2] = kIntensityInPhase;
  b.value[0][2] = 4;
  a.ms.maskPresent = 1;
  a.ms.used[0][2] = 1;
  applyIntensity(a, b);
  EXPECT_FLOAT_EQ(r[0], std::pow(0.5f, 25.0f));
  EXPECT_FLOAT_EQ(r[bands.offset[1]], -1.0f);
  EXPECT_FLOAT_EQ(r[bands.offset[2]], -0.5f);
}

TEST(AacSpectrum, NoiseBandOfWidthFourWithEnergyZero) {
  const BandTable& bands = longBands(4);  // band 0 is 4 lines wide
  std::vector<float> x(1024, 0.0f);
  AacChannel ch = longChannel(bands);
  ch.spectrum = x.data();
  ch.maxSfb = 1;
  ch.codebook[0][0] = kNoiseCodebook;
  ch.value[0][0] = 0;
  std::uint32_t state = 0x3FE53259u, s = state;
  applyNoise(ch, nullptr, &state);
  for (int k = 0; k < 4; ++k) {
    s = noiseStep(s);
    float u;
    std::memcpy(&u, &s, 4);
    EXPECT_FLOAT_EQ(x[k], 0.99967277f * std::sqrt(3.0f) * (u - 1.4998753f));
  }
  EXPECT_EQ(state, s);
}

TEST(AacSpectrum, PairedNoiseRepeatsTheSequenceOnlyWhereMidSideIsSignalled) {
  const BandTable& bands = longBands(4);
  std::vector<float> l(1024, 0.0f), r(1024, 0.0f);
  AacChannel a = longChannel(bands), b = longChannel(bands);
  a.spectrum = l.data();
  b.spectrum = r.data();
  a.maxSfb = b.maxSfb = 2;
  for (AacChannel* ch : {&a, &b}) ch->codebook[0][0] = ch->codebook[0][1] = kNoiseCodebook;
  a.ms.maskPresent = 1;
  a.ms.used[0][0] = 1;
  std::uint32_t state = 0x3FE53259u;
  applyNoise(a, &b, &state);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(l[k], r[k]);
  EXPECT_NE(l[4], r[4]);
}

TEST(AacSpectrum, PredictionResetsOnShortWindowsAndRestartsFromResetState) {
  const BandTable& bands = longBands(4);
  std::vector<float> x(1024, 100.0f);
  AacChannel ch = longChannel(bands);
  ch.spectrum = x.data();
  ch.prediction.limit = 20;
  for (int i = 0; i < 3; ++i) applyPrediction(ch);
  EXPECT_NE(ch.prediction.state[0].r0, 0.0f);
  ch.windowSequence = kEightShort;
  applyPrediction(ch);
  EXPECT_EQ(ch.prediction.state[0].r0, 0.0f);
  EXPECT_EQ(ch.prediction.state[0].energy0, 1.0f);
  ch.windowSequence = kOnlyLong;
  ch.prediction.present = 1;
  ch.prediction.used[0] = 1;
  std::fill(x.begin(), x.end(), 100.0f);
  applyPrediction(ch);
  EXPECT_EQ(x[0], 100.0f);  // nothing to predict from the reset state
}

TEST(AacSpectrum, TnsFiltersDownwardsWithDirectionOne) {
  const BandTable& bands = longBands(4);
  std::vector<float> up(1024, 0.0f), down(1024, 0.0f);
  AacChannel ch = longChannel(bands);
  ch.maxSfb = 40;
  ch.tns.present = 1;
  ch.tns.maxOrder = 12;
  ch.tns.maxBand = tnsMaxBands(4, false, false);
  ch.tns.nFilt[0] = 1;
  ch.tns.coefRes[0] = 1;
  ch.tns.filter[0][0] = {ch.numSwb, 1, 0, 0, {50 + 5}};
  const int lo = bands.offset[0], hi = bands.offset[40];
  up[lo] = 1.0f;
  ch.spectrum = up.data();
  applyTns(ch);
  const float k = tnsCoefficient(1, 55);
  EXPECT_FLOAT_EQ(up[lo + 1], -k);  // the impulse rings upwards
  down[hi - 1] = 1.0f;
  ch.tns.filter[0][0].direction = 1;
  ch.spectrum = down.data();
  applyTns(ch);
  EXPECT_FLOAT_EQ(down[hi - 2], -k);  // and downwards from the top line
  EXPECT_EQ(down[hi], 0.0f);
  // A filter whose region lies above the limit does nothing.
  std::vector<float> none(1024, 1.0f);
  ch.maxSfb = 0;
  ch.spectrum = none.data();
  applyTns(ch);
  EXPECT_EQ(none[1], 1.0f);
}

TEST(AacFilterBank, FftMatchesTheDiscreteFourierTransform) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n : {4, 32, 64, 512}) {
    std::vector<float> data(2 * n);
    for (float& v : data) v = u(rng);
    std::vector<float> x = data;
    fft(data.data(), n, 1);
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (int j = 0; j < n; ++j)
        sum += std::complex<double>(x[2 * j], x[2 * j + 1]) * std::polar(1.0, 2 * M_PI * j * k / n);
      worst = std::max(worst, std::abs(sum - std::complex<double>(data[2 * k], data[2 * k + 1])));
    }
    EXPECT_LT(worst, 1e-4 * n) << n;
  }
}

TEST(AacFilterBank, ImdctMatchesTheDefiningFormula) {
  auto longSetup = createLongSetup();
  auto shortSetup = createShortSetup(*longSetup);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1000, 1000);
  std::vector<float> X(1024);
  for (float& v : X) v = u(rng);
  for (ImdctSetup* s : {longSetup.get(), shortSetup.get()}) {
    const int n = s->n;
    ASSERT_EQ(imdct(X.data(), *s), 0);
    double worst = 0, peak = 0;
    const int blocks = n == 2048 ? 1 : 8;
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < n / 2; ++k)
          sum += X[b * n / 2 + k] * std::cos(2 * M_PI / n * (i + (n / 2.0 + 1) / 2) * (k + 0.5));
        sum *= 2.0 / n;
        worst = std::max(worst, std::abs(sum - s->output[b * n + i]));
        peak = std::max(peak, std::abs(sum));
      }
    }
    EXPECT_LT(worst, peak * 2e-5) << n;
  }
}

TEST(AacFilterBank, WindowsArePowerComplementary) {
  for (int shape = 0; shape < 2; ++shape) {
    for (bool isShort : {false, true}) {
      const int half = isShort ? 128 : 1024;
      const float* w = windowHalf(shape, isShort);
      for (int i = 0; i < half; ++i)
        EXPECT_NEAR(w[i] * w[i] + w[half - 1 - i] * w[half - 1 - i], 1.0, 1e-6);
      for (int i = 1; i < half; ++i) EXPECT_GE(w[i], w[i - 1]);
    }
  }
}

TEST(AacFilterBank, SilentFrameAfterLoudOneYieldsTheStoredTail) {
  auto longSetup = createLongSetup();
  auto shortSetup = createShortSetup(*longSetup);
  std::vector<float> block(3072, 0.0f);
  AacChannel ch;
  ch.timeOut = block.data();
  ch.spectrum = block.data() + 1024;
  ch.overlap = block.data() + 2048;
  ch.windowSequence = kOnlyLong;
  ch.windowShape = 1;
  for (int k = 0; k < 1024; ++k) ch.spectrum[k] = 500.0f * std::sin(k * 0.37f);
  ASSERT_EQ(filterBank(ch, *longSetup, *shortSetup), 0);
  EXPECT_EQ(ch.prevWindowShape, 1);
  std::vector<float> tail(ch.overlap, ch.overlap + 1024);
  std::fill(ch.spectrum, ch.spectrum + 1024, 0.0f);
  ch.windowShape = 0;
  ASSERT_EQ(filterBank(ch, *longSetup, *shortSetup), 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(ch.timeOut[i], tail[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(ch.overlap[i], 0.0f);
}

}  // namespace
}  // namespace sentrava::aac
