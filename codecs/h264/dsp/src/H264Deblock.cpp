// Plain deblocking edge filters and block transposes.

#include "h264dsp/H264Deblock.h"

#include <cstddef>
#include <cstdlib>

#include "PixelOps.h"

// Table 8-16 of ITU-T H.264: α′ (indexA) and β′ (indexB); zero below index 16.
constinit const std::array<int32_t, 52> h264_deblock_alpha = {
    0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
    5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constinit const std::array<int32_t, 52> h264_deblock_beta = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

// Table 8-17 of ITU-T H.264: tC0 for bS = 1, 2, 3 by indexA; zero below index 17.
constinit const std::array<std::array<int32_t, 4>, 52> h264_deblock_tc0 = {{
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 1, 0},   {0, 0, 1, 0},   {0, 0, 1, 0},
    {0, 0, 1, 0},    {0, 1, 1, 0},    {0, 1, 1, 0},   {1, 1, 1, 0},   {1, 1, 1, 0},
    {1, 1, 1, 0},    {1, 1, 1, 0},    {1, 1, 2, 0},   {1, 1, 2, 0},   {1, 1, 2, 0},
    {1, 1, 2, 0},    {1, 2, 3, 0},    {1, 2, 3, 0},   {2, 2, 3, 0},   {2, 2, 4, 0},
    {2, 3, 4, 0},    {2, 3, 4, 0},    {3, 3, 5, 0},   {3, 4, 6, 0},   {3, 4, 6, 0},
    {4, 5, 7, 0},    {4, 5, 8, 0},    {4, 6, 9, 0},   {5, 7, 10, 0},  {6, 8, 11, 0},
    {6, 8, 13, 0},   {7, 10, 14, 0},  {8, 11, 16, 0}, {9, 12, 18, 0}, {10, 13, 20, 0},
    {11, 15, 23, 0}, {13, 17, 25, 0},
}};

namespace {

using h264dsp::clip1;
using h264dsp::clip3;

// Stride of the transposed block around a vertical edge.
constexpr int kBlockStride = 16;

// The samples of one line across a horizontal edge: p_k at q0 - (k + 1)·across, q_k at q0 + k·across.
struct Line {
  uint8_t* q0;
  ptrdiff_t across;
  uint8_t& p(int k) const { return q0[-(k + 1) * across]; }
  uint8_t& q(int k) const { return q0[k * across]; }
};

// filterSamplesFlag of clause 8.7.2 (bS > 0 is the caller's control byte).
inline bool edgeActive(int p1, int p0, int q0, int q1, int alpha, int beta) {
  return std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
}

// Clause 8.7.2.3, bS < 4: p0 and q0 move by Δ; for luma p1 and q1 too where the side is smooth.
template <bool Chroma>
void normalLine(const Line& s, int alpha, int beta, int tc0) {
  const int p0 = s.p(0), p1 = s.p(1), q0 = s.q(0), q1 = s.q(1);
  if (!edgeActive(p1, p0, q0, q1, alpha, beta)) return;
  int tc = tc0 + 1;
  bool smoothP = false, smoothQ = false;
  if constexpr (!Chroma) {
    const int p2 = s.p(2), q2 = s.q(2);
    smoothP = std::abs(p2 - p0) < beta;
    smoothQ = std::abs(q2 - q0) < beta;
    tc = tc0 + (smoothP ? 1 : 0) + (smoothQ ? 1 : 0);
    const int mid = (p0 + q0 + 1) >> 1;
    if (smoothP) s.p(1) = static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + mid - (p1 << 1)) >> 1));
    if (smoothQ) s.q(1) = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + mid - (q1 << 1)) >> 1));
  }
  const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
  s.p(0) = static_cast<uint8_t>(clip1(p0 + delta));
  s.q(0) = static_cast<uint8_t>(clip1(q0 - delta));
}

// Clause 8.7.2.4, bS = 4, for one side of the edge: its samples own[0..3] (own[0] next to the
// edge) and the other side's two nearest. The full form rewrites three samples, the three-tap
// form only the one next to the edge; the same equations serve both sides.
inline void strongSide(const int own[4], const int other[2], bool full, int out[3]) {
  if (full) {
    out[0] = (own[2] + 2 * own[1] + 2 * own[0] + 2 * other[0] + other[1] + 4) >> 3;
    out[1] = (own[2] + own[1] + own[0] + other[0] + 2) >> 2;
    out[2] = (2 * own[3] + 3 * own[2] + own[1] + own[0] + other[0] + 4) >> 3;
  } else {
    out[0] = (2 * own[1] + own[0] + other[1] + 2) >> 2;
    out[1] = own[1];
    out[2] = own[2];
  }
}

template <bool Chroma>
void strongLine(const Line& s, int alpha, int beta) {
  constexpr int kReach = Chroma ? 2 : 4;
  int p[4] = {}, q[4] = {};
  for (int k = 0; k < kReach; ++k) p[k] = s.p(k), q[k] = s.q(k);
  if (!edgeActive(p[1], p[0], q[0], q[1], alpha, beta)) return;
  // Luma sides take the full form where they are smooth and the step is small; chroma never.
  const bool smallStep = !Chroma && std::abs(p[0] - q[0]) < ((alpha >> 2) + 2);
  int newP[3], newQ[3];
  strongSide(p, q, smallStep && std::abs(p[2] - p[0]) < beta, newP);
  strongSide(q, p, smallStep && std::abs(q[2] - q[0]) < beta, newQ);
  for (int k = 0; k < (Chroma ? 1 : 3); ++k) {
    s.p(k) = static_cast<uint8_t>(newP[k]);
    s.q(k) = static_cast<uint8_t>(newQ[k]);
  }
}

// Filters `lines` lines across one horizontal edge: line i starts at q0 + i, its control byte
// is tc0[i·tcStep].
template <bool Chroma, bool Strong>
void filterEdge(uint8_t* q0, ptrdiff_t across, int lines, int alpha, int beta, const int8_t* tc0,
                int tcStep) {
  for (int i = 0; i < lines; ++i) {
    const int control = tc0[i * tcStep];
    if (control < 0) continue;
    const Line s{q0 + i, across};
    if constexpr (Strong) {
      strongLine<Chroma>(s, alpha, beta);
    } else {
      normalLine<Chroma>(s, alpha, beta, control);
    }
  }
}

// Luma vertical edge of 8 or 16 rows: 8x8 transposes of the columns -4 .. +3 into a block whose
// row k is the picture column k - 4, the filter on block row 4 (q0), and the changed columns
// back (-2 .. +1 after a normal filter, all eight after a strong one).
template <bool Strong>
void lumaVertical(uint8_t* pix, int32_t stride, int rows, int alpha, int beta, const int8_t* tc0) {
  alignas(16) uint8_t block[8 * kBlockStride];
  for (int half = 0; half < rows / 8; ++half)
    h264_transpose_8x8_c(block + 8 * half, pix - 4 + 8 * half * stride, kBlockStride, stride);
  filterEdge<false, Strong>(block + 4 * kBlockStride, kBlockStride, rows, alpha, beta, tc0, 1);
  for (int half = 0; half < rows / 8; ++half) {
    if constexpr (Strong) {
      h264_transpose_8x8_c(pix - 4 + 8 * half * stride, block + 8 * half, stride, kBlockStride);
    } else {
      h264_transpose_4x8_c(pix - 2 + 8 * half * stride, block + 2 * kBlockStride + 8 * half, stride,
                           kBlockStride);
    }
  }
}

// Chroma vertical edge of 4 or 8 rows: 4x4 transposes of the columns -2 .. +1 into a block whose
// row k is the picture column k - 2, the filter on block row 2, the block back.
template <bool Strong>
void chromaVertical(uint8_t* pix, int32_t stride, int rows, int alpha, int beta,
                    const int8_t* tc0) {
  alignas(16) uint8_t block[4 * kBlockStride];
  for (int quarter = 0; quarter < rows / 4; ++quarter)
    h264_transpose_4x4_c(block + 4 * quarter, pix - 2 + 4 * quarter * stride, kBlockStride, stride);
  filterEdge<true, Strong>(block + 2 * kBlockStride, kBlockStride, rows, alpha, beta, tc0, 2);
  if (rows == 8) {
    h264_transpose_4x8_c(pix - 2, block, stride, kBlockStride);
  } else {
    h264_transpose_4x4_c(pix - 2, block, stride, kBlockStride);
  }
}

}  // namespace

void h264_deblock_luma_v_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0) {
  lumaVertical<false>(pix, stride, 16, alpha, beta, tc0);
}
void h264_deblock_luma_v_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0) {
  lumaVertical<true>(pix, stride, 16, alpha, beta, tc0);
}
void h264_deblock_luma_h_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0) {
  filterEdge<false, false>(pix, stride, 16, alpha, beta, tc0, 1);
}
void h264_deblock_luma_h_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0) {
  filterEdge<false, true>(pix, stride, 16, alpha, beta, tc0, 1);
}
void h264_deblock_luma_v8_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0) {
  lumaVertical<false>(pix, stride, 8, alpha, beta, tc0);
}
void h264_deblock_luma_v8_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0) {
  lumaVertical<true>(pix, stride, 8, alpha, beta, tc0);
}
void h264_deblock_chroma_v_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0) {
  chromaVertical<false>(pix, stride, 8, alpha, beta, tc0);
}
void h264_deblock_chroma_v_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0) {
  chromaVertical<true>(pix, stride, 8, alpha, beta, tc0);
}
void h264_deblock_chroma_h_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0) {
  filterEdge<true, false>(pix, stride, 8, alpha, beta, tc0, 2);
}
void h264_deblock_chroma_h_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0) {
  filterEdge<true, true>(pix, stride, 8, alpha, beta, tc0, 2);
}
void h264_deblock_chroma_v4_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  chromaVertical<false>(pix, stride, 4, alpha, beta, tc0);
}
void h264_deblock_chroma_v4_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  chromaVertical<true>(pix, stride, 4, alpha, beta, tc0);
}

// Both chroma planes, one after the other.
// clang-format off
#define H264_DEBLOCK_PAIR_FN(kind, level)                                                       \
  void h264_deblock_chroma_pair_##kind##_##level(uint8_t* cb, uint8_t* cr, int32_t stride,     \
                                                 int32_t alpha, int32_t beta, const int8_t* tc0) { \
    h264_deblock_chroma_##kind##_##level(cb, stride, alpha, beta, tc0);                        \
    h264_deblock_chroma_##kind##_##level(cr, stride, alpha, beta, tc0);                        \
  }
// clang-format on
H264_DEBLOCK_PAIR_FN(v_normal, c)
H264_DEBLOCK_PAIR_FN(v_strong, c)
H264_DEBLOCK_PAIR_FN(h_normal, c)
H264_DEBLOCK_PAIR_FN(h_strong, c)
H264_DEBLOCK_PAIR_FN(v_normal, mmxext)
H264_DEBLOCK_PAIR_FN(v_strong, mmxext)
H264_DEBLOCK_PAIR_FN(h_normal, mmxext)
H264_DEBLOCK_PAIR_FN(h_strong, mmxext)
#undef H264_DEBLOCK_PAIR_FN

// ---- transposes ----------------------------------------------------------------------------

namespace {

template <int SrcRows, int SrcCols>
void transpose(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride) {
  for (int i = 0; i < SrcCols; ++i, dst += dstStride) {
    for (int j = 0; j < SrcRows; ++j) dst[j] = src[j * srcStride + i];
  }
}

}  // namespace

void h264_transpose_4x4_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride) {
  transpose<4, 4>(dst, src, dstStride, srcStride);
}
void h264_transpose_4x8_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride) {
  transpose<4, 8>(dst, src, dstStride, srcStride);
}
void h264_transpose_8x8_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride) {
  transpose<8, 8>(dst, src, dstStride, srcStride);
}
