#include "AacFilterBank.h"

#include <cmath>
#include <cstring>
#include <new>

#include "AacChannel.h"
#include "AacFilterBankKernels.h"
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

}  // namespace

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

template void imdctBlock<PlainVec>(const float*, float*, float*, int);
template void imdctOverlapLong<PlainVec>(const float*, float*, float*, float*, const float*,
                                         const float*);
template void overlapAddFrame<PlainVec>(const float*, float*, float*, int, const OverlapWindows*);
#if SENTRAVA_AAC_SSE2
template void imdctBlock<Sse2Vec>(const float*, float*, float*, int);
template void imdctOverlapLong<Sse2Vec>(const float*, float*, float*, float*, const float*,
                                        const float*);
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
  if (ch.windowSequence == kOnlyLong) {
    setup.kernels->imdctOverlapLong(ch.spectrum, ch.timeOut, ch.overlap, setup.work,
                                    windowHalf(ch.prevWindowShape, false),
                                    windowFall(ch.windowShape, false));
    ch.prevWindowShape = ch.windowShape;
    return 0;
  }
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
