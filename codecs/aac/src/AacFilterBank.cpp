#include "AacFilterBank.h"

#include <cmath>
#include <cstring>
#include <new>

#include "AacChannel.h"
#include "host/TspOs.h"

namespace sentrava::aac {
namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64; ++k) {
    double f = x / (2.0 * k);
    term *= f * f;
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

// Kaiser-Bessel-derived window of ISO/IEC 13818-7 clause 15.3.1: first half of length n / 2.
void kbdWindow(float* out, int n, double alpha) {
  const int half = n / 2;
  const double pi = std::acos(-1.0);
  double* w = new double[static_cast<std::size_t>(half) + 1];
  double total = 0.0;
  for (int j = 0; j <= half; ++j) {
    double r = (j - n / 4.0) / (n / 4.0);
    w[j] = besselI0(pi * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += w[j];
  }
  double running = 0.0;
  for (int i = 0; i < half; ++i) {
    running += w[i];
    out[i] = static_cast<float>(std::sqrt(running / total));
  }
  delete[] w;
}

struct Windows {
  float sineLong[1024], kbdLong[1024], sineShort[128], kbdShort[128];
};

const Windows& windows() {
  static Windows* w = [] {
    auto* w = new Windows;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 1024; ++i)
      w->sineLong[i] = static_cast<float>(std::sin(pi * (i + 0.5) / 2048.0));
    for (int i = 0; i < 128; ++i)
      w->sineShort[i] = static_cast<float>(std::sin(pi * (i + 0.5) / 256.0));
    kbdWindow(w->kbdLong, 2048, 4.0);
    kbdWindow(w->kbdShort, 256, 6.0);
    return w;
  }();
  return *w;
}

// sin(pi / 2^k) for the twiddle recurrences of the FFT stages (k = 0, 1, 2, ...).
constexpr double kSinPiOver[] = {0.0,
                                 1.0,
                                 0.70710678118654752,
                                 0.38268343236508977,
                                 0.19509032201612826,
                                 0.098017140329560602,
                                 0.049067674327418015,
                                 0.024541228522912288,
                                 0.012271538285719925,
                                 0.0061358846491544753,
                                 0.0030679567629659762,
                                 0.0015339801862847657};

void configure(ImdctSetup& s, int n) {
  const double pi = std::acos(-1.0);
  s.n = n;
  s.stepCos = static_cast<float>(std::cos(2.0 * pi / n));
  s.stepSin = static_cast<float>(std::sin(2.0 * pi / n));
  s.startCos = static_cast<float>(std::cos(2.0 * pi / (8.0 * n)));
  s.startSin = static_cast<float>(std::sin(2.0 * pi / (8.0 * n)));
}

// One transform of n points (n / 2 coefficients) into out[0 .. n - 1].
void imdctOne(const float* X, float* out, const ImdctSetup& s) {
  const int n = s.n;
  const int half = n / 2;     // coefficients
  const int quarter = n / 4;  // FFT points
  float* z = s.work;
  // Pre-twiddle: (X[2p] - i X[half - 1 - 2p]) * exp(i 2 pi (p + 1/8) / n).
  float wc = s.startCos, ws = s.startSin;
  for (int p = 0; p < quarter; ++p) {
    const float re = X[2 * p];
    const float im = -X[half - 1 - 2 * p];
    z[2 * p] = re * wc - im * ws;
    z[2 * p + 1] = re * ws + im * wc;
    const float nc = wc * s.stepCos - ws * s.stepSin;
    ws = wc * s.stepSin + ws * s.stepCos;
    wc = nc;
  }
  fft(z, quarter, 1);
  // Post-twiddle gives the DCT-IV u[2q] = Re, u[half - 1 - 2q] = Im; the IMDCT output is u
  // extended by its symmetries: x[i] = u[i + half/2] for i < half/2, -u[3 half/2 - 1 - i] up to
  // 3 half/2, -u[i - 3 half/2] beyond, all scaled by 2 / n.
  const float scale = 2.0f / static_cast<float>(n);
  wc = s.startCos;
  ws = s.startSin;
  const int h2 = half / 2;
  for (int q = 0; q < quarter; ++q) {
    const float re = z[2 * q] * wc - z[2 * q + 1] * ws;
    const float im = z[2 * q] * ws + z[2 * q + 1] * wc;
    const float even = re * scale;  // u[2q]
    const float odd = im * scale;   // u[half - 1 - 2q]
    // u[m] lands at i = m - half/2 (m >= half/2), at 3 half/2 - 1 - m (negated), and at
    // m + 3 half/2 (negated, m < half/2).
    const int m0 = 2 * q;
    const int m1 = half - 1 - 2 * q;
    if (m0 >= h2)
      out[m0 - h2] = even;
    else
      out[m0 + 3 * h2] = -even;
    out[3 * h2 - 1 - m0] = -even;
    if (m1 >= h2)
      out[m1 - h2] = odd;
    else
      out[m1 + 3 * h2] = -odd;
    out[3 * h2 - 1 - m1] = -odd;
    const float nc = wc * s.stepCos - ws * s.stepSin;
    ws = wc * s.stepSin + ws * s.stepCos;
    wc = nc;
  }
}

}  // namespace

ImdctSetup::~ImdctSetup() {
  if (ownsBuffers) {
    TspOs::free(work);
    TspOs::free(output);
  }
}

std::unique_ptr<ImdctSetup> createLongSetup() {
  auto s = std::unique_ptr<ImdctSetup>(new (std::nothrow) ImdctSetup);
  if (!s) return nullptr;
  configure(*s, 2048);
  s->work = static_cast<float*>(TspOs::alloc(4096));
  s->output = static_cast<float*>(TspOs::alloc(8192));
  s->ownsBuffers = true;
  if (!s->work || !s->output) return nullptr;
  windows();
  return s;
}

std::unique_ptr<ImdctSetup> createShortSetup(const ImdctSetup& longSetup) {
  auto s = std::unique_ptr<ImdctSetup>(new (std::nothrow) ImdctSetup);
  if (!s) return nullptr;
  configure(*s, 256);
  s->work = longSetup.work;
  s->output = longSetup.output;
  return s;
}

void fft(float* data, int points, int direction) {
  // Bit-reversal reordering.
  for (int i = 1, j = 0; i < points; ++i) {
    int bit = points >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
  // Butterfly stages; the twiddle of each stage follows the recurrence w <- w * exp(i theta).
  int stage = 0;  // log2(halfLen)
  for (int len = 2; len <= points; len <<= 1, ++stage) {
    const int halfLen = len >> 1;
    const double s = kSinPiOver[stage];          // sin(pi / halfLen)
    const double sHalf = kSinPiOver[stage + 1];  // sin(pi / len)
    const float stepSin = static_cast<float>(direction >= 0 ? s : -s);
    const float stepCosMinus1 = static_cast<float>(-2.0 * sHalf * sHalf);  // cos(theta) - 1
    float wr = 1.0f, wi = 0.0f;
    for (int k = 0; k < halfLen; ++k) {
      for (int i = k; i < points; i += len) {
        float* a = data + 2 * i;
        float* b = data + 2 * (i + halfLen);
        const float tr = b[0] * wr - b[1] * wi;
        const float ti = b[0] * wi + b[1] * wr;
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
      const float nr = wr + (wr * stepCosMinus1 - wi * stepSin);
      wi = wi + (wi * stepCosMinus1 + wr * stepSin);
      wr = nr;
    }
  }
}

int imdct(const float* spectrum, ImdctSetup& setup) {
  if (!spectrum || !setup.work || !setup.output) return -1;
  if (setup.n == 2048) {
    imdctOne(spectrum, setup.output, setup);
  } else {
    for (int w = 0; w < 8; ++w) imdctOne(spectrum + 128 * w, setup.output + 256 * w, setup);
  }
  return 0;
}

const float* windowHalf(int shape, bool shortWindow) {
  const Windows& w = windows();
  if (shortWindow) return shape ? w.kbdShort : w.sineShort;
  return shape ? w.kbdLong : w.sineLong;
}

int filterBank(AacChannel& ch, ImdctSetup& longSetup, ImdctSetup& shortSetup) {
  if (ch.prevWindowShape < 0) ch.prevWindowShape = ch.windowShape;
  const bool shortSeq = ch.windowSequence == kEightShort;
  ImdctSetup& setup = shortSeq ? shortSetup : longSetup;
  if (imdct(ch.spectrum, setup) < 0) return -1;
  const float* y = setup.output;
  float* out = ch.timeOut;
  float* ov = ch.overlap;
  const float* riseLong = windowHalf(ch.prevWindowShape, false);
  const float* fallLong = windowHalf(ch.windowShape, false);
  const float* riseShortPrev = windowHalf(ch.prevWindowShape, true);
  const float* riseShort = windowHalf(ch.windowShape, true);
  const float* fallShort = riseShort;
  switch (ch.windowSequence) {
    case kOnlyLong:
      for (int i = 0; i < 1024; ++i) {
        out[i] = ov[i] + y[i] * riseLong[i];
        ov[i] = y[1024 + i] * fallLong[1023 - i];
      }
      break;
    case kLongStart:
      for (int i = 0; i < 1024; ++i) out[i] = ov[i] + y[i] * riseLong[i];
      for (int i = 0; i < 448; ++i) ov[i] = y[1024 + i];
      for (int i = 0; i < 128; ++i) ov[448 + i] = y[1472 + i] * fallShort[127 - i];
      for (int i = 576; i < 1024; ++i) ov[i] = 0.0f;
      break;
    case kLongStop:
      for (int i = 0; i < 448; ++i) out[i] = ov[i];
      for (int i = 0; i < 128; ++i) out[448 + i] = ov[448 + i] + y[448 + i] * riseShortPrev[i];
      for (int i = 576; i < 1024; ++i) out[i] = ov[i] + y[i];
      for (int i = 0; i < 1024; ++i) ov[i] = y[1024 + i] * fallLong[1023 - i];
      break;
    case kEightShort: {
      // Overlap the eight windowed blocks with a hop of 128 from offset 448 into a 2048-long
      // frame of which the first 1024 samples complete timeOut.
      float frame[2048];
      std::memcpy(frame, ov, 448 * sizeof(float));
      std::memcpy(frame + 448, ov + 448, (1024 - 448) * sizeof(float));
      std::memset(frame + 1024, 0, 1024 * sizeof(float));
      for (int w = 0; w < 8; ++w) {
        const float* z = y + 256 * w;
        const float* rise = w == 0 ? riseShortPrev : riseShort;
        float* f = frame + 448 + 128 * w;
        for (int i = 0; i < 128; ++i) {
          f[i] += z[i] * rise[i];
          f[128 + i] += z[128 + i] * fallShort[127 - i];
        }
      }
      std::memcpy(out, frame, 1024 * sizeof(float));
      std::memcpy(ov, frame + 1024, 576 * sizeof(float));
      std::memset(ov + 576, 0, 448 * sizeof(float));
      break;
    }
    default: return -1;
  }
  ch.prevWindowShape = ch.windowShape;
  return 0;
}

}  // namespace sentrava::aac
