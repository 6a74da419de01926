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

// Two doubles as one value of the compiler's vector extension (GCC and Clang).
typedef double V2 __attribute__((vector_size(16)));
inline V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// floor(32768 y + 0.5), clipped, stored as a signed 16-bit value in machine byte order: the
// rounding of TspOs::floor, computed inline (truncation, then one down for negative
// fractions) on the value already clipped to the 16-bit range.
inline void storePcm(double y, uint8_t* out) {
  double v = 32768.0 * y + 0.5;
  if (v >= 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  int32_t i = int32_t(v);
  if (double(i) > v) --i;
  const int16_t s = int16_t(i);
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
  std::memset(reversed, 0, sizeof reversed);
  ringOffset = 64;
}

void MpaSynthesis::slot(int channel, bool advance, const double* subbands, uint8_t* out,
                        int strideBytes) {
  if (advance) ringOffset = (ringOffset - 32) & 511;
  const int o = ringOffset;
  double* r = ring[channel];
  double* q = reversed[channel];
  mpaCosineTransform32(subbands, r + o, splitFactors);
  std::memcpy(r + o + 512, r + o, 32 * sizeof(double));
  for (int i = 0; i < 32; ++i) q[1023 - o - i] = q[511 - o - i] = r[o + i];
  const double* d = kMpaSynthesisWindow.data();
  // The window of the standard's synthesis: for each t, with a[j] = R[o + 16 + j + 64t] and
  // b[j] = R[o + 48 - j + 64t] (read forward from the reversed ring),
  //   out[j] += a[j] D[j + 64t] - b[j] D[j + 32 + 64t]          for j = 0..15,
  //   out[j] -= b[j] D[j + 64t] + a[j] D[j + 32 + 64t]          for j = 16..31,
  // where out[16] keeps only its b term (a[16] = b[16] = R[o + 32 + 64t]).
  // Two outputs at a time (a vector of two doubles, loaded without alignment).
  V2 low[8] = {}, high[8] = {};
  for (int t = 0; t < 8; ++t) {
    const double* a = r + o + 16 + 64 * t;
    const double* b = q + 1023 - (o + 48 + 64 * t);
    const double* d0 = d + 64 * t;
    const double* d1 = d + 32 + 64 * t;
    for (int k = 0; k < 8; ++k) {
      low[k] += load2(a + 2 * k) * load2(d0 + 2 * k) - load2(b + 2 * k) * load2(d1 + 2 * k);
      high[k] -= load2(b + 16 + 2 * k) * load2(d0 + 16 + 2 * k) +
                 load2(a + 16 + 2 * k) * load2(d1 + 16 + 2 * k);
    }
  }
  // out[16]: -sum R[o + 32 + 64t] D[48 + 64t]; the loop above added a[16] D[48 + 64t] too.
  double mid = 0;
  for (int t = 0; t < 8; ++t) mid -= r[o + 32 + 64 * t] * d[48 + 64 * t];
  for (int j = 0; j < 16; ++j) storePcm(low[j >> 1][j & 1], out + j * strideBytes);
  storePcm(mid, out + 16 * strideBytes);
  for (int j = 1; j < 16; ++j) storePcm(high[j >> 1][j & 1], out + (16 + j) * strideBytes);
}

}  // namespace sentrava::mpa
