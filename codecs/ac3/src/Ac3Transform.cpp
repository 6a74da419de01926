#include "Ac3Transform.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "cpu/CpuFeatures.h"

// SENTRAVA_AC3_AVX2: the build has Ac3TransformAvx2.cpp (x86-64, set by CMakeLists.txt).
#ifndef SENTRAVA_AC3_AVX2
#define SENTRAVA_AC3_AVX2 0
#endif

namespace sentrava::ac3 {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4;
  for (int k = 1; k < 200 && term > 1e-20 * sum; ++k) {
    term *= q / (double(k) * k);
    sum += term;
  }
  return sum;
}

// In-place inverse complex FFT of n = 64 or 128 points on split real and imaginary parts:
// z[m] = sum_k Z[k] e^(+j 2 pi k m / n).
void inverseFft(double* re, double* im, int n, const Ac3Transform& t, const uint8_t* reverse) {
  for (int i = 0; i < n; ++i) {
    const int r = reverse[i];
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  // First stage: butterflies of neighbours, twiddle 1.
  for (int i = 0; i < n; i += 2) {
    const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
    re[i] = ar + br;
    im[i] = ai + bi;
    re[i + 1] = ar - br;
    im[i + 1] = ai - bi;
  }
  for (int half = 2; half < n; half <<= 1) {
    const double* wc = t.twiddleCos + half;
    const double* ws = t.twiddleSin + half;
    for (int start = 0; start < n; start += 2 * half) {
      double* ar = re + start;
      double* ai = im + start;
      double* br = re + start + half;
      double* bi = im + start + half;
      for (int k = 0; k < half; ++k) {
        const double tr = br[k] * wc[k] - bi[k] * ws[k];
        const double ti = br[k] * ws[k] + bi[k] * wc[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
      }
    }
  }
}

inline double clampSample(double v) {
  if (v > 0.999999999) return 0.999999999;
  if (v < -1.0) return -1.0;
  return v;
}

// The pre-rotation of a transform of `Count` complex values (128 for the 512-sample one, 64 for
// the 256-sample one): -cos and -sin of 2 pi (8 k + 1) / (32 Count), as (cos, sin) pairs and as
// runs of each.
template <int Count>
void preRotation(double (&pairs)[Count][2], double* cosines, double* sines) {
  for (int k = 0; k < Count; ++k) {
    const double a = 2 * kPi * (8 * k + 1) / (32.0 * Count);
    pairs[k][0] = -std::cos(a);
    pairs[k][1] = -std::sin(a);
    cosines[k] = pairs[k][0];
    sines[k] = pairs[k][1];
  }
}

}  // namespace

#if SENTRAVA_AC3_AVX2
extern const Ac3Kernels kAc3Avx2Kernels;  // Ac3TransformAvx2.cpp
#endif

namespace {
constexpr Ac3Kernels kAc3PlainKernels = {ac3InverseLongPlain, ac3InverseShortPairPlain,
                                         ac3OverlapPlain, ac3OverlapSixPlain,
                                         ac3FullRateDitherPlain};
}  // namespace

bool ac3KernelLevelAvailable(Ac3KernelLevel level) {
  switch (level) {
    case Ac3KernelLevel::kPlain: return true;
    case Ac3KernelLevel::kAvx2: {
      if (!SENTRAVA_AC3_AVX2) return false;
      const uint32_t need = kColconvCpuAvx2 | kColconvCpuFma;
      return (colconv_detect_cpu() & need) == need;
    }
  }
  return false;
}

const Ac3Kernels& ac3Kernels(Ac3KernelLevel level) {
#if SENTRAVA_AC3_AVX2
  if (level == Ac3KernelLevel::kAvx2 && ac3KernelLevelAvailable(level)) return kAc3Avx2Kernels;
#endif
  (void)level;
  return kAc3PlainKernels;
}

Ac3KernelLevel ac3BestKernelLevel() {
  return ac3KernelLevelAvailable(Ac3KernelLevel::kAvx2) ? Ac3KernelLevel::kAvx2
                                                        : Ac3KernelLevel::kPlain;
}

void kaiserBesselDerivedWindow(double alpha, double* window256) {
  double kernel[257];
  double total = 0;
  for (int j = 0; j <= 256; ++j) {
    const double r = j / 128.0 - 1.0;
    kernel[j] = besselI0(kPi * alpha * std::sqrt(1.0 - r * r));
    total += kernel[j];
  }
  double running = 0;
  for (int n = 0; n < 256; ++n) {
    running += kernel[n];
    window256[n] = std::sqrt(running / total);
  }
}

void Ac3Transform::init(Ac3KernelLevel level) {
  kernels = &ac3Kernels(level);
  kaiserBesselDerivedWindow(5.0, window);
  prepareWindow();
  preRotation(preLong, preLongCos, preLongSin);
  preRotation(preShort, preShortCos, preShortSin);
  for (int half = 1; half < 128; half <<= 1) {
    for (int k = 0; k < half; ++k) {
      twiddleCos[half + k] = std::cos(kPi * k / half);
      twiddleSin[half + k] = std::sin(kPi * k / half);
    }
  }
  twiddleCos[0] = 1;
  twiddleSin[0] = 0;
  for (int i = 0; i < 128; ++i) {
    int r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
    reverse128[i] = uint8_t(r);
  }
  for (int i = 0; i < 64; ++i) {
    int r = 0;
    for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
    reverse64[i] = uint8_t(r);
  }
}

void Ac3Transform::prepareWindow() {
  for (int j = 0; j < 64; ++j) {
    windowRuns[0][j] = window[2 * j];
    windowRuns[1][j] = window[255 - 2 * j];
    windowRuns[2][j] = window[127 - 2 * j];
    windowRuns[3][j] = window[128 + 2 * j];
  }
}

void ac3InverseLongPlain(const Ac3Transform& t, const double* x, double* out) {
  const auto& preLong = t.preLong;
  double zr[128], zi[128];
  for (int k = 0; k < 128; ++k) {
    const double re = x[255 - 2 * k], im = x[2 * k];
    zr[k] = re * preLong[k][0] - im * preLong[k][1];
    zi[k] = re * preLong[k][1] + im * preLong[k][0];
  }
  inverseFft(zr, zi, 128, t, t.reverse128);
  double* fr = out;
  double* fi = out + 64;
  double* sr = out + 128;
  double* si = out + 192;
  for (int n = 0; n < 128; ++n) {
    const double yr = zr[n] * preLong[n][0] - zi[n] * preLong[n][1];
    const double yi = zr[n] * preLong[n][1] + zi[n] * preLong[n][0];
    if (n < 64) {
      fr[n] = yr;
      si[n] = yi;
    } else {
      sr[n - 64] = yr;
      fi[n - 64] = yi;
    }
  }
}

void ac3InverseShortPairPlain(const Ac3Transform& t, const double* x, double* out) {
  const auto& preShort = t.preShort;
  for (int half = 0; half < 2; ++half) {
    double zr[64], zi[64];
    for (int k = 0; k < 64; ++k) {
      const double re = x[2 * (127 - 2 * k) + half], im = x[2 * (2 * k) + half];
      zr[k] = re * preShort[k][0] - im * preShort[k][1];
      zi[k] = re * preShort[k][1] + im * preShort[k][0];
    }
    inverseFft(zr, zi, 64, t, t.reverse64);
    double* r = out + 128 * half;
    double* i = out + 128 * half + 64;
    for (int n = 0; n < 64; ++n) {
      r[n] = zr[n] * preShort[n][0] - zi[n] * preShort[n][1];
      i[n] = zr[n] * preShort[n][1] + zi[n] * preShort[n][0];
    }
  }
}

void ac3OverlapPlain(const Ac3Transform& t, const double* current, double* delay, double* out,
                     int stride) {
  const double* fr = current;
  const double* fi = current + 64;
  const double* sr = delay;
  const double* si = delay + 64;
  const double* w = t.window;
  for (int m = 0; m < 64; ++m) {
    const double a0 = -fi[m] * w[2 * m] - sr[m] * w[255 - 2 * m];
    const double a1 = fr[63 - m] * w[2 * m + 1] + si[63 - m] * w[254 - 2 * m];
    const double b0 = -fr[m] * w[128 + 2 * m] + si[m] * w[127 - 2 * m];
    const double b1 = fi[63 - m] * w[129 + 2 * m] - sr[63 - m] * w[126 - 2 * m];
    out[(2 * m) * stride] = clampSample(2 * a0);
    out[(2 * m + 1) * stride] = clampSample(2 * a1);
    out[(128 + 2 * m) * stride] = clampSample(2 * b0);
    out[(129 + 2 * m) * stride] = clampSample(2 * b1);
  }
  std::memcpy(delay, current + 128, 128 * sizeof(double));
}

void ac3OverlapSixPlain(const Ac3Transform& t, const double* const* current, double* const* delay,
                        double* out) {
  for (int s = 0; s < 6; ++s) ac3OverlapPlain(t, current[s], delay[s], out + s, 6);
}

}  // namespace sentrava::ac3
