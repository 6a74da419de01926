// The fast transforms against their defining O(n^2) formulas, and the QMF banks' round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "SbrQmf.h"
#include "SbrTransforms.h"

namespace sentrava::aac {
namespace {

constexpr double kPiD = 3.14159265358979323846;

// Largest error relative to the largest reference magnitude.
double relativeError(const std::vector<double>& want, const float* got) {
  double peak = 0, err = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    err = std::max(err, std::fabs(want[i] - got[i]));
  }
  return err / (peak > 0 ? peak : 1);
}

std::vector<float> randomFloats(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (auto& x : v) x = dist(rng);
  return v;
}

TEST(SbrTransforms, FftEqualsTheDirectDft) {
  for (int n : {4, 8, 16, 32}) {
    SCOPED_TRACE(n);
    std::vector<float> data = randomFloats(2 * n, 11u + n);
    std::vector<double> want(2 * n);
    for (int k = 0; k < n; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < n; ++j) {
        const double a = -2 * kPiD * j * k / n;
        re += data[2 * j] * std::cos(a) - data[2 * j + 1] * std::sin(a);
        im += data[2 * j] * std::sin(a) + data[2 * j + 1] * std::cos(a);
      }
      want[2 * k] = re;
      want[2 * k + 1] = im;
    }
    fft_pow2(data.data(), n);
    EXPECT_LT(relativeError(want, data.data()), 1e-4);
  }
}

TEST(SbrTransforms, FftOfOtherSizesLeavesTheDataUnchanged) {
  std::vector<float> data = randomFloats(128, 5);
  const std::vector<float> before = data;
  for (int n : {0, 2, 3, 12, 64}) fft_pow2(data.data(), n);
  EXPECT_EQ(data, before);
}

enum class DctType { kII, kIII, kIV };

std::vector<double> directDct(DctType type, const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> out(n);
  for (int k = 0; k < n; ++k) {
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      switch (type) {
        case DctType::kII: sum += x[j] * std::cos(kPiD * (j + 0.5) * k / n); break;
        case DctType::kIII: sum += j == 0 ? x[0] : x[j] * std::cos(kPiD * j * (k + 0.5) / n); break;
        case DctType::kIV: sum += x[j] * std::cos(kPiD * (j + 0.5) * (k + 0.5) / n); break;
      }
    }
    out[k] = sum;
  }
  return out;
}

TEST(SbrTransforms, DctsEqualTheirDefiningFormulas) {
  const SbrTransformTables& tables = sbrTransformTables();
  for (DctType type : {DctType::kII, DctType::kIII, DctType::kIV}) {
    for (int n = 2; n <= 64; n *= 2) {
      SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << " n " << n);
      std::vector<float> data = randomFloats(n, 100u + n);
      const std::vector<double> want = directDct(type, data);
      switch (type) {
        case DctType::kII: dct2(data.data(), n, tables); break;
        case DctType::kIII: dct3(data.data(), n, tables); break;
        case DctType::kIV: dct4(n, data.data(), tables); break;
      }
      EXPECT_LT(relativeError(want, data.data()), 1e-4);
    }
  }
}

TEST(SbrTransforms, WorkedValues) {
  float fft[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  fft_pow2(fft, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(fft[2 * k], 1.0f);
    EXPECT_FLOAT_EQ(fft[2 * k + 1], 0.0f);
  }
  float two[2] = {1, 1};
  dct2(two, 2, sbrTransformTables());
  EXPECT_FLOAT_EQ(two[0], 2.0f);
  EXPECT_FLOAT_EQ(two[1], 0.0f);
  float three[2] = {1, 0};
  dct3(three, 2, sbrTransformTables());
  EXPECT_FLOAT_EQ(three[0], 1.0f);
  EXPECT_FLOAT_EQ(three[1], 1.0f);
}

TEST(SbrQmf, PrototypeHasTheStandardsSymmetry) {
  const QmfPrototype& p = qmfPrototype();
  EXPECT_FLOAT_EQ(p.c[0], 0.0f);
  EXPECT_FLOAT_EQ(p.c[320], 0.8537385600f);
  for (int n = 1; n < 320; ++n) {
    const float sign = (n == 128 || n == 256) ? -1.0f : 1.0f;
    EXPECT_FLOAT_EQ(p.c[640 - n], sign * p.c[n]) << n;
  }
  for (int n = 0; n < 320; ++n) EXPECT_EQ(p.even[n], p.c[2 * n]) << n;  // the analysis window
}

// A frame-by-frame analysis and synthesis with no high band: the output at twice the rate is
// the band-limited input, delayed by a fixed number of output samples.
struct RoundTrip {
  std::vector<float> analysisLine = std::vector<float>(kQmfAnalysisDelayFloats);
  std::vector<float> synthesisLine = std::vector<float>(kQmfSynthesisDelayFloats);
  QmfAnalysisBank analysis;
  QmfSynthesisBank synthesis;
  float re[32][64] = {};
  float im[32][64] = {};

  RoundTrip() {
    qmf_analysis_setup(&analysis, 32, 32, 64, analysisLine.data());
    qmf_synthesis_setup(&synthesis, 32, 32, 64, synthesisLine.data());
  }
  std::vector<float> run(const std::vector<float>& input, bool lowPower) {
    std::vector<float> out(input.size() * 2);
    float* reRows[32];
    float* imRows[32];
    for (int i = 0; i < 32; ++i) {
      reRows[i] = re[i];
      imRows[i] = im[i];
    }
    for (std::size_t f = 0; f + 1024 <= input.size(); f += 1024) {
      qmf_analyse(input.data() + f, reRows, imRows, &analysis, lowPower);
      for (int i = 0; i < 32; ++i)
        for (int k = 32; k < 64; ++k) re[i][k] = im[i][k] = 0.0f;
      EXPECT_EQ(qmf_synthesise(reRows, imRows, out.data() + 2 * f, &synthesis, lowPower), 32);
    }
    return out;
  }
};

double signal(double t) { return std::sin(0.05 * t) + 0.5 * std::cos(0.31 * t + 0.2); }

// The analysis-synthesis delay in output samples, found once by correlation and pinned here.
constexpr int kQmfRoundTripDelay = 578;

TEST(SbrQmf, AnalysisThenSynthesisGivesTheInputBackDelayed) {
  std::vector<float> input(8 * 1024);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(signal(i));
  for (bool lowPower : {false, true}) {
    SCOPED_TRACE(lowPower ? "low power" : "high quality");
    RoundTrip trip;
    const std::vector<float> out = trip.run(input, lowPower);
    double err = 0, power = 0;
    for (int m = 2000; m < 14000; ++m) {
      // Output sample m at twice the rate is the input at time (m - delay)/2.
      const double want = signal((m - kQmfRoundTripDelay) / 2.0);
      err += (out[m] - want) * (out[m] - want);
      power += want * want;
    }
    EXPECT_GT(10 * std::log10(power / err), 50.0);
  }
}

TEST(SbrQmf, SilenceStaysSilent) {
  RoundTrip trip;
  const std::vector<float> out = trip.run(std::vector<float>(2048, 0.0f), false);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  for (auto& row : trip.re)
    for (float v : row) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace sentrava::aac
