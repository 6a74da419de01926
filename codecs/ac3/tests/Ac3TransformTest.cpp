// The inverse transforms against the definition of A/52 clause 7.9.4 evaluated directly (the
// transform's complex sum without an FFT), the window against its definition, and the output
// clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Ac3Transform.h"

namespace {

using sentrava::ac3::Ac3Transform;
using sentrava::ac3::kaiserBesselDerivedWindow;

constexpr int N = 512;

// Clause 7.9.4 with the sum written out: pre-twiddle, the N/4- (or N/8-) point complex sum,
// post-twiddle and the de-interleaving into the N unwindowed time samples.
std::vector<double> directLong(const std::vector<double>& X) {
  std::vector<double> Zr(N / 4), Zi(N / 4), yr(N / 4), yi(N / 4), x(N);
  for (int k = 0; k < N / 4; ++k) {
    const double c = -std::cos(2 * M_PI * (8 * k + 1) / (8.0 * N));
    const double s = -std::sin(2 * M_PI * (8 * k + 1) / (8.0 * N));
    const double re = X[N / 2 - 2 * k - 1], im = X[2 * k];
    Zr[k] = re * c - im * s;
    Zi[k] = re * s + im * c;
  }
  for (int n = 0; n < N / 4; ++n) {
    double zr = 0, zi = 0;
    for (int k = 0; k < N / 4; ++k) {
      const double a = 8 * M_PI * k * n / N;
      zr += Zr[k] * std::cos(a) - Zi[k] * std::sin(a);
      zi += Zr[k] * std::sin(a) + Zi[k] * std::cos(a);
    }
    const double c = -std::cos(2 * M_PI * (8 * n + 1) / (8.0 * N));
    const double s = -std::sin(2 * M_PI * (8 * n + 1) / (8.0 * N));
    yr[n] = zr * c - zi * s;
    yi[n] = zr * s + zi * c;
  }
  for (int n = 0; n < N / 8; ++n) {
    x[2 * n] = -yi[N / 8 + n];
    x[2 * n + 1] = yr[N / 8 - n - 1];
    x[N / 4 + 2 * n] = -yr[n];
    x[N / 4 + 2 * n + 1] = yi[N / 4 - n - 1];
    x[N / 2 + 2 * n] = -yr[N / 8 + n];
    x[N / 2 + 2 * n + 1] = yi[N / 8 - n - 1];
    x[3 * N / 4 + 2 * n] = yi[n];
    x[3 * N / 4 + 2 * n + 1] = -yr[N / 4 - n - 1];
  }
  return x;
}

std::vector<double> directShortPair(const std::vector<double>& X) {
  std::vector<double> y[2][2];  // [transform][re, im]
  for (int t = 0; t < 2; ++t) {
    std::vector<double> Zr(N / 8), Zi(N / 8);
    y[t][0].resize(N / 8);
    y[t][1].resize(N / 8);
    for (int k = 0; k < N / 8; ++k) {
      const double c = -std::cos(2 * M_PI * (8 * k + 1) / (4.0 * N));
      const double s = -std::sin(2 * M_PI * (8 * k + 1) / (4.0 * N));
      const double re = X[2 * (N / 4 - 2 * k - 1) + t], im = X[2 * (2 * k) + t];
      Zr[k] = re * c - im * s;
      Zi[k] = re * s + im * c;
    }
    for (int n = 0; n < N / 8; ++n) {
      double zr = 0, zi = 0;
      for (int k = 0; k < N / 8; ++k) {
        const double a = 16 * M_PI * k * n / N;
        zr += Zr[k] * std::cos(a) - Zi[k] * std::sin(a);
        zi += Zr[k] * std::sin(a) + Zi[k] * std::cos(a);
      }
      const double c = -std::cos(2 * M_PI * (8 * n + 1) / (4.0 * N));
      const double s = -std::sin(2 * M_PI * (8 * n + 1) / (4.0 * N));
      y[t][0][n] = zr * c - zi * s;
      y[t][1][n] = zr * s + zi * c;
    }
  }
  std::vector<double> x(N);
  const auto &yr1 = y[0][0], &yi1 = y[0][1], &yr2 = y[1][0], &yi2 = y[1][1];
  for (int n = 0; n < N / 8; ++n) {
    x[2 * n] = -yi1[n];
    x[2 * n + 1] = yr1[N / 8 - n - 1];
    x[N / 4 + 2 * n] = -yr1[n];
    x[N / 4 + 2 * n + 1] = yi1[N / 8 - n - 1];
    x[N / 2 + 2 * n] = -yr2[n];
    x[N / 2 + 2 * n + 1] = yi2[N / 8 - n - 1];
    x[3 * N / 4 + 2 * n] = yi2[n];
    x[3 * N / 4 + 2 * n + 1] = -yr2[N / 8 - n - 1];
  }
  return x;
}

// Our transform's unwindowed time samples: the window set to 1, the first half from an overlap
// with an empty delay line, the second half from an overlap of silence after it.
std::vector<double> oursUnwindowed(Ac3Transform& t, const std::vector<double>& X, bool shortPair) {
  for (double& w : t.window) w = 1.0;
  t.prepareWindow();
  double layout[256], delay[128] = {}, zeros[256] = {};
  if (shortPair) {
    t.inverseShortPair(X.data(), layout);
  } else {
    t.inverseLong(X.data(), layout);
  }
  std::vector<double> x(N);
  t.overlap(layout, delay, x.data(), 1);
  t.overlap(zeros, delay, x.data() + 256, 1);
  for (double& v : x) v /= 2;  // the overlap's factor 2
  return x;
}

// The kernel levels this processor can run.
std::vector<Ac3KernelLevel> levels() {
  std::vector<Ac3KernelLevel> v;
  for (int l = 0; l < kAc3KernelLevels; ++l)
    if (ac3KernelLevelAvailable(Ac3KernelLevel(l))) v.push_back(Ac3KernelLevel(l));
  return v;
}

TEST(Ac3TransformTest, BothBlockLengthsEqualTheDefinition) {
  for (const Ac3KernelLevel level : levels()) {
    SCOPED_TRACE(testing::Message() << "level " << int(level));
    Ac3Transform t;
    t.init(level);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-0.004, 0.004);  // small enough not to clamp
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> X(256);
      for (double& v : X) v = u(rng);
      if (trial == 0) std::fill(X.begin(), X.end(), 0.0), X[5] = 0.004;
      for (bool shortPair : {false, true}) {
        const auto direct = shortPair ? directShortPair(X) : directLong(X);
        const auto ours = oursUnwindowed(t, X, shortPair);
        for (int n = 0; n < N; ++n)
          ASSERT_NEAR(ours[n], direct[n], 1e-12) << (shortPair ? "short " : "long ") << n;
      }
    }
  }
}

TEST(Ac3TransformTest, WindowIsTheKaiserBesselDerivedWindow) {
  Ac3Transform t;
  t.init();
  EXPECT_NEAR(t.window[0], 0.0001359922210249797, 1e-12);
  // Power complementary: w[n]^2 + w[255 - n]^2 = 1 (w[n + 256] = w[255 - n]).
  for (int n = 0; n < 256; ++n)
    EXPECT_NEAR(t.window[n] * t.window[n] + t.window[255 - n] * t.window[255 - n], 1.0, 1e-12);
  for (int n = 1; n < 256; ++n) EXPECT_GT(t.window[n], t.window[n - 1]);
  EXPECT_NEAR(t.window[255], 0.9999999907, 1e-9);  // the last value of Table 7.33
}

TEST(Ac3TransformTest, OutputIsClampedBelowOne) {
  for (const Ac3KernelLevel level : levels()) {
    SCOPED_TRACE(testing::Message() << "level " << int(level));
    Ac3Transform t;
    t.init(level);
    double current[256], delay[128] = {}, out[256];
    for (double& v : current) v = 100.0;
    t.overlap(current, delay, out, 1);
    for (double v : out) {
      EXPECT_LE(v, 0.999999999);
      EXPECT_GE(v, -1.0);
    }
    EXPECT_EQ(*std::max_element(out, out + 256), 0.999999999);
    EXPECT_EQ(*std::min_element(out, out + 256), -1.0);
  }
}

}  // namespace
