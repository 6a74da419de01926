#include "MpaSynthesis.h"

#include <cmath>
#include <cstring>

#include "MpaTables.h"
#include "host/TspOs.h"

namespace sentrava::mpa {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The unnormalised DCT-II of N points, y[n] = sum_k x[k] cos(n (2k + 1) pi / 2N), by the
// even/odd split: the sums x[k] + x[N-1-k] give the even outputs through an N/2-point
// transform, the weighted differences (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)) the odd
// ones as neighbouring sums of another.
template <int N>
inline void dct(const double* x, double* y, const double* factors) {
  if constexpr (N == 1) {
    y[0] = x[0];
  } else {
    constexpr int H = N / 2;
    double a[H], b[H], ya[H], yb[H];
    for (int k = 0; k < H; ++k) {
      a[k] = x[k] + x[N - 1 - k];
      b[k] = (x[k] - x[N - 1 - k]) * factors[k];
    }
    dct<H>(a, ya, factors + H);
    dct<H>(b, yb, factors + H);
    for (int m = 0; m < H; ++m) {
      y[2 * m] = ya[m];
      y[2 * m + 1] = yb[m] + (m + 1 < H ? yb[m + 1] : 0.0);
    }
  }
}

// floor(32768 y + 0.5), clipped, stored as a signed 16-bit value in machine byte order. The
// rounding is TspOs::floor's (std::floor), inline.
inline void storePcm(double y, uint8_t* out) {
  double v = std::floor(32768.0 * y + 0.5);
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  const int16_t s = int16_t(v);
  std::memcpy(out, &s, sizeof s);
}

}  // namespace

void mpaCosineTransform32(const double* s, double* x, const double* factors) {
  dct<32>(s, x, factors);
}

void MpaSynthesis::init() {
  for (int i = 0; i < 32; ++i) cosTable[i] = TspOs::cosf(float(i * kPi / 64));
  // N-point split k: cos((2k + 1) pi / 2N) = cosTable[(2k + 1) * 32 / N].
  int at = 0;
  for (int n = 32; n >= 2; n /= 2)
    for (int k = 0; k < n / 2; ++k)
      splitFactors[at++] = 1.0 / (2.0 * cosTable[(2 * k + 1) * 32 / n]);
}

void MpaSynthesis::reset() {
  std::memset(ring, 0, sizeof ring);
  ringOffset = 64;
}

void MpaSynthesis::slot(int channel, bool advance, const double* subbands, uint8_t* out,
                        int strideBytes) {
  if (advance) ringOffset = (ringOffset - 32) & 511;
  const int o = ringOffset;
  double* r = ring[channel];
  mpaCosineTransform32(subbands, r + o, splitFactors);
  std::memcpy(r + o + 512, r + o, 32 * sizeof(double));
  const double* d = kMpaSynthesisWindow.data();
  // The window of the standard's synthesis over the ring (all indices below 1024): for each
  // t, the runs j = 0..31 of the ring and of D are contiguous (one of them reversed).
  double low[16] = {}, mid = 0, high[16] = {};
  for (int t = 0; t < 8; ++t) {
    const double* a = r + o + 16 + 64 * t;  // a[j]: R[o + 16 + j + 64t]
    const double* b = r + o + 48 + 64 * t;  // b[-j]: R[o + 48 - j + 64t]
    const double* d0 = d + 64 * t;
    const double* d1 = d + 32 + 64 * t;
    for (int j = 0; j < 16; ++j) low[j] += a[j] * d0[j] - b[-j] * d1[j];
    mid -= r[o + 32 + 64 * t] * d[48 + 64 * t];
    for (int j = 1; j < 16; ++j) high[j] -= b[-(16 + j)] * d0[16 + j] + a[16 + j] * d1[16 + j];
  }
  for (int j = 0; j < 16; ++j) storePcm(low[j], out + j * strideBytes);
  storePcm(mid, out + 16 * strideBytes);
  for (int j = 1; j < 16; ++j) storePcm(high[j], out + (16 + j) * strideBytes);
}

}  // namespace sentrava::mpa
