// The passes of the FFT of AacFft.h as templates over a vector type V (AacVector.h: PlainVec,
// Sse2Vec; AacVectorAvx2.h: Avx2Vec) of V::kLanes floats. Templates only: the file is
// compiled once per vector type, the Avx2Vec instance with the AVX2 instructions enabled
// (AacKernelsAvx2.cpp), so nothing here may be an ordinary inline function.
#pragma once

#include "AacFft.h"

// The small steps are inlined whatever the vector type (with PlainVec the compiler would
// otherwise keep them as calls).
#if defined(__GNUC__)
#define SENTRAVA_AAC_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define SENTRAVA_AAC_ALWAYS_INLINE inline
#endif

namespace sentrava::aac {

// The twiddles of a radix-4 pass over sub-length n: w^p, w^2p, w^3p with w = exp(+i 2 pi / n),
// p < n / 4, as six arrays (re and im of each); the same with every value four times, for a
// pass whose stride is 4 (AacFft.cpp).
struct PassTwiddles {
  const float* w[6];     // w1 re, w1 im, w2 re, w2 im, w3 re, w3 im
  const float* four[6];  // each value repeated four times
};
// n = 4, 8, ..., 1024.
const PassTwiddles& passTwiddles(int n);
// The same transform one value at a time, for lengths below a vector type's first pass.
float* fftSplitSmall(float* a, float* b, int points);

namespace fftpass {

// The radix-4 butterfly of inputs a, b, c, d (re, im) to outputs y0..y3 before the twiddles;
// with exp(+i ...), the quarter turn is +i.
template <class V>
SENTRAVA_AAC_ALWAYS_INLINE void butterfly(typename V::F ar, typename V::F ai, typename V::F br,
                                          typename V::F bi, typename V::F cr, typename V::F ci,
                                          typename V::F dr, typename V::F di, typename V::F* yr,
                                          typename V::F* yi) {
  const auto apcR = V::add(ar, cr), apcI = V::add(ai, ci);
  const auto amcR = V::sub(ar, cr), amcI = V::sub(ai, ci);
  const auto bpdR = V::add(br, dr), bpdI = V::add(bi, di);
  const auto bmdR = V::sub(br, dr), bmdI = V::sub(bi, di);
  yr[0] = V::add(apcR, bpdR);
  yi[0] = V::add(apcI, bpdI);
  yr[1] = V::sub(amcR, bmdI);  // (a - c) + i (b - d)
  yi[1] = V::add(amcI, bmdR);
  yr[2] = V::sub(apcR, bpdR);
  yi[2] = V::sub(apcI, bpdI);
  yr[3] = V::add(amcR, bmdI);  // (a - c) - i (b - d)
  yi[3] = V::sub(amcI, bmdR);
}

// (r, i) times (wr, wi).
template <class V>
SENTRAVA_AAC_ALWAYS_INLINE void twiddle(typename V::F* r, typename V::F* i, typename V::F wr,
                                        typename V::F wi) {
  const auto re = V::sub(V::mul(*r, wr), V::mul(*i, wi));
  const auto im = V::add(V::mul(*r, wi), V::mul(*i, wr));
  *r = re;
  *i = im;
}

// One radix-4 pass of the Stockham scheme at sub-length n and stride s (n * s = N): for every
// p < n / 4 and q < s, the butterfly of x[q + s (p + m n / 4)], m = 0..3, goes to
// y[q + s (4 p + m)], outputs 1 to 3 times w^p, w^2p, w^3p.
//
// The first pass (s = 1, n = N, n / 4 >= kLanes): kLanes values of p at a time, the outputs
// reordered (V::transpose) so that y[4 p + m] lands in place.
template <class V>
void firstPass(const float* xr, const float* xi, float* yr, float* yi, int n) {
  constexpr int L = V::kLanes;
  const PassTwiddles& t = passTwiddles(n);
  const int n1 = n / 4;
  for (int p = 0; p < n1; p += L) {
    typename V::F r[4], i[4];
    butterfly<V>(V::load(xr + p), V::load(xi + p), V::load(xr + p + n1), V::load(xi + p + n1),
                 V::load(xr + p + 2 * n1), V::load(xi + p + 2 * n1), V::load(xr + p + 3 * n1),
                 V::load(xi + p + 3 * n1), r, i);
    for (int m = 1; m < 4; ++m)
      twiddle<V>(&r[m], &i[m], V::load(t.w[2 * m - 2] + p), V::load(t.w[2 * m - 1] + p));
    V::transpose(r[0], r[1], r[2], r[3]);
    V::transpose(i[0], i[1], i[2], i[3]);
    for (int m = 0; m < 4; ++m) {
      V::store(yr + 4 * p + L * m, r[m]);
      V::store(yi + 4 * p + L * m, i[m]);
    }
  }
}

// A later pass with s >= kLanes: kLanes values of q at a time, one twiddle per p. At n = 4 the
// twiddles are 1 and left out.
template <class V>
void stridedPass(const float* xr, const float* xi, float* yr, float* yi, int n, int s) {
  constexpr int L = V::kLanes;
  const int n1 = n / 4;
  const PassTwiddles* t = n > 4 ? &passTwiddles(n) : nullptr;
  for (int p = 0; p < n1; ++p) {
    const int in = s * p, step = s * n1, out = s * 4 * p;
    typename V::F w[6] = {};
    if (t)
      for (int k = 0; k < 6; ++k) w[k] = V::set1(t->w[k][p]);
    for (int q = 0; q < s; q += L) {
      typename V::F r[4], i[4];
      const int k = in + q;
      butterfly<V>(V::load(xr + k), V::load(xi + k), V::load(xr + k + step), V::load(xi + k + step),
                   V::load(xr + k + 2 * step), V::load(xi + k + 2 * step),
                   V::load(xr + k + 3 * step), V::load(xi + k + 3 * step), r, i);
      if (t)
        for (int m = 1; m < 4; ++m) twiddle<V>(&r[m], &i[m], w[2 * m - 2], w[2 * m - 1]);
      for (int m = 0; m < 4; ++m) {
        V::store(yr + out + s * m + q, r[m]);
        V::store(yi + out + s * m + q, i[m]);
      }
    }
  }
}

// The pass with s = 4 (n > 4) for vectors of 8: two values of p at a time, four of q each; the
// twiddles from the four-times tables, each half of an output to its own place.
template <class V>
void strideFourPass(const float* xr, const float* xi, float* yr, float* yi, int n) {
  const int n1 = n / 4;
  const PassTwiddles& t = passTwiddles(n);
  for (int p = 0; p < n1; p += 2) {
    typename V::F r[4], i[4];
    const int k = 4 * p, step = 4 * n1;
    butterfly<V>(V::load(xr + k), V::load(xi + k), V::load(xr + k + step), V::load(xi + k + step),
                 V::load(xr + k + 2 * step), V::load(xi + k + 2 * step), V::load(xr + k + 3 * step),
                 V::load(xi + k + 3 * step), r, i);
    for (int m = 1; m < 4; ++m)
      twiddle<V>(&r[m], &i[m], V::load(t.four[2 * m - 2] + 4 * p),
                 V::load(t.four[2 * m - 1] + 4 * p));
    for (int m = 0; m < 4; ++m) {
      V::storeHalves(yr + 16 * p + 4 * m, yr + 16 * p + 16 + 4 * m, r[m]);
      V::storeHalves(yi + 16 * p + 4 * m, yi + 16 * p + 16 + 4 * m, i[m]);
    }
  }
}

// The radix-2 pass last (n = 2, s = N / 2 >= kLanes).
template <class V>
void radix2Pass(const float* xr, const float* xi, float* yr, float* yi, int s) {
  for (int q = 0; q < s; q += V::kLanes) {
    const auto ar = V::load(xr + q), ai = V::load(xi + q);
    const auto br = V::load(xr + q + s), bi = V::load(xi + q + s);
    V::store(yr + q, V::add(ar, br));
    V::store(yi + q, V::add(ai, bi));
    V::store(yr + q + s, V::sub(ar, br));
    V::store(yi + q + s, V::sub(ai, bi));
  }
}

}  // namespace fftpass

// See AacFft.h. Every element goes through the same operations at every vector width.
template <class V>
float* fftSplit(float* a, float* b, int points) {
  constexpr int L = V::kLanes;
  if (points < 4 * L) return fftSplitSmall(a, b, points);
  float* x = a;
  float* y = b;
  auto swap = [&] {
    float* t = x;
    x = y;
    y = t;
  };
  fftpass::firstPass<V>(x, x + points, y, y + points, points);
  swap();
  int n = points / 4, s = 4;
  for (; n >= 4; n /= 4, s *= 4) {
    if constexpr (L > 4) {
      if (s < L) {
        fftpass::strideFourPass<V>(x, x + points, y, y + points, n);
        swap();
        continue;
      }
    }
    fftpass::stridedPass<V>(x, x + points, y, y + points, n, s);
    swap();
  }
  if (n == 2) {
    fftpass::radix2Pass<V>(x, x + points, y, y + points, s);
    swap();
  }
  return x;
}

}  // namespace sentrava::aac
