// The SBR QMF banks' kernels as templates over a vector type V (AacVector.h: PlainVec,
// Sse2Vec; AacVectorAvx2.h: Avx2Vec): the DCT-IV of 16 to 64 points (the rotations around
// the AAC core's FFT; SbrTransforms.cpp's dct4 is its four-lane instance), the synthesis
// window, a whole high-quality synthesis slot and the analysis window. Every level does the same arithmetic in the same order on
// every lane (no fused multiply-add) as the four-lane DCT-IV and the windows written out sample
// by sample, so all give the same bits (tests/AacKernelLevelsTest.cpp). Templates only:
// compiled once per vector type, the Avx2Vec instance with AVX2 enabled (AacKernelsAvx2.cpp).
#pragma once

#include "AacFftPasses.h"
#include "SbrTransforms.h"

namespace sentrava::aac {

// DCT-IV of N points (16, 32 or 64) in place through an N/2-point FFT: the even inputs and the odd
// ones from the top down, rotated (conjugated) into split arrays, the FFT, the post-rotation,
// and the outputs interleaved back (even outputs up, odd outputs from the top down).
template <class V, int N>
void sbrDct4Fixed(float* data, const SbrTransformTables& tables) {
  constexpr int L = V::kLanes;
  constexpr int half = N / 2;
  constexpr int level = N == 16 ? 4 : N == 32 ? 5 : 6;
  static_assert((N == 16 || N == 32 || N == 64) && half % L == 0);
  const float* preCos = tables.preCos[level];
  const float* preSin = tables.preSin[level];
  const float* postCos = tables.postCos[level];
  const float* postSin = tables.postSin[level];
  alignas(32) float a[N], b[N];
  for (int m = 0; m < half; m += L) {
    const typename V::F re = V::evens(V::load(data + 2 * m), V::load(data + 2 * m + L));
    const float* top = data + N - 2 * m - 2 * L;
    const typename V::F im = V::reverse(V::odds(V::load(top), V::load(top + L)));
    const typename V::F c = V::load(preCos + m), s = V::load(preSin + m);
    V::store(a + m, V::sub(V::mul(re, c), V::mul(im, s)));
    V::store(a + half + m, V::neg(V::add(V::mul(re, s), V::mul(im, c))));
  }
  const float* z = fftSplit<V>(a, b, half);
  alignas(32) float even[half], odd[half];
  for (int k = 0; k < half; k += L) {
    const typename V::F c = V::load(postCos + k), s = V::load(postSin + k);
    const typename V::F zr = V::load(z + k), zi = V::neg(V::load(z + half + k));
    V::store(even + k, V::sub(V::mul(zr, c), V::mul(zi, s)));
    V::store(odd + k, V::neg(V::add(V::mul(zr, s), V::mul(zi, c))));
  }
  // data[2k] = even[k], data[2k + 1] = odd[half - 1 - k].
  for (int k = 0; k < half; k += L) {
    const typename V::F e = V::load(even + k);
    const typename V::F o = V::reverse(V::load(odd + half - L - k));
    V::store(data + 2 * k, V::interleaveLow(e, o));
    V::store(data + 2 * k + L, V::interleaveHigh(e, o));
  }
}

// n 32 or 64; other sizes go to the plain dct4, and so does a size whose FFT is too short for
// V's radix-4 passes (16 points at eight lanes would take the FFT's scalar path): the plain
// dct4 runs its FFT at four lanes. (The wide file must not instantiate a four-lane FFT itself:
// it would be compiled with the wide instructions under the plain instance's name.)
template <class V>
void sbrDct4(float* data, int n, const SbrTransformTables* tables) {
  static_assert(32 >= 4 * V::kLanes);
  if (n == 64) return sbrDct4Fixed<V, 64>(data, *tables);
  if constexpr (16 >= 4 * V::kLanes) {
    if (n == 32) return sbrDct4Fixed<V, 32>(data, *tables);
  }
  dct4(n, data, *tables);
}

// One slot's 64 output samples from the ten blocks of v (newest first) and the prototype c:
// out(n) = sum over i < 5 of v(256 i + n) c(128 i + n) + v(256 i + 192 + n) c(128 i + 64 + n),
// added from zero in that order.
template <class V>
void qmfSynthesisWindow(const float* v, const float* c, float* out) {
  constexpr int L = V::kLanes;
  for (int n = 0; n < 64; n += L) {
    typename V::F sum = V::set1(0.0f);
    for (int i = 0; i < 5; ++i) {
      sum = V::add(sum, V::mul(V::load(v + 256 * i + n), V::load(c + 128 * i + n)));
      sum = V::add(sum, V::mul(V::load(v + 256 * i + 192 + n), V::load(c + 128 * i + 64 + n)));
    }
    V::store(out + n, sum);
  }
}

// One high-quality slot of the synthesis bank: the 64 subband samples (xr, xi) scaled by 1/32
// and masked (keep: all ones for the active bands, zero above), the DCT-IV P of the real parts
// and the DCT-IV q of the reversed imaginary parts, v(m) = Q(m) - P(m) and
// v(127 - m) = P(m) + Q(m) with Q(m) = (-1)^m q(m) into the newest block of v, then the window
// into out. In one kernel so that every store and the load that follows it have the same width.
template <class V>
void qmfSynthesisSlot(const float* xr, const float* xi, const float* keep, float* v,
                      const float* c, float* out, const SbrTransformTables* tables) {
  constexpr int L = V::kLanes;
  alignas(32) float p[64], q[64];
  const typename V::F scale = V::set1(0.03125f);
  for (int k = 0; k < 64; k += L) {
    const typename V::F mask = V::load(keep + k);
    V::store(p + k, V::andBits(V::mul(V::load(xr + k), scale), mask));
    V::store(q + 64 - L - k, V::reverse(V::andBits(V::mul(V::load(xi + k), scale), mask)));
  }
  sbrDct4Fixed<V, 64>(p, *tables);
  sbrDct4Fixed<V, 64>(q, *tables);
  alignas(32) static constexpr float kSign[8] = {1, -1, 1, -1, 1, -1, 1, -1};
  const typename V::F sign = V::load(kSign);  // the lane count is even
  for (int m = 0; m < 64; m += L) {
    const typename V::F qm = V::mul(V::load(q + m), sign);
    const typename V::F pm = V::load(p + m);
    V::store(v + m, V::sub(qm, pm));
    V::store(v + 128 - L - m, V::reverse(V::add(pm, qm)));
  }
  qmfSynthesisWindow<V>(v, c, out);
}

// One slot's 64 windowed values of the analysis bank from its 320 delayed samples x (newest
// first) and the prototype's even taps c: u(n) = sum over i < 5 of x(n + 64 i) c(n + 64 i),
// added in that order (the first product not added to zero).
template <class V>
void qmfAnalysisWindow(const float* x, const float* c, float* u) {
  constexpr int L = V::kLanes;
  for (int n = 0; n < 64; n += L) {
    typename V::F sum = V::mul(V::load(x + n), V::load(c + n));
    for (int i = 1; i < 5; ++i)
      sum = V::add(sum, V::mul(V::load(x + 64 * i + n), V::load(c + 64 * i + n)));
    V::store(u + n, sum);
  }
}

}  // namespace sentrava::aac
