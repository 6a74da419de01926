#include "AacFft.h"

#include <cmath>
#include <vector>

#include "AacVector.h"

namespace sentrava::aac {
namespace {

constexpr int kMaxPoints = 1024;

// The twiddles of a radix-4 pass over sub-length n: w^p, w^2p, w^3p with w = exp(+i 2 pi / n),
// p < n / 4, as six arrays (re and im of each).
struct PassTwiddles {
  const float* w1r;
  const float* w1i;
  const float* w2r;
  const float* w2i;
  const float* w3r;
  const float* w3i;
};

class TwiddleTables {
 public:
  TwiddleTables() {
    std::size_t total = 0;
    for (int n = 4; n <= kMaxPoints; n *= 2) total += 6 * static_cast<std::size_t>(n / 4);
    storage_.resize(total);
    float* at = storage_.data();
    const double pi = std::acos(-1.0);
    for (int n = 4, k = 0; n <= kMaxPoints; n *= 2, ++k) {
      const int count = n / 4;
      float* w[6];
      for (float*& p : w) {
        p = at;
        at += count;
      }
      for (int p = 0; p < count; ++p) {
        for (int m = 1; m <= 3; ++m) {
          const double angle = 2.0 * pi * m * p / n;
          w[2 * (m - 1)][p] = static_cast<float>(std::cos(angle));
          w[2 * (m - 1) + 1][p] = static_cast<float>(std::sin(angle));
        }
      }
      passes_[k] = {w[0], w[1], w[2], w[3], w[4], w[5]};
    }
  }
  // For n = 4, 8, ..., kMaxPoints.
  const PassTwiddles& forLength(int n) const {
    return passes_[__builtin_ctz(static_cast<unsigned>(n)) - 2];
  }

 private:
  std::vector<float> storage_;
  PassTwiddles passes_[9];
};

const TwiddleTables& twiddles() {
  static const TwiddleTables tables;
  return tables;
}

// One radix-4 pass of the Stockham scheme at sub-length n and stride s (n * s = N): for every
// p < n / 4 and q < s, the butterfly of x[q + s (p + m n / 4)], m = 0..3, goes to
// y[q + s (4 p + m)], the outputs 1 to 3 times w^p, w^2p, w^3p.
struct Butterfly {
  // Inputs a, b, c, d (re, im) to outputs y0..y3 before the twiddles; with exp(+i ...), the
  // quarter turn is +i.
  template <class V>
  static void run(typename V::F ar, typename V::F ai, typename V::F br, typename V::F bi,
                  typename V::F cr, typename V::F ci, typename V::F dr, typename V::F di,
                  typename V::F* yr, typename V::F* yi) {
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
  static void twiddle(typename V::F* r, typename V::F* i, typename V::F wr, typename V::F wi) {
    const auto re = V::sub(V::mul(*r, wr), V::mul(*i, wi));
    const auto im = V::add(V::mul(*r, wi), V::mul(*i, wr));
    *r = re;
    *i = im;
  }
};

// The first pass (s = 1, n = N >= 16): four values of p at a time, the outputs transposed so
// that y[4 p + m] lands in place.
template <class V>
void firstPass(const float* xr, const float* xi, float* yr, float* yi, int n) {
  const PassTwiddles& t = twiddles().forLength(n);
  const int n1 = n / 4;
  for (int p = 0; p < n1; p += 4) {
    typename V::F r[4], i[4];
    Butterfly::run<V>(V::load(xr + p), V::load(xi + p), V::load(xr + p + n1), V::load(xi + p + n1),
                      V::load(xr + p + 2 * n1), V::load(xi + p + 2 * n1), V::load(xr + p + 3 * n1),
                      V::load(xi + p + 3 * n1), r, i);
    Butterfly::twiddle<V>(&r[1], &i[1], V::load(t.w1r + p), V::load(t.w1i + p));
    Butterfly::twiddle<V>(&r[2], &i[2], V::load(t.w2r + p), V::load(t.w2i + p));
    Butterfly::twiddle<V>(&r[3], &i[3], V::load(t.w3r + p), V::load(t.w3i + p));
    V::transpose(r[0], r[1], r[2], r[3]);
    V::transpose(i[0], i[1], i[2], i[3]);
    for (int m = 0; m < 4; ++m) {
      V::store(yr + 4 * p + 4 * m, r[m]);
      V::store(yi + 4 * p + 4 * m, i[m]);
    }
  }
}

// A later pass (s >= 4): four values of q at a time, one twiddle per p. At n = 4 the
// twiddles are 1 and left out.
template <class V>
void stridedPass(const float* xr, const float* xi, float* yr, float* yi, int n, int s) {
  const int n1 = n / 4;
  const PassTwiddles* t = n > 4 ? &twiddles().forLength(n) : nullptr;
  for (int p = 0; p < n1; ++p) {
    const int in = s * p, step = s * n1, out = s * 4 * p;
    for (int q = 0; q < s; q += 4) {
      typename V::F r[4], i[4];
      const int k = in + q;
      Butterfly::run<V>(V::load(xr + k), V::load(xi + k), V::load(xr + k + step),
                        V::load(xi + k + step), V::load(xr + k + 2 * step),
                        V::load(xi + k + 2 * step), V::load(xr + k + 3 * step),
                        V::load(xi + k + 3 * step), r, i);
      if (t) {
        Butterfly::twiddle<V>(&r[1], &i[1], V::set1(t->w1r[p]), V::set1(t->w1i[p]));
        Butterfly::twiddle<V>(&r[2], &i[2], V::set1(t->w2r[p]), V::set1(t->w2i[p]));
        Butterfly::twiddle<V>(&r[3], &i[3], V::set1(t->w3r[p]), V::set1(t->w3i[p]));
      }
      for (int m = 0; m < 4; ++m) {
        V::store(yr + out + s * m + q, r[m]);
        V::store(yi + out + s * m + q, i[m]);
      }
    }
  }
}

// The radix-2 pass last (n = 2, s = N / 2 >= 4).
template <class V>
void radix2Pass(const float* xr, const float* xi, float* yr, float* yi, int s) {
  for (int q = 0; q < s; q += 4) {
    const auto ar = V::load(xr + q), ai = V::load(xi + q);
    const auto br = V::load(xr + q + s), bi = V::load(xi + q + s);
    V::store(yr + q, V::add(ar, br));
    V::store(yi + q, V::add(ai, bi));
    V::store(yr + q + s, V::sub(ar, br));
    V::store(yi + q + s, V::sub(ai, bi));
  }
}

// Lengths below 16 (only the interleaved entry's small cases): the same passes one value at a
// time.
float* smallFft(float* a, float* b, int points) {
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
      const PassTwiddles& t = twiddles().forLength(n);
      for (int p = 0; p < n1; ++p) {
        for (int q = 0; q < s; ++q) {
          PlainVec::F r[4], i[4];
          const int k = q + s * p, step = s * n1;
          auto one = [](float v) { return PlainVec::set1(v); };
          Butterfly::run<PlainVec>(one(xr[k]), one(xi[k]), one(xr[k + step]), one(xi[k + step]),
                                   one(xr[k + 2 * step]), one(xi[k + 2 * step]),
                                   one(xr[k + 3 * step]), one(xi[k + 3 * step]), r, i);
          Butterfly::twiddle<PlainVec>(&r[1], &i[1], one(t.w1r[p]), one(t.w1i[p]));
          Butterfly::twiddle<PlainVec>(&r[2], &i[2], one(t.w2r[p]), one(t.w2i[p]));
          Butterfly::twiddle<PlainVec>(&r[3], &i[3], one(t.w3r[p]), one(t.w3i[p]));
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

}  // namespace

template <class V>
float* fftSplit(float* a, float* b, int points) {
  if (points < 16) return smallFft(a, b, points);
  float* x = a;
  float* y = b;
  firstPass<V>(x, x + points, y, y + points, points);
  std::swap(x, y);
  int n = points / 4, s = 4;
  for (; n >= 4; n /= 4, s *= 4) {
    stridedPass<V>(x, x + points, y, y + points, n, s);
    std::swap(x, y);
  }
  if (n == 2) {
    radix2Pass<V>(x, x + points, y, y + points, s);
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
