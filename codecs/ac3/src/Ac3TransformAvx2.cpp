// The AVX2 level of the transform kernels (Ac3Kernels.h): the plain level's transform, FFT,
// windowing and overlap four doubles at a time, with fused multiply-adds. The functions of this
// file alone are compiled with AVX2 and FMA enabled (the region below); they run only where the
// processor word reports both.
//
// The FFT is the plain level's radix-2 decimation in time: the bit-reversal permutation is done
// by the first pass, which also runs the first two stages (twiddles 1 and j, exact) on groups of
// four; the later stages go two at a time, four butterflies per vector.
#include <immintrin.h>

#include <cstring>

#include "Ac3Dither.h"
#include "Ac3Kernels.h"
#include "Ac3Transform.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace sentrava::ac3 {

namespace {

using V = __m256d;

inline V load(const double* p) { return _mm256_loadu_pd(p); }
inline void store(double* p, V v) { _mm256_storeu_pd(p, v); }
inline V set1(double x) { return _mm256_set1_pd(x); }
// The four lanes of `v` to p[0], p[stride], p[2 stride], p[3 stride].
inline void storeStrided(double* p, int stride, V v) {
  const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
  _mm_storel_pd(p, lo);
  _mm_storeh_pd(p + stride, lo);
  _mm_storel_pd(p + 2 * stride, hi);
  _mm_storeh_pd(p + 3 * stride, hi);
}

// One radix-2 butterfly on four lanes: b times (c, s) added to and taken from a.
inline void butterfly(V& ar, V& ai, V& br, V& bi, V c, V s) {
  const V tr = _mm256_fmsub_pd(br, c, _mm256_mul_pd(bi, s));
  const V ti = _mm256_fmadd_pd(br, s, _mm256_mul_pd(bi, c));
  br = _mm256_sub_pd(ar, tr);
  bi = _mm256_sub_pd(ai, ti);
  ar = _mm256_add_pd(ar, tr);
  ai = _mm256_add_pd(ai, ti);
}

// Rows v0..v3 of a 4 x 4 block to its columns.
inline void transpose(V& v0, V& v1, V& v2, V& v3) {
  const V t0 = _mm256_unpacklo_pd(v0, v1), t1 = _mm256_unpackhi_pd(v0, v1);
  const V t2 = _mm256_unpacklo_pd(v2, v3), t3 = _mm256_unpackhi_pd(v2, v3);
  v0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  v1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  v2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  v3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Inverse FFT of n = 64 or 128 points from split parts in natural order (`inRe`, `inIm`) to
// `re`, `im`: the plain level's inverseFft. `reverse` is the n-point bit reversal.
//
// The permutation is done by the first pass: group g of four points after it takes its points
// from i + {0, 2, 1, 3} n / 4 with i = reverse(4 g) / 4, so four groups with consecutive i load
// as four vectors, run the first two stages lane by lane (twiddles 1 and j, exact), and a 4 x 4
// transpose gives each group's four results to store at reverse(4 g).
// `input(k, re, im)` gives the FFT's input points k .. k + 3. With `last` below n, the stages of
// butterflies `last` apart and more are left to the caller.
template <class Input>
void fftNatural(const Input& input, double* re, double* im, int n, const Ac3Transform& t,
                const uint8_t* reverse, int last) {
  const int quarter = n / 4;
  for (int i = 0; i < quarter; i += 4) {
    V r0, r1, r2, r3, m0, m1, m2, m3;
    input(i, r0, m0);
    input(i + 2 * quarter, r1, m1);
    input(i + quarter, r2, m2);
    input(i + 3 * quarter, r3, m3);
    // a = (x0 + x1, x0 - x1), b = (x2 + x3, x2 - x3); then (a0 + b0, a1 + j b1, a0 - b0,
    // a1 - j b1).
    const V a0r = _mm256_add_pd(r0, r1), a1r = _mm256_sub_pd(r0, r1);
    const V a0i = _mm256_add_pd(m0, m1), a1i = _mm256_sub_pd(m0, m1);
    const V b0r = _mm256_add_pd(r2, r3), b1r = _mm256_sub_pd(r2, r3);
    const V b0i = _mm256_add_pd(m2, m3), b1i = _mm256_sub_pd(m2, m3);
    r0 = _mm256_add_pd(a0r, b0r);
    r1 = _mm256_sub_pd(a1r, b1i);
    r2 = _mm256_sub_pd(a0r, b0r);
    r3 = _mm256_add_pd(a1r, b1i);
    m0 = _mm256_add_pd(a0i, b0i);
    m1 = _mm256_add_pd(a1i, b1r);
    m2 = _mm256_sub_pd(a0i, b0i);
    m3 = _mm256_sub_pd(a1i, b1r);
    transpose(r0, r1, r2, r3);
    transpose(m0, m1, m2, m3);
    const uint8_t* g = reverse + i;
    store(re + g[0], r0), store(re + g[1], r1), store(re + g[2], r2), store(re + g[3], r3);
    store(im + g[0], m0), store(im + g[1], m1), store(im + g[2], m2), store(im + g[3], m3);
  }
  // Then the stages two at a time (butterflies `half` and 2 `half` apart on four points
  // `half` apart, in registers), and a last single stage when one is left: the same operations
  // in the same order as stage after stage.
  int half = 4;
  for (; 2 * half < last; half <<= 2) {
    const double* w1c = t.twiddleCos + half;
    const double* w1s = t.twiddleSin + half;
    const double* w2c = t.twiddleCos + 2 * half;
    const double* w2s = t.twiddleSin + 2 * half;
    for (int start = 0; start < n; start += 4 * half) {
      for (int k = 0; k < half; k += 4) {
        double* r = re + start + k;
        double* m = im + start + k;
        V r0 = load(r), r1 = load(r + half), r2 = load(r + 2 * half), r3 = load(r + 3 * half);
        V m0 = load(m), m1 = load(m + half), m2 = load(m + 2 * half), m3 = load(m + 3 * half);
        butterfly(r0, m0, r1, m1, load(w1c + k), load(w1s + k));
        butterfly(r2, m2, r3, m3, load(w1c + k), load(w1s + k));
        butterfly(r0, m0, r2, m2, load(w2c + k), load(w2s + k));
        butterfly(r1, m1, r3, m3, load(w2c + half + k), load(w2s + half + k));
        store(r, r0), store(r + half, r1), store(r + 2 * half, r2), store(r + 3 * half, r3);
        store(m, m0), store(m + half, m1), store(m + 2 * half, m2), store(m + 3 * half, m3);
      }
    }
  }
  for (; half < last; half <<= 1) {
    const double* wc = t.twiddleCos + half;
    const double* ws = t.twiddleSin + half;
    for (int start = 0; start < n; start += 2 * half) {
      for (int k = 0; k < half; k += 4) {
        double* r = re + start + k;
        double* m = im + start + k;
        V r0 = load(r), r1 = load(r + half), m0 = load(m), m1 = load(m + half);
        butterfly(r0, m0, r1, m1, load(wc + k), load(ws + k));
        store(r, r0), store(r + half, r1), store(m, m0), store(m + half, m1);
      }
    }
  }
}

// (re, im) times (c, s): the real and imaginary parts.
inline V twiddleRe(V re, V im, V c, V s) { return _mm256_fmsub_pd(re, c, _mm256_mul_pd(im, s)); }
inline V twiddleIm(V re, V im, V c, V s) { return _mm256_fmadd_pd(re, s, _mm256_mul_pd(im, c)); }

void inverseLongAvx2(const Ac3Transform& t, const double* x, double* out) {
  alignas(32) double zr[128], zi[128];
  // The pre-twiddled points k .. k + 3, read by the FFT's first pass.
  const auto input = [&](int k, V& zre, V& zim) {
    // im: x[2k], x[2k + 2], x[2k + 4], x[2k + 6]; re: x[255 - 2k], x[253 - 2k], ...
    const V e0 = load(x + 2 * k), e1 = load(x + 2 * k + 4);
    const V im = _mm256_permute4x64_pd(_mm256_unpacklo_pd(e0, e1), 0xD8);
    const V o0 = load(x + 252 - 2 * k), o1 = load(x + 248 - 2 * k);
    // unpackhi gives (x[253], x[249], x[255], x[251]) (less 2k).
    const V re = _mm256_permute4x64_pd(_mm256_unpackhi_pd(o0, o1), 0x72);
    const V c = load(t.preLongCos + k), s = load(t.preLongSin + k);
    zre = twiddleRe(re, im, c, s);
    zim = twiddleIm(re, im, c, s);
  };
  fftNatural(input, zr, zi, 128, t, t.reverse128, 64);
  // The FFT's last stage (butterflies 64 apart) and the post-twiddle in one pass: point n < 64
  // gives fr[n] and si[n], point n + 64 gives sr[n] and fi[n].
  double* fr = out;
  double* fi = out + 64;
  double* sr = out + 128;
  double* si = out + 192;
  for (int n = 0; n < 64; n += 4) {
    V ar = load(zr + n), ai = load(zi + n), br = load(zr + 64 + n), bi = load(zi + 64 + n);
    butterfly(ar, ai, br, bi, load(t.twiddleCos + 64 + n), load(t.twiddleSin + 64 + n));
    const V c0 = load(t.preLongCos + n), s0 = load(t.preLongSin + n);
    store(fr + n, twiddleRe(ar, ai, c0, s0));
    store(si + n, twiddleIm(ar, ai, c0, s0));
    const V c1 = load(t.preLongCos + 64 + n), s1 = load(t.preLongSin + 64 + n);
    store(sr + n, twiddleRe(br, bi, c1, s1));
    store(fi + n, twiddleIm(br, bi, c1, s1));
  }
}

void inverseShortPairAvx2(const Ac3Transform& t, const double* x, double* out) {
  alignas(32) double xr[2][64], xi[2][64], zr[2][64], zi[2][64];
  for (int k = 0; k < 64; k += 4) {
    // im of transform h: x[4k + h], x[4k + 4 + h], ... (lanes h of four rows); re: x[254 - 4k +
    // h], x[250 - 4k + h], ... (lanes 2 + h of four rows counted down).
    const V a0 = load(x + 4 * k), a1 = load(x + 4 * k + 4), a2 = load(x + 4 * k + 8),
            a3 = load(x + 4 * k + 12);
    const V b0 = load(x + 252 - 4 * k), b1 = load(x + 248 - 4 * k), b2 = load(x + 244 - 4 * k),
            b3 = load(x + 240 - 4 * k);
    const V lo01 = _mm256_unpacklo_pd(a0, a1), hi01 = _mm256_unpackhi_pd(a0, a1);
    const V lo23 = _mm256_unpacklo_pd(a2, a3), hi23 = _mm256_unpackhi_pd(a2, a3);
    const V im[2] = {_mm256_permute2f128_pd(lo01, lo23, 0x20),
                     _mm256_permute2f128_pd(hi01, hi23, 0x20)};
    const V blo01 = _mm256_unpacklo_pd(b0, b1), bhi01 = _mm256_unpackhi_pd(b0, b1);
    const V blo23 = _mm256_unpacklo_pd(b2, b3), bhi23 = _mm256_unpackhi_pd(b2, b3);
    const V re[2] = {_mm256_permute2f128_pd(blo01, blo23, 0x31),
                     _mm256_permute2f128_pd(bhi01, bhi23, 0x31)};
    const V c = load(t.preShortCos + k), s = load(t.preShortSin + k);
    for (int h = 0; h < 2; ++h) {
      store(xr[h] + k, twiddleRe(re[h], im[h], c, s));
      store(xi[h] + k, twiddleIm(re[h], im[h], c, s));
    }
  }
  for (int h = 0; h < 2; ++h) {
    const double* pr = xr[h];
    const double* pi = xi[h];
    fftNatural([pr, pi](int k, V& r, V& m) { r = load(pr + k), m = load(pi + k); }, zr[h], zi[h],
               64, t, t.reverse64, 64);
    double* r = out + 128 * h;
    double* i = out + 128 * h + 64;
    for (int n = 0; n < 64; n += 4) {
      const V a = load(zr[h] + n), b = load(zi[h] + n);
      const V c = load(t.preShortCos + n), s = load(t.preShortSin + n);
      store(r + n, twiddleRe(a, b, c, s));
      store(i + n, twiddleIm(a, b, c, s));
    }
  }
}

// The window values of overlap step j, four j at a time (Ac3Transform::windowRuns): w[2j],
// w[255 - 2j], w[127 - 2j] and w[128 + 2j].
struct WindowStep {
  V up, down, midDown, midUp;
};
inline WindowStep windowStep(const Ac3Transform& t, int j) {
  return {load(t.windowRuns[0] + j), load(t.windowRuns[1] + j), load(t.windowRuns[2] + j),
          load(t.windowRuns[3] + j)};
}

// An output sample from its windowed sum: 2 x, limited to [-1, 0.999999999].
inline V clampOutput(V v) {
  return _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(v, set1(2.0)), set1(-1.0)), set1(0.999999999));
}

// With j = m for the even samples and j = 63 - m for the odd ones, every term of the plain
// level's overlap reads current and delay at j, and the window at one of the four runs of
// Ac3Transform::windowRuns: sample 2j is -fi w[2j] - sr w[255 - 2j], sample 127 - 2j is
// fr w[127 - 2j] + si w[128 + 2j], sample 128 + 2j is si w[127 - 2j] - fr w[128 + 2j], sample
// 255 - 2j is fi w[255 - 2j] - sr w[2j] (the plain level's products, reindexed).
void overlapAvx2(const Ac3Transform& t, const double* current, double* delay, double* out,
                 int stride) {
  const double* fr = current;
  const double* fi = current + 64;
  double* sr = delay;
  double* si = delay + 64;
  const int step = 2 * stride;
  for (int j = 0; j < 64; j += 4) {
    const auto [a, b, c, d] = windowStep(t, j);
    const V xr = load(fr + j), xi = load(fi + j), yr = load(sr + j), yi = load(si + j);
    // The delay line becomes the second half of `current`, each value after its last read.
    store(sr + j, load(current + 128 + j));
    store(si + j, load(current + 192 + j));
    const V even = clampOutput(_mm256_fnmsub_pd(xi, a, _mm256_mul_pd(yr, b)));
    const V odd = clampOutput(_mm256_fmadd_pd(xr, c, _mm256_mul_pd(yi, d)));
    const V secondEven = clampOutput(_mm256_fmsub_pd(yi, c, _mm256_mul_pd(xr, d)));
    const V secondOdd = clampOutput(_mm256_fmsub_pd(xi, b, _mm256_mul_pd(yr, a)));
    storeStrided(out + (2 * j) * stride, step, even);
    storeStrided(out + (128 + 2 * j) * stride, step, secondEven);
    storeStrided(out + (127 - 2 * j) * stride, -step, odd);
    storeStrided(out + (255 - 2 * j) * stride, -step, secondOdd);
  }
}

// Four samples of six channels (v[s], lane l: channel s of sample l) to the six-slot frames
// out + 6 (first + l step), l = 0 .. 3: a 4 x 4 transpose for slots 0 to 3, pairs for 4 and 5.
inline void storeSixSlots(double* out, int first, int step, V (&v)[6]) {
  transpose(v[0], v[1], v[2], v[3]);
  const V lo = _mm256_unpacklo_pd(v[4], v[5]), hi = _mm256_unpackhi_pd(v[4], v[5]);
  const __m128d tails[4] = {_mm256_castpd256_pd128(lo), _mm256_castpd256_pd128(hi),
                            _mm256_extractf128_pd(lo, 1), _mm256_extractf128_pd(hi, 1)};
  for (int l = 0; l < 4; ++l) {
    double* frame = out + 6 * (first + l * step);
    store(frame, v[l]);
    _mm_storeu_pd(frame + 4, tails[l]);
  }
}

// overlapAvx2 for six channels at once, the samples of each set (2j, 128 + 2j, 127 - 2j,
// 255 - 2j) of all six written as whole sample frames.
void overlapSixAvx2(const Ac3Transform& t, const double* const* current, double* const* delay,
                    double* out) {
  for (int j = 0; j < 64; j += 4) {
    const auto [a, b, c, d] = windowStep(t, j);
    V set[6];
    for (int s = 0; s < 6; ++s) {
      const V xi = load(current[s] + 64 + j), yr = load(delay[s] + j);
      set[s] = clampOutput(_mm256_fnmsub_pd(xi, a, _mm256_mul_pd(yr, b)));
    }
    storeSixSlots(out, 2 * j, 2, set);
    for (int s = 0; s < 6; ++s) {
      const V xr = load(current[s] + j), yi = load(delay[s] + 64 + j);
      set[s] = clampOutput(_mm256_fmsub_pd(yi, c, _mm256_mul_pd(xr, d)));
    }
    storeSixSlots(out, 128 + 2 * j, 2, set);
    for (int s = 0; s < 6; ++s) {
      const V xr = load(current[s] + j), yi = load(delay[s] + 64 + j);
      set[s] = clampOutput(_mm256_fmadd_pd(xr, c, _mm256_mul_pd(yi, d)));
    }
    storeSixSlots(out, 127 - 2 * j, -2, set);
    for (int s = 0; s < 6; ++s) {
      const V xi = load(current[s] + 64 + j), yr = load(delay[s] + j);
      set[s] = clampOutput(_mm256_fmsub_pd(xi, b, _mm256_mul_pd(yr, a)));
    }
    storeSixSlots(out, 255 - 2 * j, -2, set);
    // The delay lines become the second halves of `current`, after their last reads.
    for (int s = 0; s < 6; ++s) {
      store(delay[s] + j, load(current[s] + 128 + j));
      store(delay[s] + 64 + j, load(current[s] + 192 + j));
    }
  }
}

// The dither loop of Ac3Dither.h compiled for AVX2 (multiplications only: the same bits as
// the plain level).
void fullRateDitherAvx2(uint32_t state, int first, const uint8_t* exps, double* out, int n) {
  ac3FullRateDitherRun(state, first, exps, out, n);
}

}  // namespace

extern const Ac3Kernels kAc3Avx2Kernels;
const Ac3Kernels kAc3Avx2Kernels = {inverseLongAvx2, inverseShortPairAvx2, overlapAvx2,
                                    overlapSixAvx2, fullRateDitherAvx2};

}  // namespace sentrava::ac3

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
