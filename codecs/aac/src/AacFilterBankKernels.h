// The filter bank's kernels as templates over a vector type V (AacVector.h: PlainVec,
// Sse2Vec; AacVectorAvx2.h: Avx2Vec) of V::kLanes floats: the IMDCT through the FFT of
// AacFftPasses.h, and the windowing and overlap-add. Templates only: the file is compiled once
// per vector type, the Avx2Vec instance with the AVX2 instructions enabled
// (AacKernelsAvx2.cpp), so nothing here may be an ordinary inline function.
#pragma once

#include "AacFftPasses.h"
#include "AacKernels.h"

namespace sentrava::aac {

// The twiddles of the IMDCT of n points (n / 4 of them): exp(i 2 pi (p + 1/8) / n) before the
// FFT, and the same times 2 / n after it (a power of two: the product is exact).
struct ImdctTwiddles {
  float preCos[512], preSin[512], postCos[512], postSin[512];
};
// n 2048 or 256.
const ImdctTwiddles& imdctTwiddles(int n);

// One transform of n points (n / 2 coefficients) as its n / 2 distinct values u.
//
// Pre-twiddle: z[p] = (X[2p] - i X[n/2 - 1 - 2p]) exp(i 2 pi (p + 1/8) / n), p < n / 4; the
// FFT of z; post-twiddle by the same factors (and 2 / n) gives the DCT-IV u[2q] = Re,
// u[n/2 - 1 - 2q] = Im. The n outputs are u extended by its symmetries (imdctSamples).
//
// imdctHalf runs the transform and hands u to emit(m, a, b, c, d) in blocks: u[m .. m + 2L)
// as a, b and u[m' .. m' + 2L) as c, d with m' = n/2 - 2L - m, for m = 0, 2L, ... below n/4
// (L = kLanes).
template <class V, class Emit>
void imdctHalf(const float* X, float* work, int n, Emit emit) {
  constexpr int L = V::kLanes;
  const int half = n / 2;
  const int Q = n / 4;
  const ImdctTwiddles& t = imdctTwiddles(n);
  float* a = work;
  float* b = work + 2 * Q;
  for (int p = 0; p < Q; p += L) {
    const auto even = V::evens(V::load(X + 2 * p), V::load(X + 2 * p + L));
    const auto odd =
        V::reverse(V::odds(V::load(X + half - 2 * L - 2 * p), V::load(X + half - L - 2 * p)));
    const auto c = V::load(t.preCos + p), s = V::load(t.preSin + p);
    V::store(a + p, V::add(V::mul(even, c), V::mul(odd, s)));
    V::store(a + Q + p, V::sub(V::mul(even, s), V::mul(odd, c)));
  }
  const float* z = fftSplit<V>(a, b, Q);
  const float* zr = z;
  const float* zi = z + Q;
  // u[2q] = Re at q, u[2q + 1] = Im at Q - 1 - q: the blocks at q and at Q - L - q together.
  for (int q = 0; q < Q / 2; q += L) {
    const int r = Q - L - q;
    const auto cA = V::load(t.postCos + q), sA = V::load(t.postSin + q);
    const auto cB = V::load(t.postCos + r), sB = V::load(t.postSin + r);
    const auto xA = V::load(zr + q), yA = V::load(zi + q);
    const auto xB = V::load(zr + r), yB = V::load(zi + r);
    const auto reA = V::sub(V::mul(xA, cA), V::mul(yA, sA));
    const auto imA = V::add(V::mul(xA, sA), V::mul(yA, cA));
    const auto reB = V::sub(V::mul(xB, cB), V::mul(yB, sB));
    const auto imB = V::add(V::mul(xB, sB), V::mul(yB, cB));
    const auto imBBack = V::reverse(imB), imABack = V::reverse(imA);
    emit(2 * q, V::interleaveLow(reA, imBBack), V::interleaveHigh(reA, imBBack),
         V::interleaveLow(reB, imABack), V::interleaveHigh(reB, imABack));
  }
}

template <class V>
void imdctBlock(const float* X, float* u, float* work, int n) {
  constexpr int L = V::kLanes;
  imdctHalf<V>(X, work, n, [&](int m, auto a, auto b, auto c, auto d) {
    const int mirror = n / 2 - 2 * L - m;
    V::store(u + m, a);
    V::store(u + m + L, b);
    V::store(u + mirror, c);
    V::store(u + mirror + L, d);
  });
}

// The transform of an ONLY_LONG_SEQUENCE frame windowed and overlapped as it comes out (the
// same operations as imdctBlock and then overlapAddFrame with sequence 0). With Q = 512, the
// block of u at m (below Q) makes the next overlap at P1 = [Q - 2L - m, Q - m) and
// P2 = [Q + m, Q + m + 2L), and the block at its mirror m' = 2Q - 2L - m the output at the same
// positions, from the overlap there before: each iteration reads and writes P1 and P2 alone.
template <class V>
void imdctOverlapLong(const float* X, float* out, float* ov, float* work, const float* rise,
                      const float* fall) {
  constexpr int L = V::kLanes;
  constexpr int Q = 512;
  imdctHalf<V>(X, work, 2048, [&](int m, auto a, auto b, auto c, auto d) {
    const int p1 = Q - 2 * L - m, p2 = Q + m;
    // Output: x[i] = u[i + Q] below Q (P1, from c, d), -u[3Q - 1 - i] above (P2, reversed).
    const auto x1 = c, x2 = d;
    const auto x3 = V::neg(V::reverse(d)), x4 = V::neg(V::reverse(c));
    const auto o1 = V::add(V::load(ov + p1), V::mul(x1, V::load(rise + p1)));
    const auto o2 = V::add(V::load(ov + p1 + L), V::mul(x2, V::load(rise + p1 + L)));
    const auto o3 = V::add(V::load(ov + p2), V::mul(x3, V::load(rise + p2)));
    const auto o4 = V::add(V::load(ov + p2 + L), V::mul(x4, V::load(rise + p2 + L)));
    V::store(out + p1, o1);
    V::store(out + p1 + L, o2);
    V::store(out + p2, o3);
    V::store(out + p2 + L, o4);
    // Next overlap: x[1024 + j] = -u[Q - 1 - j] below Q (P1, reversed), -u[j - Q] above (P2).
    V::store(ov + p1, V::mul(V::neg(V::reverse(b)), V::load(fall + p1)));
    V::store(ov + p1 + L, V::mul(V::neg(V::reverse(a)), V::load(fall + p1 + L)));
    V::store(ov + p2, V::mul(V::neg(a), V::load(fall + p2)));
    V::store(ov + p2 + L, V::mul(V::neg(b), V::load(fall + p2 + L)));
  });
}

// Samples from..to of a transform of n = 4 Q points made from its half u, kLanes at a time
// (from and to multiples of kLanes): x[i] = u[i + Q] for i < Q, -u[3Q - 1 - i] up to 3Q,
// -u[i - 3Q] beyond. op(i, x[i .. i + kLanes - 1]) for each group, a loop per region.
template <class V, class Op>
void imdctSamples(const float* u, int Q, int from, int to, Op op) {
  constexpr int L = V::kLanes;
  int i = from;
  for (; i < to && i < Q; i += L) op(i, V::load(u + Q + i));
  for (; i < to && i < 3 * Q; i += L) op(i, V::neg(V::reverse(V::load(u + 3 * Q - L - i))));
  for (; i < to; i += L) op(i, V::neg(V::load(u + i - 3 * Q)));
}

// Half h (64 samples) of segment k of an EIGHT_SHORT_SEQUENCE frame (see overlapAddFrame):
// the frame's samples (the overlap at `base`, or zeros), plus block k - 1's samples
// 128 + 64 h + i times the falling window, plus block k's samples 64 h + i times the rising
// one, into dst. With Q = 64, for h = 0 the first come from the reversed region and the second
// from the first region; for h = 1 from the last region and the reversed one.
template <class V, bool Before, bool Block>
void shortSegmentHalf(int h, const float* base, float* dst, const float* before, const float* block,
                      const float* fall, const float* rise) {
  using F = typename V::F;
  constexpr int L = V::kLanes;
  for (int j = 0; j < 64; j += L) {
    const int i = 64 * h + j;
    F v = base ? V::load(base + j) : V::set1(0.0f);
    if (Before) {
      const F x =
          h == 0 ? V::neg(V::reverse(V::load(before + 64 - L - j))) : V::neg(V::load(before + j));
      v = V::add(v, V::mul(x, V::load(fall + i)));
    }
    if (Block) {
      const F x =
          h == 0 ? V::load(block + 64 + j) : V::neg(V::reverse(V::load(block + 128 - L - j)));
      v = V::add(v, V::mul(x, V::load(rise + i)));
    }
    V::store(dst + j, v);
  }
}

// Windowing and overlap-add of one frame (see AacKernels.h).
template <class V>
void overlapAddFrame(const float* u, float* out, float* ov, int sequence, const OverlapWindows* w) {
  using F = typename V::F;
  constexpr int L = V::kLanes;
  const F zero = V::set1(0.0f);
  auto copy = [&](float* to, const float* from, int count) {
    for (int i = 0; i < count; i += L) V::store(to + i, V::load(from + i));
  };
  auto clear = [&](float* to, int count) {
    for (int i = 0; i < count; i += L) V::store(to + i, zero);
  };
  // Output from the overlap and the rising long window over samples from..to.
  auto rise = [&](int from, int to, const float* window) {
    imdctSamples<V>(u, 512, from, to, [&](int i, F x) {
      V::store(out + i, V::add(V::load(ov + i), V::mul(x, V::load(window + i - from))));
    });
  };
  // The next overlap: samples 1024 + from .. 1024 + to, times the window (or not).
  auto fall = [&](int from, int to, const float* window) {
    imdctSamples<V>(u, 512, 1024 + from, 1024 + to, [&](int i, F x) {
      V::store(ov + i - 1024, window ? V::mul(x, V::load(window + i - 1024 - from)) : x);
    });
  };
  switch (sequence) {
    case 0:  // ONLY_LONG_SEQUENCE
      rise(0, 1024, w->riseLong);
      fall(0, 1024, w->fallLong);
      break;
    case 1:  // LONG_START_SEQUENCE
      rise(0, 1024, w->riseLong);
      fall(0, 448, nullptr);
      fall(448, 576, w->fallShort);
      clear(ov + 576, 448);
      break;
    case 3:  // LONG_STOP_SEQUENCE
      copy(out, ov, 448);
      rise(448, 576, w->riseShortFirst);
      imdctSamples<V>(u, 512, 576, 1024,
                      [&](int i, F x) { V::store(out + i, V::add(V::load(ov + i), x)); });
      fall(0, 1024, w->fallLong);
      break;
    case 2: {  // EIGHT_SHORT_SEQUENCE
      // The eight blocks (halves of 128 in u) overlap with a hop of 128 from offset 448 of a
      // 2048-sample frame that starts as the overlap (up to 1024) and zeros; of the frame, 0 to
      // 1023 is the output and 1024 to 1599 the next overlap. Segment k (128 samples from
      // 448 + 128 k) holds the frame, then block k - 1's falling half, then block k's rising
      // half, added in that order: the segment is built in `segment`. The overlap is read only
      // below the segments still to come, so it is written in place.
      copy(out, ov, 448);
      for (int k = 0; k <= 8; ++k) {
        const float* before = u + 128 * (k - 1);  // block k - 1 (for k > 0)
        const float* block = u + 128 * k;         // block k (for k < 8)
        const float* window = k == 0 ? w->riseShortFirst : w->riseShort;
        for (int h = 0; h < 2; ++h) {
          const int at = 448 + 128 * k + 64 * h;
          const float* base = at < 1024 ? ov + at : nullptr;
          float* dst = at < 1024 ? out + at : ov + (at - 1024);
          if (k == 0)
            shortSegmentHalf<V, false, true>(h, base, dst, before, block, w->fallShort, window);
          else if (k == 8)
            shortSegmentHalf<V, true, false>(h, base, dst, before, block, w->fallShort, window);
          else
            shortSegmentHalf<V, true, true>(h, base, dst, before, block, w->fallShort, window);
        }
      }
      clear(ov + 576, 448);
      break;
    }
    default: break;
  }
}

}  // namespace sentrava::aac
