#include "AacFilterBank.h"

#include <cmath>
#include <cstring>
#include <new>

#include "AacChannel.h"
#include "AacVector.h"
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
  // The same halves backwards: the falling halves in time order.
  float sineLongFall[1024], kbdLongFall[1024], sineShortFall[128], kbdShortFall[128];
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
    for (int i = 0; i < 1024; ++i) {
      w->sineLongFall[i] = w->sineLong[1023 - i];
      w->kbdLongFall[i] = w->kbdLong[1023 - i];
    }
    for (int i = 0; i < 128; ++i) {
      w->sineShortFall[i] = w->sineShort[127 - i];
      w->kbdShortFall[i] = w->kbdShort[127 - i];
    }
    return w;
  }();
  return *w;
}

// The twiddles of the IMDCT of n points (n / 4 of them): exp(i 2 pi (p + 1/8) / n) before the
// FFT, and the same times 2 / n after it (a power of two: the product is exact).
struct ImdctTwiddles {
  float preCos[512], preSin[512], postCos[512], postSin[512];
};

const ImdctTwiddles& imdctTwiddles(int n) {
  static const ImdctTwiddles* tables = [] {
    auto* t = new ImdctTwiddles[2];
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 2; ++k) {
      const int size = k == 0 ? 2048 : 256;
      for (int p = 0; p < size / 4; ++p) {
        const double angle = 2.0 * pi * (p + 0.125) / size;
        t[k].preCos[p] = static_cast<float>(std::cos(angle));
        t[k].preSin[p] = static_cast<float>(std::sin(angle));
        t[k].postCos[p] = t[k].preCos[p] * (2.0f / static_cast<float>(size));
        t[k].postSin[p] = t[k].preSin[p] * (2.0f / static_cast<float>(size));
      }
    }
    return t;
  }();
  return tables[n == 2048 ? 0 : 1];
}

}  // namespace

// One transform of n points (n / 2 coefficients) as its n / 2 distinct values u.
//
// Pre-twiddle: z[p] = (X[2p] - i X[n/2 - 1 - 2p]) exp(i 2 pi (p + 1/8) / n), p < n / 4; the
// FFT of z; post-twiddle by the same factors (and 2 / n) gives the DCT-IV u[2q] = Re,
// u[n/2 - 1 - 2q] = Im. The n outputs are u extended by its symmetries (imdctSample).
template <class V>
void imdctBlock(const float* X, float* u, float* work, int n) {
  const int half = n / 2;
  const int Q = n / 4;
  const ImdctTwiddles& t = imdctTwiddles(n);
  float* a = work;
  float* b = work + 2 * Q;
  for (int p = 0; p < Q; p += 4) {
    const auto even = V::evens(V::load(X + 2 * p), V::load(X + 2 * p + 4));
    const auto odd =
        V::reverse(V::odds(V::load(X + half - 8 - 2 * p), V::load(X + half - 4 - 2 * p)));
    const auto c = V::load(t.preCos + p), s = V::load(t.preSin + p);
    V::store(a + p, V::add(V::mul(even, c), V::mul(odd, s)));
    V::store(a + Q + p, V::sub(V::mul(even, s), V::mul(odd, c)));
  }
  const float* z = fftSplit<V>(a, b, Q);
  const float* zr = z;
  const float* zi = z + Q;
  // u[2q] = Re at q, u[2q + 1] = Im at Q - 1 - q: the blocks at q and at Q - 4 - q together.
  for (int q = 0; q < Q / 2; q += 4) {
    const int r = Q - 4 - q;
    const auto cA = V::load(t.postCos + q), sA = V::load(t.postSin + q);
    const auto cB = V::load(t.postCos + r), sB = V::load(t.postSin + r);
    const auto xA = V::load(zr + q), yA = V::load(zi + q);
    const auto xB = V::load(zr + r), yB = V::load(zi + r);
    const auto reA = V::sub(V::mul(xA, cA), V::mul(yA, sA));
    const auto imA = V::add(V::mul(xA, sA), V::mul(yA, cA));
    const auto reB = V::sub(V::mul(xB, cB), V::mul(yB, sB));
    const auto imB = V::add(V::mul(xB, sB), V::mul(yB, cB));
    const auto imBBack = V::reverse(imB), imABack = V::reverse(imA);
    V::store(u + 2 * q, V::interleaveLow(reA, imBBack));
    V::store(u + 2 * q + 4, V::interleaveHigh(reA, imBBack));
    V::store(u + 2 * r, V::interleaveLow(reB, imABack));
    V::store(u + 2 * r + 4, V::interleaveHigh(reB, imABack));
  }
}

namespace {

// Samples from..to of a transform of n = 4 Q points made from its half u, four at a time
// (from and to multiples of 4): x[i] = u[i + Q] for i < Q, -u[3Q - 1 - i] up to 3Q,
// -u[i - 3Q] beyond. op(i, x[i .. i + 3]) for each group, a loop per region.
template <class V, class Op>
inline void imdctSamples(const float* u, int Q, int from, int to, Op op) {
  int i = from;
  for (; i < to && i < Q; i += 4) op(i, V::load(u + Q + i));
  for (; i < to && i < 3 * Q; i += 4) op(i, V::neg(V::reverse(V::load(u + 3 * Q - 4 - i))));
  for (; i < to; i += 4) op(i, V::neg(V::load(u + i - 3 * Q)));
}

// Half h (64 samples) of segment k of an EIGHT_SHORT_SEQUENCE frame (see overlapAddFrame):
// the frame's samples (the overlap at `base`, or zeros), plus block k - 1's samples
// 128 + 64 h + i times the falling window, plus block k's samples 64 h + i times the rising
// one, into dst. With Q = 64, for h = 0 the first come from the reversed region and the second
// from the first region; for h = 1 from the last region and the reversed one.
template <class V, bool Before, bool Block>
inline void shortSegmentHalf(int h, const float* base, float* dst, const float* before,
                             const float* block, const float* fall, const float* rise) {
  using F = typename V::F;
  for (int j = 0; j < 64; j += 4) {
    const int i = 64 * h + j;
    F v = base ? V::load(base + j) : V::set1(0.0f);
    if (Before) {
      const F x =
          h == 0 ? V::neg(V::reverse(V::load(before + 60 - j))) : V::neg(V::load(before + j));
      v = V::add(v, V::mul(x, V::load(fall + i)));
    }
    if (Block) {
      const F x = h == 0 ? V::load(block + 64 + j) : V::neg(V::reverse(V::load(block + 124 - j)));
      v = V::add(v, V::mul(x, V::load(rise + i)));
    }
    V::store(dst + j, v);
  }
}

}  // namespace

// Windowing and overlap-add of one frame (see AacKernels.h).
template <class V>
void overlapAddFrame(const float* u, float* out, float* ov, int sequence, const OverlapWindows* w) {
  using F = typename V::F;
  const F zero = V::set1(0.0f);
  auto copy = [&](float* to, const float* from, int count) {
    for (int i = 0; i < count; i += 4) V::store(to + i, V::load(from + i));
  };
  auto clear = [&](float* to, int count) {
    for (int i = 0; i < count; i += 4) V::store(to + i, zero);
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

template void imdctBlock<PlainVec>(const float*, float*, float*, int);
template void overlapAddFrame<PlainVec>(const float*, float*, float*, int, const OverlapWindows*);
#if SENTRAVA_AAC_SSE2
template void imdctBlock<Sse2Vec>(const float*, float*, float*, int);
template void overlapAddFrame<Sse2Vec>(const float*, float*, float*, int, const OverlapWindows*);
#endif

ImdctSetup::~ImdctSetup() {
  if (ownsBuffers) {
    TspOs::free(work);
    TspOs::free(output);
  }
}

std::unique_ptr<ImdctSetup> createLongSetup() {
  auto s = std::unique_ptr<ImdctSetup>(new (std::nothrow) ImdctSetup);
  if (!s) return nullptr;
  s->n = 2048;
  s->work = static_cast<float*>(TspOs::alloc(2048 * sizeof(float)));
  s->output = static_cast<float*>(TspOs::alloc(2048 * sizeof(float)));
  s->kernels = &aacKernels(aacBestKernelLevel());
  s->ownsBuffers = true;
  if (!s->work || !s->output) return nullptr;
  windows();
  imdctTwiddles(2048);
  return s;
}

std::unique_ptr<ImdctSetup> createShortSetup(const ImdctSetup& longSetup) {
  auto s = std::unique_ptr<ImdctSetup>(new (std::nothrow) ImdctSetup);
  if (!s) return nullptr;
  s->n = 256;
  s->work = longSetup.work;
  s->output = longSetup.output;
  s->kernels = longSetup.kernels;
  return s;
}

namespace {

// The halves of one frame's transforms into `u`: 1024 values, or eight blocks of 128.
void imdctHalves(const float* spectrum, ImdctSetup& setup, float* u) {
  if (setup.n == 2048) {
    setup.kernels->imdct(spectrum, u, setup.work, 2048);
  } else {
    for (int w = 0; w < 8; ++w)
      setup.kernels->imdct(spectrum + 128 * w, u + 128 * w, setup.work, 256);
  }
}

}  // namespace

int imdct(const float* spectrum, ImdctSetup& setup) {
  if (!spectrum || !setup.work || !setup.output || !setup.kernels) return -1;
  // The halves at the top of the output, then every sample from them.
  float* u = setup.output + 1024;
  imdctHalves(spectrum, setup, u);
  const int n = setup.n, Q = n / 4;
  const int blocks = n == 2048 ? 1 : 8;
  for (int b = 0; b < blocks; ++b) {
    float x[2048];
    const float* half = u + b * 2 * Q;
    for (int i = 0; i < n; ++i)
      x[i] = i < Q ? half[Q + i] : i < 3 * Q ? -half[3 * Q - 1 - i] : -half[i - 3 * Q];
    std::memcpy(setup.output + b * n, x, static_cast<std::size_t>(n) * sizeof(float));
  }
  return 0;
}

const float* windowHalf(int shape, bool shortWindow) {
  const Windows& w = windows();
  if (shortWindow) return shape ? w.kbdShort : w.sineShort;
  return shape ? w.kbdLong : w.sineLong;
}

const float* windowFall(int shape, bool shortWindow) {
  const Windows& w = windows();
  if (shortWindow) return shape ? w.kbdShortFall : w.sineShortFall;
  return shape ? w.kbdLongFall : w.sineLongFall;
}

int filterBank(AacChannel& ch, ImdctSetup& longSetup, ImdctSetup& shortSetup) {
  if (ch.prevWindowShape < 0) ch.prevWindowShape = ch.windowShape;
  const bool shortSeq = ch.windowSequence == kEightShort;
  ImdctSetup& setup = shortSeq ? shortSetup : longSetup;
  if (!ch.spectrum || !setup.work || !setup.output || !setup.kernels) return -1;
  imdctHalves(ch.spectrum, setup, setup.output);
  if (ch.windowSequence < kOnlyLong || ch.windowSequence > kLongStop) return -1;
  const OverlapWindows w{windowHalf(ch.prevWindowShape, false), windowFall(ch.windowShape, false),
                         windowHalf(ch.prevWindowShape, true), windowHalf(ch.windowShape, true),
                         windowFall(ch.windowShape, true)};
  setup.kernels->overlapAdd(setup.output, ch.timeOut, ch.overlap, ch.windowSequence, &w);
  ch.prevWindowShape = ch.windowShape;
  return 0;
}

}  // namespace sentrava::aac
