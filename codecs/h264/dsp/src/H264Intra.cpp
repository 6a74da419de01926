// Plain intra prediction kernels.

#include "h264dsp/H264Intra.h"

#include <array>
#include <cstring>

#include "PixelOps.h"

namespace {

using h264dsp::kWorkStride;
using h264dsp::load32;
using h264dsp::roundedAverage;
using h264dsp::splat4;
using h264dsp::store32;
using h264dsp::threeTap;

// ---- neighbours ----------------------------------------------------------------------------

inline int above(const uint8_t* block, int x) { return block[x - kWorkStride]; }
inline int left(const uint8_t* block, int y) { return block[y * kWorkStride - 1]; }
inline int corner(const uint8_t* block) { return block[-kWorkStride - 1]; }

template <int Count>
int sumAbove(const uint8_t* block, int from = 0) {
  int sum = 0;
  for (int x = from; x < from + Count; ++x) sum += above(block, x);
  return sum;
}

template <int Count>
int sumLeft(const uint8_t* block, int from = 0) {
  int sum = 0;
  for (int y = from; y < from + Count; ++y) sum += left(block, y);
  return sum;
}

// The reference samples of an N×N directional predictor: the upper row t(-1 .. 2N-1) and the
// left column l(-1 .. N-1), both with the corner at index -1. Each also holds, at index -2, the
// first sample of the other, so that three-tap windows around the corner read the right
// neighbours.
template <int N>
struct Edge {
  std::array<int, 2 * N + 2> top{};
  std::array<int, N + 2> side{};
  int t(int k) const { return top[k + 2]; }
  int l(int k) const { return side[k + 2]; }
  void setTop(int k, int v) { top[k + 2] = v; }
  void setLeft(int k, int v) { side[k + 2] = v; }
  void setCorner(int v) {
    top[1] = v;
    side[1] = v;
    top[0] = side[2];
    side[0] = top[2];
  }
};

// kTop: the upper row's samples 0 .. 7; with kTopRight also the upper-right ones, 8 .. 15
// (8x8 only: diagonal down-left and vertical-left read them).
enum Needs : unsigned { kTop = 1, kLeft = 2, kCorner = 4, kTopRight = 8 };

// 4x4: the samples as they stand (upper-right substitution done by the caller).
Edge<4> rawEdge4(const uint8_t* block, unsigned needs, int topCount) {
  Edge<4> e;
  if (needs & kTop)
    for (int x = 0; x < topCount; ++x) e.setTop(x, above(block, x));
  if (needs & kLeft)
    for (int y = 0; y < 4; ++y) e.setLeft(y, left(block, y));
  if (needs & kCorner) e.setCorner(corner(block));
  return e;
}

// 8x8: the filtered reference samples p' of clause 8.3.2.2.1.
Edge<8> filteredEdge8(const uint8_t* block, unsigned needs, bool topLeft, bool topRight) {
  Edge<8> e;
  const int c = (topLeft || (needs & kCorner)) ? corner(block) : 0;
  // Each end takes the three-tap filter with its outer neighbour replaced by the sample itself
  // ((3·p[0] + p[1] + 2) >> 2 without the corner, (p[14] + 3·p[15] + 2) >> 2 at the far end), so
  // one loop without branches filters every sample; p[k] is held at padded[k + 1]. Without
  // kTopRight only p'[0 .. 7] are made, which read p[8] and no sample beyond.
  if (needs & kTop) {
    const bool wide = (needs & kTopRight) != 0;
    const int count = wide ? 16 : 8;
    int padded[18];
    for (int x = 0; x < 8; ++x) padded[x + 1] = above(block, x);
    for (int x = 8; x < (wide ? 16 : 9); ++x)
      padded[x + 1] = topRight ? above(block, x) : padded[8];
    padded[0] = topLeft ? c : padded[1];
    if (wide) padded[17] = padded[16];
    for (int x = 0; x < count; ++x) e.setTop(x, threeTap(padded[x], padded[x + 1], padded[x + 2]));
  }
  if (needs & kLeft) {
    int padded[10];
    for (int y = 0; y < 8; ++y) padded[y + 1] = left(block, y);
    padded[0] = topLeft ? c : padded[1];
    padded[9] = padded[8];
    for (int y = 0; y < 8; ++y) e.setLeft(y, threeTap(padded[y], padded[y + 1], padded[y + 2]));
  }
  if (needs & kCorner) {
    // Used only with all three neighbours available.
    e.setCorner(threeTap(above(block, 0), c, left(block, 0)));
  }
  return e;
}

// The sums the 8x8 DC modes take: of p'[0 .. 7, -1] and of p'[-1, 0 .. 7], each filtered sample
// made as filteredEdge8 makes it, without the edge kept.
int filteredTopSum8(const uint8_t* block, bool topLeft, bool topRight) {
  const uint8_t* row = block - kWorkStride;
  int before = topLeft ? row[-1] : row[0];
  int sum = 0;
  for (int x = 0; x < 8; ++x) {
    const int after = x < 7 ? row[x + 1] : topRight ? row[8] : row[7];
    sum += threeTap(before, row[x], after);
    before = row[x];
  }
  return sum;
}

int filteredLeftSum8(const uint8_t* block, bool topLeft) {
  int before = topLeft ? corner(block) : left(block, 0);
  int sum = 0;
  for (int y = 0; y < 8; ++y) {
    const int here = left(block, y);
    sum += threeTap(before, here, left(block, y < 7 ? y + 1 : 7));
    before = here;
  }
  return sum;
}

// ---- writing -------------------------------------------------------------------------------

template <int N>
void fill(uint8_t* block, int value) {
  const uint32_t word = splat4(value);
  for (int y = 0; y < N; ++y, block += kWorkStride) {
    for (int x = 0; x < N; x += 4) store32(block + x, word);
  }
}

template <int N>
void repeatRow(uint8_t* block, const uint8_t* row) {
  for (int y = 0; y < N; ++y, block += kWorkStride) std::memcpy(block, row, N);
}

template <int N>
void repeatLeft(uint8_t* block, const Edge<N>& e) {
  for (int y = 0; y < N; ++y, block += kWorkStride) {
    const uint32_t word = splat4(e.l(y));
    for (int x = 0; x < N; x += 4) store32(block + x, word);
  }
}

// ---- directional modes on an Edge (4x4 on raw samples, 8x8 on filtered ones) ----------------

template <int N>
void predictVertical(uint8_t* block, const Edge<N>& e) {
  uint8_t row[N];
  for (int x = 0; x < N; ++x) row[x] = static_cast<uint8_t>(e.t(x));
  repeatRow<N>(block, row);
}

// Down-left: one smoothed line along the upper edge, each row starting one sample further.
template <int N>
void predictDiagDownLeft(uint8_t* block, const Edge<N>& e) {
  uint8_t line[2 * N - 1];
  for (int k = 0; k < 2 * N - 2; ++k)
    line[k] = static_cast<uint8_t>(threeTap(e.t(k), e.t(k + 1), e.t(k + 2)));
  line[2 * N - 2] = static_cast<uint8_t>((e.t(2 * N - 2) + 3 * e.t(2 * N - 1) + 2) >> 2);
  for (int y = 0; y < N; ++y, block += kWorkStride) std::memcpy(block, line + y, N);
}

// Down-right: one smoothed line over left column (bottom up), corner and upper row; each row
// starts one sample earlier.
template <int N>
void predictDiagDownRight(uint8_t* block, const Edge<N>& e) {
  auto edge = [&](int k) { return k < N ? e.l(N - 1 - k) : e.t(k - N - 1); };
  uint8_t line[2 * N];
  for (int k = 1; k < 2 * N; ++k)
    line[k] = static_cast<uint8_t>(threeTap(edge(k - 1), edge(k), edge(k + 1)));
  for (int y = 0; y < N; ++y, block += kWorkStride) std::memcpy(block, line + N - y, N);
}

// Vertical-right depends on z = 2x - y only and horizontal-down, its mirror, on z = 2y - x: one
// line over z, built from the upper row and left column (vertical-right) or the other way round.
template <int N, bool Horizontal>
void predictZigzag(uint8_t* block, const Edge<N>& e) {
  auto along = [&](int k) { return Horizontal ? e.l(k) : e.t(k); };
  auto across = [&](int k) { return Horizontal ? e.t(k) : e.l(k); };
  constexpr int kLow = -(N - 1);
  uint8_t line[3 * N - 2];
  for (int z = kLow; z <= 2 * (N - 1); ++z) {
    int v;
    if (z >= 0 && (z & 1) == 0) {
      v = roundedAverage(along(z / 2 - 1), along(z / 2));
    } else if (z >= -1) {
      const int k = (z - 1) / 2;
      v = threeTap(along(k - 1), along(k), along(k + 1));
    } else {
      const int m = -z - 2;
      v = threeTap(across(m - 1), across(m), across(m + 1));
    }
    line[z - kLow] = static_cast<uint8_t>(v);
  }
  for (int y = 0; y < N; ++y, block += kWorkStride) {
    for (int x = 0; x < N; ++x) block[x] = line[(Horizontal ? 2 * y - x : 2 * x - y) - kLow];
  }
}

// Vertical-left: even rows from the two-tap line, odd rows from the three-tap line, each pair of
// rows starting one sample further.
template <int N>
void predictVerticalLeft(uint8_t* block, const Edge<N>& e) {
  constexpr int kLen = N + (N - 1) / 2;
  uint8_t pairs[kLen], triples[kLen];
  for (int k = 0; k < kLen; ++k) {
    pairs[k] = static_cast<uint8_t>(roundedAverage(e.t(k), e.t(k + 1)));
    triples[k] = static_cast<uint8_t>(threeTap(e.t(k), e.t(k + 1), e.t(k + 2)));
  }
  for (int y = 0; y < N; ++y, block += kWorkStride)
    std::memcpy(block, ((y & 1) ? triples : pairs) + (y >> 1), N);
}

// Horizontal-up: every sample depends on z = x + 2y only; row y is the line from z = 2y.
template <int N>
void predictHorizontalUp(uint8_t* block, const Edge<N>& e) {
  constexpr int kLast = 2 * N - 3;
  uint8_t line[3 * N - 2];
  for (int z = 0; z < 3 * N - 2; ++z) {
    const int k = z >> 1;
    int v;
    if (z < kLast) {
      v = (z & 1) ? threeTap(e.l(k), e.l(k + 1), e.l(k + 2)) : roundedAverage(e.l(k), e.l(k + 1));
    } else if (z == kLast) {
      v = (e.l(N - 2) + 3 * e.l(N - 1) + 2) >> 2;
    } else {
      v = e.l(N - 1);
    }
    line[z] = static_cast<uint8_t>(v);
  }
  for (int y = 0; y < N; ++y, block += kWorkStride) std::memcpy(block, line + 2 * y, N);
}

// ---- plane ---------------------------------------------------------------------------------

// Clip1 of a shifted plane sum through a table: 1024 zeros, 0 .. 255, 1024 bytes of 255.
constexpr std::array<uint8_t, 2304> makeClipTable() {
  std::array<uint8_t, 2304> table{};
  for (int i = 0; i < 2304; ++i) {
    const int v = i - 1024;
    table[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return table;
}
constexpr std::array<uint8_t, 2304> kClip = makeClipTable();
constexpr const uint8_t* kClipOrigin = kClip.data() + 1024;

// N = 16 (luma, b = (5H + 32) >> 6) or 8 (4:2:0 chroma, b = (34H + 32) >> 6).
template <int N>
void predictPlane(uint8_t* block) {
  constexpr int kHalf = N / 2;
  constexpr int kScale = N == 16 ? 5 : 34;
  auto top = [&](int x) { return x < 0 ? corner(block) : above(block, x); };
  auto side = [&](int y) { return y < 0 ? corner(block) : left(block, y); };
  int h = 0, v = 0;
  for (int i = 0; i < kHalf; ++i) {
    h += (i + 1) * (top(kHalf + i) - top(kHalf - 2 - i));
    v += (i + 1) * (side(kHalf + i) - side(kHalf - 2 - i));
  }
  const int a = 16 * (side(N - 1) + top(N - 1));
  const int b = (kScale * h + 32) >> 6;
  const int c = (kScale * v + 32) >> 6;
  int rowStart = a + 16 - (kHalf - 1) * b - (kHalf - 1) * c;
  for (int y = 0; y < N; ++y, block += kWorkStride, rowStart += c) {
    int sum = rowStart;
    for (int x = 0; x < N; ++x, sum += b) block[x] = kClipOrigin[sum >> 5];
  }
}

// ---- 4:2:0 chroma DC -----------------------------------------------------------------------

// The DC of each 4x4 block: upper-left, upper-right, lower-left, lower-right.
void fillChromaQuarters(uint8_t* block, const int dc[4]) {
  for (int y = 0; y < 8; ++y, block += kWorkStride) {
    const int* half = dc + 2 * (y >> 2);
    store32(block, splat4(half[0]));
    store32(block + 4, splat4(half[1]));
  }
}

void chromaDcBoth(uint8_t* block) {
  const int top0 = sumAbove<4>(block), top1 = sumAbove<4>(block, 4);
  const int left0 = sumLeft<4>(block), left1 = sumLeft<4>(block, 4);
  const int dc[4] = {(top0 + left0 + 4) >> 3, (top1 + 2) >> 2, (left1 + 2) >> 2,
                     (top1 + left1 + 4) >> 3};
  fillChromaQuarters(block, dc);
}

void chromaDcLeft(uint8_t* block) {
  const int upper = (sumLeft<4>(block) + 2) >> 2, lower = (sumLeft<4>(block, 4) + 2) >> 2;
  const int dc[4] = {upper, upper, lower, lower};
  fillChromaQuarters(block, dc);
}

void chromaDcTop(uint8_t* block) {
  const int leftHalf = (sumAbove<4>(block) + 2) >> 2, rightHalf = (sumAbove<4>(block, 4) + 2) >> 2;
  const int dc[4] = {leftHalf, rightHalf, leftHalf, rightHalf};
  fillChromaQuarters(block, dc);
}

template <int N>
void verticalFromAbove(uint8_t* block) {
  uint8_t row[N];
  std::memcpy(row, block - kWorkStride, N);
  repeatRow<N>(block, row);
}

template <int N>
void horizontalFromLeft(uint8_t* block) {
  for (int y = 0; y < N; ++y, block += kWorkStride) {
    const uint32_t word = splat4(block[-1]);
    for (int x = 0; x < N; x += 4) store32(block + x, word);
  }
}

}  // namespace

// ---- 4x4 -----------------------------------------------------------------------------------

void h264_intra4x4_vertical_c(uint8_t* block) {
  const uint32_t row = load32(block - kWorkStride);
  for (int y = 0; y < 4; ++y) store32(block + y * kWorkStride, row);
}
void h264_intra4x4_horizontal_c(uint8_t* block) { horizontalFromLeft<4>(block); }
void h264_intra4x4_dc_c(uint8_t* block) {
  fill<4>(block, (sumAbove<4>(block) + sumLeft<4>(block) + 4) >> 3);
}
void h264_intra4x4_diag_down_left_c(uint8_t* block) {
  predictDiagDownLeft<4>(block, rawEdge4(block, kTop, 8));
}
void h264_intra4x4_diag_down_right_c(uint8_t* block) {
  predictDiagDownRight<4>(block, rawEdge4(block, kTop | kLeft | kCorner, 4));
}
void h264_intra4x4_vertical_right_c(uint8_t* block) {
  predictZigzag<4, false>(block, rawEdge4(block, kTop | kLeft | kCorner, 4));
}
void h264_intra4x4_horizontal_down_c(uint8_t* block) {
  predictZigzag<4, true>(block, rawEdge4(block, kTop | kLeft | kCorner, 3));
}
void h264_intra4x4_vertical_left_c(uint8_t* block) {
  predictVerticalLeft<4>(block, rawEdge4(block, kTop, 7));
}
void h264_intra4x4_horizontal_up_c(uint8_t* block) {
  predictHorizontalUp<4>(block, rawEdge4(block, kLeft, 0));
}
void h264_intra4x4_dc_left_c(uint8_t* block) { fill<4>(block, (sumLeft<4>(block) + 2) >> 2); }
void h264_intra4x4_dc_top_c(uint8_t* block) { fill<4>(block, (sumAbove<4>(block) + 2) >> 2); }
void h264_intra4x4_dc_128_c(uint8_t* block) { fill<4>(block, 128); }

// ---- 8x8 -----------------------------------------------------------------------------------

void h264_intra8x8_vertical_c(uint8_t* block, int32_t tl, int32_t tr) {
  predictVertical<8>(block, filteredEdge8(block, kTop, tl, tr));
}
void h264_intra8x8_horizontal_c(uint8_t* block, int32_t tl, int32_t) {
  repeatLeft<8>(block, filteredEdge8(block, kLeft, tl, false));
}
void h264_intra8x8_dc_c(uint8_t* block, int32_t tl, int32_t tr) {
  fill<8>(block, (filteredTopSum8(block, tl, tr) + filteredLeftSum8(block, tl) + 8) >> 4);
}
void h264_intra8x8_diag_down_left_c(uint8_t* block, int32_t tl, int32_t tr) {
  predictDiagDownLeft<8>(block, filteredEdge8(block, kTop | kTopRight, tl, tr));
}
void h264_intra8x8_diag_down_right_c(uint8_t* block, int32_t tl, int32_t tr) {
  predictDiagDownRight<8>(block, filteredEdge8(block, kTop | kLeft | kCorner, tl, tr));
}
void h264_intra8x8_vertical_right_c(uint8_t* block, int32_t tl, int32_t tr) {
  predictZigzag<8, false>(block, filteredEdge8(block, kTop | kLeft | kCorner, tl, tr));
}
void h264_intra8x8_horizontal_down_c(uint8_t* block, int32_t tl, int32_t) {
  // Reads p'[0 .. 6, -1] only, which do not depend on the upper-right samples.
  predictZigzag<8, true>(block, filteredEdge8(block, kTop | kLeft | kCorner, tl, false));
}
void h264_intra8x8_vertical_left_c(uint8_t* block, int32_t tl, int32_t tr) {
  predictVerticalLeft<8>(block, filteredEdge8(block, kTop | kTopRight, tl, tr));
}
void h264_intra8x8_horizontal_up_c(uint8_t* block, int32_t tl, int32_t) {
  predictHorizontalUp<8>(block, filteredEdge8(block, kLeft, tl, false));
}
void h264_intra8x8_dc_left_c(uint8_t* block, int32_t tl, int32_t) {
  fill<8>(block, (filteredLeftSum8(block, tl) + 4) >> 3);
}
void h264_intra8x8_dc_top_c(uint8_t* block, int32_t tl, int32_t tr) {
  fill<8>(block, (filteredTopSum8(block, tl, tr) + 4) >> 3);
}
void h264_intra8x8_dc_128_c(uint8_t* block, int32_t, int32_t) { fill<8>(block, 128); }

// ---- 16x16 ---------------------------------------------------------------------------------

void h264_intra16x16_dc_c(uint8_t* block) {
  fill<16>(block, (sumAbove<16>(block) + sumLeft<16>(block) + 16) >> 5);
}
void h264_intra16x16_horizontal_c(uint8_t* block) { horizontalFromLeft<16>(block); }
void h264_intra16x16_vertical_c(uint8_t* block) { verticalFromAbove<16>(block); }
void h264_intra16x16_plane_c(uint8_t* block) { predictPlane<16>(block); }
void h264_intra16x16_dc_left_c(uint8_t* block) { fill<16>(block, (sumLeft<16>(block) + 8) >> 4); }
void h264_intra16x16_dc_top_c(uint8_t* block) { fill<16>(block, (sumAbove<16>(block) + 8) >> 4); }
void h264_intra16x16_dc_128_c(uint8_t* block) { fill<16>(block, 128); }

// ---- chroma --------------------------------------------------------------------------------

void h264_intra_chroma_dc_c(uint8_t* cb, uint8_t* cr) {
  chromaDcBoth(cb);
  chromaDcBoth(cr);
}
void h264_intra_chroma_horizontal_c(uint8_t* cb, uint8_t* cr) {
  horizontalFromLeft<8>(cb);
  horizontalFromLeft<8>(cr);
}
void h264_intra_chroma_vertical_c(uint8_t* cb, uint8_t* cr) {
  verticalFromAbove<8>(cb);
  verticalFromAbove<8>(cr);
}
void h264_intra_chroma_plane_c(uint8_t* cb, uint8_t* cr) {
  predictPlane<8>(cb);
  predictPlane<8>(cr);
}
void h264_intra_chroma_dc_left_c(uint8_t* cb, uint8_t* cr) {
  chromaDcLeft(cb);
  chromaDcLeft(cr);
}
void h264_intra_chroma_dc_top_c(uint8_t* cb, uint8_t* cr) {
  chromaDcTop(cb);
  chromaDcTop(cr);
}
void h264_intra_chroma_dc_128_c(uint8_t* cb, uint8_t* cr) {
  fill<8>(cb, 128);
  fill<8>(cr, 128);
}
