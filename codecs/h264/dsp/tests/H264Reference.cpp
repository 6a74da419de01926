#include "H264Reference.h"

#include <cstdlib>
#include <initializer_list>

namespace h264ref {

int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// ---- inter prediction ----------------------------------------------------------------------

namespace {

int tap6(int e, int f, int g, int h, int i, int j) {
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

}  // namespace

int lumaB1(const Plane& ref, int x, int y) {
  return tap6(ref.at(x - 2, y), ref.at(x - 1, y), ref.at(x, y), ref.at(x + 1, y), ref.at(x + 2, y),
              ref.at(x + 3, y));
}

int lumaH1(const Plane& ref, int x, int y) {
  return tap6(ref.at(x, y - 2), ref.at(x, y - 1), ref.at(x, y), ref.at(x, y + 1), ref.at(x, y + 2),
              ref.at(x, y + 3));
}

// j1 = cc - 5 dd + 20 h1 + 20 m1 - 5 ee + ff, the vertical intermediates of the six columns
// x - 2 .. x + 3 (equation 8-247).
int lumaJ1(const Plane& ref, int x, int y) {
  return tap6(lumaH1(ref, x - 2, y), lumaH1(ref, x - 1, y), lumaH1(ref, x, y),
              lumaH1(ref, x + 1, y), lumaH1(ref, x + 2, y), lumaH1(ref, x + 3, y));
}

int lumaSample(const Plane& ref, int x, int y, int xFrac, int yFrac) {
  const int G = ref.at(x, y), H = ref.at(x + 1, y), M = ref.at(x, y + 1);
  const int b = clip1((lumaB1(ref, x, y) + 16) >> 5);
  const int h = clip1((lumaH1(ref, x, y) + 16) >> 5);
  const int s = clip1((lumaB1(ref, x, y + 1) + 16) >> 5);
  const int m = clip1((lumaH1(ref, x + 1, y) + 16) >> 5);
  const int j = clip1((lumaJ1(ref, x, y) + 512) >> 10);
  auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
  // Table 8-12, by xFracL then yFracL.
  switch (4 * xFrac + yFrac) {
    case 0: return G;
    case 1: return avg(G, h);  // d
    case 2: return h;
    case 3: return avg(M, h);  // n
    case 4: return avg(G, b);  // a
    case 5: return avg(b, h);  // e
    case 6: return avg(h, j);  // i
    case 7: return avg(h, s);  // p
    case 8: return b;
    case 9: return avg(b, j);  // f
    case 10: return j;
    case 11: return avg(j, s);  // q
    case 12: return avg(H, b);  // c
    case 13: return avg(b, m);  // g
    case 14: return avg(j, m);  // k
    case 15: return avg(m, s);  // r
  }
  std::abort();
}

int chromaSample(const Plane& ref, int x, int y, int xFrac, int yFrac) {
  const int A = ref.at(x, y), B = ref.at(x + 1, y), C = ref.at(x, y + 1), D = ref.at(x + 1, y + 1);
  return ((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B + (8 - xFrac) * yFrac * C +
          xFrac * yFrac * D + 32) >>
         6;
}

int defaultAverage(int first, int second) { return (first + second + 1) >> 1; }

int weightedSample(int p, int logWD, int w, int o) {
  if (logWD >= 1) return clip1(((p * w + (1 << (logWD - 1))) >> logWD) + o);
  return clip1(p * w + o);
}

int biweightedSample(int p0, int p1, int logWD, int w0, int w1, int offsetSum) {
  return clip1(((p0 * w0 + p1 * w1 + (1 << logWD)) >> (logWD + 1)) + ((offsetSum + 1) >> 1));
}

// ---- transforms ----------------------------------------------------------------------------

namespace {

// Evaluates the sums of the butterflies and keeps the largest sum of the magnitudes of any one
// sum's terms: a bound for every partial sum, whatever order an implementation adds them in.
struct Sums {
  int largest = 0;
  int operator()(std::initializer_list<int> terms) {
    int value = 0, magnitude = 0;
    for (int t : terms) value += t, magnitude += std::abs(t);
    if (magnitude > largest) largest = magnitude;
    return value;
  }
};

// Equations 8-338 to 8-341 (and 8-342 to 8-345 for the columns).
void pass4(Sums& S, const int* d, int* f) {
  const int e0 = S({d[0], d[2]});
  const int e1 = S({d[0], -d[2]});
  const int e2 = S({d[1] >> 1, -d[3]});
  const int e3 = S({d[1], d[3] >> 1});
  f[0] = S({e0, e3});
  f[1] = S({e1, e2});
  f[2] = S({e1, -e2});
  f[3] = S({e0, -e3});
}

// Equations 8-346 to 8-369 (rows; the columns likewise).
void pass8(Sums& S, const int* d, int* g) {
  const int a0 = S({d[0], d[4]});
  const int a4 = S({d[0], -d[4]});
  const int a2 = S({d[2] >> 1, -d[6]});
  const int a6 = S({d[2], d[6] >> 1});
  const int b0 = S({a0, a6});
  const int b2 = S({a4, a2});
  const int b4 = S({a4, -a2});
  const int b6 = S({a0, -a6});
  const int a1 = S({-d[3], d[5], -d[7], -(d[7] >> 1)});
  const int a3 = S({d[1], d[7], -d[3], -(d[3] >> 1)});
  const int a5 = S({-d[1], d[7], d[5], d[5] >> 1});
  const int a7 = S({d[3], d[5], d[1], d[1] >> 1});
  const int b1 = S({a1, a7 >> 2});
  const int b7 = S({a7, -(a1 >> 2)});
  const int b3 = S({a3, a5 >> 2});
  const int b5 = S({a3 >> 2, -a5});
  g[0] = S({b0, b7});
  g[1] = S({b2, b5});
  g[2] = S({b4, b3});
  g[3] = S({b6, b1});
  g[4] = S({b6, -b1});
  g[5] = S({b4, -b3});
  g[6] = S({b2, -b5});
  g[7] = S({b0, -b7});
}

// Rows of d first, then the columns of the result; r = (h + 32) >> 6.
template <int N>
void inverseTransform(const int* d, int* r, int* largest) {
  Sums S;
  int rows[N * N], h[N * N];
  for (int i = 0; i < N; ++i) {
    if constexpr (N == 4)
      pass4(S, d + N * i, rows + N * i);
    else
      pass8(S, d + N * i, rows + N * i);
  }
  for (int j = 0; j < N; ++j) {
    int column[N], out[N];
    for (int i = 0; i < N; ++i) column[i] = rows[N * i + j];
    if constexpr (N == 4)
      pass4(S, column, out);
    else
      pass8(S, column, out);
    for (int i = 0; i < N; ++i) h[N * i + j] = out[i];
  }
  for (int i = 0; i < N * N; ++i) r[i] = S({h[i], 32}) >> 6;
  if (largest) *largest = S.largest;
}

}  // namespace

void inversePass4(const int* in, int* out) {
  Sums S;
  pass4(S, in, out);
}

void inversePass8(const int* in, int* out) {
  Sums S;
  pass8(S, in, out);
}

void inverseTransform4(const int* d, int* r, int* largest) { inverseTransform<4>(d, r, largest); }
void inverseTransform8(const int* d, int* r, int* largest) { inverseTransform<8>(d, r, largest); }

// ---- intra prediction ----------------------------------------------------------------------

int Neighbours::p(int x, int y) const {
  bool available = false;
  if (x == -1 && y == -1) {
    available = topLeft;
  } else if (x == -1) {
    available = left;
  } else if (y == -1) {
    available = x < size ? top : x < 2 * size ? topRight : false;
  }
  if (!available) std::abort();
  return block[y * 64 + x];
}

namespace {

// The DC of an N×N luma block from the neighbours it has (clause 8.3.1.2.3, 8.3.2.2.4, 8.3.3.3).
template <class P>
int dcSample(const P& p, const Neighbours& n, int size, int log2Size) {
  int sumTop = 0, sumLeft = 0;
  for (int k = 0; k < size; ++k) {
    if (n.top) sumTop += p(k, -1);
    if (n.left) sumLeft += p(-1, k);
  }
  if (n.top && n.left) return (sumTop + sumLeft + size) >> (log2Size + 1);
  if (n.left) return (sumLeft + (size >> 1)) >> log2Size;
  if (n.top) return (sumTop + (size >> 1)) >> log2Size;
  return 128;
}

// Modes 3 to 8 of an N×N block: clauses 8.3.1.2.4 to 8.3.1.2.9 (N = 4, on p) and 8.3.2.2.5 to
// 8.3.2.2.10 (N = 8, on p'), which are the same equations. The 4x4 clause writes the last
// vertical-right and horizontal-down cases for x = 0 and y = 0, where they are the general ones.
template <class P>
int directionalSample(const P& p, int size, int mode, int x, int y) {
  switch (mode) {
    case 3:  // diagonal down left
      if (x == size - 1 && y == size - 1)
        return (p(2 * size - 2, -1) + 3 * p(2 * size - 1, -1) + 2) >> 2;
      return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:  // diagonal down right
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {  // vertical right
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z > 0)
        return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >>
               2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {  // horizontal down
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z > 0)
        return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >>
               2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:  // vertical left
      if (y % 2 == 0) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    case 8: {  // horizontal up
      const int z = x + 2 * y, last = 2 * size - 3;
      if (z < last && z % 2 == 0) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      if (z < last)
        return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >>
               2;
      if (z == last) return (p(-1, size - 2) + 3 * p(-1, size - 1) + 2) >> 2;
      return p(-1, size - 1);
    }
  }
  std::abort();
}

// p[x, -1] of a 4x4 block with the substitution of clause 8.3.1.2 for x = 4..7.
int top4(const Neighbours& n, int x) { return x >= 4 && !n.topRight ? n.p(3, -1) : n.p(x, -1); }

}  // namespace

int intra4x4Sample(const Neighbours& n, int mode, int x, int y) {
  auto p = [&](int px, int py) { return py == -1 && px >= 0 ? top4(n, px) : n.p(px, py); };
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: return dcSample(p, n, 4, 2);
  }
  return directionalSample(p, 4, mode, x, y);
}

namespace {

// The reference samples p'[x, y] of an 8x8 block (clause 8.3.2.2.1).
struct Filtered8 {
  const Neighbours& n;

  // p[x, -1] for x = 0..15 after the substitution of the upper-right samples.
  int rawTop(int x) const { return x >= 8 && !n.topRight ? n.p(7, -1) : n.p(x, -1); }

  int at(int x, int y) const {
    if (y == -1 && x >= 0) {
      if (x == 0) {
        if (n.topLeft) return (n.p(-1, -1) + 2 * rawTop(0) + rawTop(1) + 2) >> 2;
        return (3 * rawTop(0) + rawTop(1) + 2) >> 2;
      }
      if (x <= 14) return (rawTop(x - 1) + 2 * rawTop(x) + rawTop(x + 1) + 2) >> 2;
      return (rawTop(14) + 3 * rawTop(15) + 2) >> 2;
    }
    if (x == -1 && y == -1) {
      if (!n.top || !n.left) {
        if (n.top) return (3 * n.p(-1, -1) + n.p(0, -1) + 2) >> 2;
        if (n.left) return (3 * n.p(-1, -1) + n.p(-1, 0) + 2) >> 2;
        return n.p(-1, -1);
      }
      return (n.p(0, -1) + 2 * n.p(-1, -1) + n.p(-1, 0) + 2) >> 2;
    }
    // x == -1, y = 0..7
    if (y == 0) {
      if (n.topLeft) return (n.p(-1, -1) + 2 * n.p(-1, 0) + n.p(-1, 1) + 2) >> 2;
      return (3 * n.p(-1, 0) + n.p(-1, 1) + 2) >> 2;
    }
    if (y <= 6) return (n.p(-1, y - 1) + 2 * n.p(-1, y) + n.p(-1, y + 1) + 2) >> 2;
    return (n.p(-1, 6) + 3 * n.p(-1, 7) + 2) >> 2;
  }
};

}  // namespace

int intra8x8Sample(const Neighbours& n, int mode, int x, int y) {
  const Filtered8 f{n};
  auto p = [&](int px, int py) { return f.at(px, py); };
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: return dcSample(p, n, 8, 3);
  }
  return directionalSample(p, 8, mode, x, y);
}

int intra16x16Sample(const Neighbours& n, int mode, int x, int y) {
  switch (mode) {
    case 0: return n.p(x, -1);
    case 1: return n.p(-1, y);
    case 2: return dcSample([&](int px, int py) { return n.p(px, py); }, n, 16, 4);
    case 3: {
      auto top = [&](int px) { return px == -1 ? n.p(-1, -1) : n.p(px, -1); };
      int H = 0, V = 0;
      for (int k = 0; k <= 7; ++k) {
        H += (k + 1) * (top(8 + k) - top(6 - k));
        V += (k + 1) * (n.p(-1, 8 + k) - n.p(-1, 6 - k));
      }
      const int a = 16 * (n.p(-1, 15) + top(15));
      const int b = (5 * H + 32) >> 6;
      const int c = (5 * V + 32) >> 6;
      return clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
  }
  std::abort();
}

int intraChromaSample(const Neighbours& n, int mode, int x, int y) {
  switch (mode) {
    case 0: {
      // Clause 8.3.4.1 to 8.3.4.3, per 4x4 chroma block at (xO, yO).
      const int xO = x & 4, yO = y & 4;
      int sumTop = 0, sumLeft = 0;
      for (int k = 0; k < 4; ++k) {
        if (n.top) sumTop += n.p(xO + k, -1);
        if (n.left) sumLeft += n.p(-1, yO + k);
      }
      const int both = (sumTop + sumLeft + 4) >> 3, leftOnly = (sumLeft + 2) >> 2,
                topOnly = (sumTop + 2) >> 2;
      if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
        if (n.top && n.left) return both;
        if (n.left) return leftOnly;
        if (n.top) return topOnly;
        return 128;
      }
      if (xO > 0 && yO == 0) {
        if (n.top) return topOnly;
        if (n.left) return leftOnly;
        return 128;
      }
      if (n.left) return leftOnly;
      if (n.top) return topOnly;
      return 128;
    }
    case 1: return n.p(-1, y);
    case 2: return n.p(x, -1);
    case 3: {
      const int xCF = 0, yCF = 0;
      int H = 0, V = 0;
      for (int k = 0; k <= 3 + xCF; ++k)
        H += (k + 1) * (n.p(4 + xCF + k, -1) - n.p(2 + xCF - k, -1));
      for (int k = 0; k <= 3 + yCF; ++k)
        V += (k + 1) * (n.p(-1, 4 + yCF + k) - n.p(-1, 2 + yCF - k));
      const int a = 16 * (n.p(-1, 7) + n.p(7, -1));
      const int b = (34 * H + 32) >> 6;
      const int c = (34 * V + 32) >> 6;
      return clip1((a + b * (x - 3 - xCF) + c * (y - 3 - yCF) + 16) >> 5);
    }
  }
  std::abort();
}

// ---- deblocking ----------------------------------------------------------------------------

EdgeLine filterLine(const EdgeLine& in, int bS, int alpha, int beta, int tc0, bool chroma) {
  EdgeLine out = in;
  const int p0 = in.p[0], p1 = in.p[1], p2 = in.p[2], p3 = in.p[3];
  const int q0 = in.q[0], q1 = in.q[1], q2 = in.q[2], q3 = in.q[3];
  const bool filterSamplesFlag =
      bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
  if (!filterSamplesFlag) return out;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bS < 4) {
    const int tC = chroma ? tc0 + 1 : tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
    const int delta = clip3(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    out.p[0] = clip1(p0 + delta);
    out.q[0] = clip1(q0 - delta);
    if (!chroma && ap < beta)
      out.p[1] = p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
    if (!chroma && aq < beta)
      out.q[1] = q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
    return out;
  }
  if (!chroma && ap < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
    out.p[0] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
    out.p[1] = (p2 + p1 + p0 + q0 + 2) >> 2;
    out.p[2] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
  } else {
    out.p[0] = (2 * p1 + p0 + q1 + 2) >> 2;
  }
  if (!chroma && aq < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
    out.q[0] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
    out.q[1] = (p0 + q0 + q1 + q2 + 2) >> 2;
    out.q[2] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
  } else {
    out.q[0] = (2 * q1 + q0 + p1 + 2) >> 2;
  }
  return out;
}

}  // namespace h264ref
