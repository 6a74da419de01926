#include "AacFft.h"

#include <cmath>
#include <vector>

#include "AacFftPasses.h"
#include "AacVector.h"

namespace sentrava::aac {
namespace {

constexpr int kMaxPoints = 1024;

class TwiddleTables {
 public:
  TwiddleTables() {
    std::size_t total = 0;
    for (int n = 4; n <= kMaxPoints; n *= 2) total += 30 * static_cast<std::size_t>(n / 4);
    storage_.resize(total);
    float* at = storage_.data();
    const double pi = std::acos(-1.0);
    for (int n = 4, k = 0; n <= kMaxPoints; n *= 2, ++k) {
      const int count = n / 4;
      float* w[6];
      float* four[6];
      for (int j = 0; j < 6; ++j) {
        w[j] = at;
        at += count;
        four[j] = at;
        at += 4 * count;
      }
      for (int p = 0; p < count; ++p) {
        for (int m = 1; m <= 3; ++m) {
          const double angle = 2.0 * pi * m * p / n;
          w[2 * (m - 1)][p] = static_cast<float>(std::cos(angle));
          w[2 * (m - 1) + 1][p] = static_cast<float>(std::sin(angle));
        }
        for (int j = 0; j < 6; ++j)
          for (int r = 0; r < 4; ++r) four[j][4 * p + r] = w[j][p];
      }
      for (int j = 0; j < 6; ++j) {
        passes_[k].w[j] = w[j];
        passes_[k].four[j] = four[j];
      }
    }
  }
  const PassTwiddles& forLength(int n) const {
    return passes_[__builtin_ctz(static_cast<unsigned>(n)) - 2];
  }

 private:
  std::vector<float> storage_;
  PassTwiddles passes_[9];
};

}  // namespace

const PassTwiddles& passTwiddles(int n) {
  static const TwiddleTables tables;
  return tables.forLength(n);
}

// The passes one value at a time (lengths below 16, the interleaved entry's small cases).
float* fftSplitSmall(float* a, float* b, int points) {
  float* x = a;
  float* y = b;
  for (int n = points, s = 1; n > 1; s *= n >= 4 ? 4 : 2, n /= n >= 4 ? 4 : 2) {
    const float* xr = x;
    const float* xi = x + points;
    float* yr = y;
    float* yi = y + points;
    if (n == 2) {
      for (int q = 0; q < s; ++q) {
        const float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
        yr[q] = ar + br;
        yi[q] = ai + bi;
        yr[q + s] = ar - br;
        yi[q + s] = ai - bi;
      }
    } else {
      const int n1 = n / 4;
      const PassTwiddles& t = passTwiddles(n);
      auto one = [](float v) { return PlainVec::set1(v); };
      for (int p = 0; p < n1; ++p) {
        for (int q = 0; q < s; ++q) {
          PlainVec::F r[4], i[4];
          const int k = q + s * p, step = s * n1;
          fftpass::butterfly<PlainVec>(one(xr[k]), one(xi[k]), one(xr[k + step]), one(xi[k + step]),
                                       one(xr[k + 2 * step]), one(xi[k + 2 * step]),
                                       one(xr[k + 3 * step]), one(xi[k + 3 * step]), r, i);
          for (int m = 1; m < 4; ++m)
            fftpass::twiddle<PlainVec>(&r[m], &i[m], one(t.w[2 * m - 2][p]),
                                       one(t.w[2 * m - 1][p]));
          for (int m = 0; m < 4; ++m) {
            yr[q + s * (4 * p + m)] = r[m].v[0];
            yi[q + s * (4 * p + m)] = i[m].v[0];
          }
        }
      }
    }
    std::swap(x, y);
  }
  return x;
}

template float* fftSplit<PlainVec>(float*, float*, int);
#if SENTRAVA_AAC_SSE2
template float* fftSplit<Sse2Vec>(float*, float*, int);
using BestVec = Sse2Vec;
#else
using BestVec = PlainVec;
#endif

void fft(float* data, int points, int direction) {
  if (points < 1 || points > kMaxPoints || (points & (points - 1))) return;
  // exp(-i ...) is the conjugate of the transform of the conjugate.
  const float sign = direction >= 0 ? 1.0f : -1.0f;
  std::vector<float> a(2 * static_cast<std::size_t>(points)), b(a.size());
  for (int k = 0; k < points; ++k) {
    a[k] = data[2 * k];
    a[points + k] = sign * data[2 * k + 1];
  }
  const float* r = fftSplit<BestVec>(a.data(), b.data(), points);
  for (int k = 0; k < points; ++k) {
    data[2 * k] = r[k];
    data[2 * k + 1] = sign * r[points + k];
  }
}

}  // namespace sentrava::aac
