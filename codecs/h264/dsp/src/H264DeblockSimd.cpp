// Deblocking of the SIMD levels: the edge filters of a horizontal edge, the byte transposes
// through which vertical edges reach them, and the per-edge functions of the tables.
//
// The filters widen each row of samples to 16-bit lanes and evaluate the standard's equations
// (clause 8.7.2.3 for bS < 4, 8.7.2.4 for bS = 4) exactly, one line per lane: level 2 on 8 lines
// per step, level 1 on 4 (the low 64 bits of a register; no MMX state is left behind). Lines
// that are not filtered get their own values back. Within the tables' contract (α and β in
// 1 .. 255 when a control byte enables a line, control bytes -1 or 0 .. 25) the results equal the
// plain filters'.

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "DeblockLuma16.h"
#include "SimdOps.h"
#include "h264dsp/H264Deblock.h"

namespace {

using namespace h264dsp::simd;

constexpr int kBlockStride = 16;

SENTRAVA_SIMD_INLINE __m128i absDiff(__m128i a, __m128i b) {
  return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}
SENTRAVA_SIMD_INLINE __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
SENTRAVA_SIMD_INLINE __m128i clamp(__m128i v, __m128i limit) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
}
// Clip1 of the 16-bit lanes, stored as N bytes.
template <int N>
SENTRAVA_SIMD_INLINE void storeRow(uint8_t* p, __m128i v) {
  storeBytes<N>(p, _mm_packus_epi16(v, v));
}

// The N control bytes of N lines, sign-extended to 16 bits.
template <int N>
SENTRAVA_SIMD_INLINE __m128i controlWords(const int8_t* tc) {
  const __m128i b = loadBytes<N>(reinterpret_cast<const uint8_t*>(tc));
  return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}

// filterSamplesFlag of clause 8.7.2 on lines whose control value is not negative.
SENTRAVA_SIMD_INLINE __m128i activeLines(__m128i control, __m128i p1, __m128i p0, __m128i q0,
                                         __m128i q1, __m128i alpha, __m128i beta) {
  __m128i m = _mm_cmpgt_epi16(control, _mm_set1_epi16(-1));
  m = _mm_and_si128(m, _mm_cmplt_epi16(absDiff(p0, q0), alpha));
  m = _mm_and_si128(m, _mm_cmplt_epi16(absDiff(p1, p0), beta));
  return _mm_and_si128(m, _mm_cmplt_epi16(absDiff(q1, q0), beta));
}

// Δ = Clip3(-tc, tc, ((q0 - p0)·4 + (p1 - q1) + 4) >> 3).
SENTRAVA_SIMD_INLINE __m128i deltaOf(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc) {
  const __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  return clamp(_mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3), tc);
}

// N lines of a luma edge, bS < 4.
template <int N>
SENTRAVA_SIMD_INLINE void lumaNormal(uint8_t* pix, ptrdiff_t stride, __m128i alpha, __m128i beta,
                                     const int8_t* tc0) {
  const __m128i p2 = loadWords<N>(pix - 3 * stride), p1 = loadWords<N>(pix - 2 * stride);
  const __m128i p0 = loadWords<N>(pix - stride), q0 = loadWords<N>(pix);
  const __m128i q1 = loadWords<N>(pix + stride), q2 = loadWords<N>(pix + 2 * stride);
  const __m128i t0 = controlWords<N>(tc0);
  const __m128i active = activeLines(t0, p1, p0, q0, q1, alpha, beta);
  const __m128i smoothP = _mm_cmplt_epi16(absDiff(p2, p0), beta);
  const __m128i smoothQ = _mm_cmplt_epi16(absDiff(q2, q0), beta);
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(t0, smoothP), smoothQ);  // masks are -1
  const __m128i delta = deltaOf(p1, p0, q0, q1, tc);
  const __m128i mid = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
  const __m128i dp1 =
      clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, mid), _mm_slli_epi16(p1, 1)), 1), t0);
  const __m128i dq1 =
      clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, mid), _mm_slli_epi16(q1, 1)), 1), t0);
  storeRow<N>(pix - 2 * stride, select(_mm_and_si128(active, smoothP), _mm_add_epi16(p1, dp1), p1));
  storeRow<N>(pix - stride, select(active, _mm_add_epi16(p0, delta), p0));
  storeRow<N>(pix, select(active, _mm_sub_epi16(q0, delta), q0));
  storeRow<N>(pix + stride, select(_mm_and_si128(active, smoothQ), _mm_add_epi16(q1, dq1), q1));
}

// The words of 16 lines of a luma edge, bS < 4 (DeblockLuma16.h): two halves of 8 lanes.
struct LumaWordsSse2 {
  SENTRAVA_SIMD_INLINE void operator()(__m128i p2, __m128i p1, __m128i p0, __m128i q0, __m128i q1,
                                       __m128i q2, __m128i control, __m128i active, __m128i smoothP,
                                       __m128i smoothQ, __m128i out[4]) const {
    const __m128i zero = _mm_setzero_si128();
    __m128i words[2][4];
    for (int half = 0; half < 2; ++half) {
      auto widen = [&](__m128i v) {
        return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
      };
      auto maskWords = [&](__m128i m) {
        return half == 0 ? _mm_unpacklo_epi8(m, m) : _mm_unpackhi_epi8(m, m);
      };
      const __m128i wp2 = widen(p2), wp1 = widen(p1), wp0 = widen(p0);
      const __m128i wq0 = widen(q0), wq1 = widen(q1), wq2 = widen(q2);
      const __m128i t0 = _mm_srai_epi16(maskWords(control), 8);
      const __m128i on = maskWords(active), onP = maskWords(smoothP), onQ = maskWords(smoothQ);
      const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(t0, onP), onQ);  // masks are -1
      const __m128i delta = _mm_and_si128(deltaOf(wp1, wp0, wq0, wq1, tc), on);
      const __m128i mid =
          _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(wp0, wq0), _mm_set1_epi16(1)), 1);
      const __m128i dp1 = clamp(
          _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(wp2, mid), _mm_slli_epi16(wp1, 1)), 1), t0);
      const __m128i dq1 = clamp(
          _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(wq2, mid), _mm_slli_epi16(wq1, 1)), 1), t0);
      words[half][0] = _mm_add_epi16(wp1, _mm_and_si128(dp1, _mm_and_si128(on, onP)));
      words[half][1] = _mm_add_epi16(wp0, delta);
      words[half][2] = _mm_sub_epi16(wq0, delta);
      words[half][3] = _mm_add_epi16(wq1, _mm_and_si128(dq1, _mm_and_si128(on, onQ)));
    }
    for (int r = 0; r < 4; ++r) out[r] = _mm_packus_epi16(words[0][r], words[1][r]);
  }
};

// N lines of a luma edge, bS = 4.
template <int N>
SENTRAVA_SIMD_INLINE void lumaStrong(uint8_t* pix, ptrdiff_t stride, __m128i alpha, __m128i beta,
                                     const int8_t* tc0) {
  const __m128i p3 = loadWords<N>(pix - 4 * stride), p2 = loadWords<N>(pix - 3 * stride);
  const __m128i p1 = loadWords<N>(pix - 2 * stride), p0 = loadWords<N>(pix - stride);
  const __m128i q0 = loadWords<N>(pix), q1 = loadWords<N>(pix + stride);
  const __m128i q2 = loadWords<N>(pix + 2 * stride), q3 = loadWords<N>(pix + 3 * stride);
  const __m128i active = activeLines(controlWords<N>(tc0), p1, p0, q0, q1, alpha, beta);
  const __m128i smallStep =
      _mm_cmplt_epi16(absDiff(p0, q0), _mm_add_epi16(_mm_srai_epi16(alpha, 2), _mm_set1_epi16(2)));
  const __m128i fullP =
      _mm_and_si128(active, _mm_and_si128(smallStep, _mm_cmplt_epi16(absDiff(p2, p0), beta)));
  const __m128i fullQ =
      _mm_and_si128(active, _mm_and_si128(smallStep, _mm_cmplt_epi16(absDiff(q2, q0), beta)));
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);

  // One side: own[0..3] from the edge outwards, other[0..1] across it.
  auto side = [&](__m128i o0, __m128i o1, __m128i o2, __m128i o3, __m128i x0, __m128i x1,
                  __m128i full, uint8_t* r0, uint8_t* r1, uint8_t* r2) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(o1, o0), x0);  // o1 + o0 + x0
    const __m128i full0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(o2, _mm_slli_epi16(sum, 1)), x1), four), 3);
    const __m128i full1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(o2, sum), two), 2);
    const __m128i full2 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(o3, 1),
                                                  _mm_add_epi16(_mm_slli_epi16(o2, 1), o2)),
                                    sum),
                      four),
        3);
    const __m128i weak0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(o1, 1), o0), _mm_add_epi16(x1, two)), 2);
    storeRow<N>(r0, select(active, select(full, full0, weak0), o0));
    storeRow<N>(r1, select(full, full1, o1));
    storeRow<N>(r2, select(full, full2, o2));
  };
  side(p0, p1, p2, p3, q0, q1, fullP, pix - stride, pix - 2 * stride, pix - 3 * stride);
  side(q0, q1, q2, q3, p0, p1, fullQ, pix, pix + stride, pix + 2 * stride);
}

// The control words of N chroma lines from the per-edge array, whose bytes hold each luma
// line's: bytes 0, 2, 4, ..., sign-extended to 16 bits (the low byte of each word).
template <int N>
SENTRAVA_SIMD_INLINE __m128i evenControlWords(const int8_t* tc0) {
  const __m128i b = loadBytes<2 * N>(reinterpret_cast<const uint8_t*>(tc0));
  return _mm_srai_epi16(_mm_slli_epi16(b, 8), 8);
}

// N lines of a chroma edge, from one control word per line (`t0`, sign-extended).
// The new p0 and q0 of chroma lines in 16-bit lanes (the old ones where a line is not
// filtered), from one control word per line (`t0`, sign-extended).
template <bool Strong>
SENTRAVA_SIMD_INLINE void chromaFilter(__m128i p1, __m128i p0, __m128i q0, __m128i q1,
                                       __m128i alpha, __m128i beta, __m128i t0, __m128i* newP0,
                                       __m128i* newQ0) {
  const __m128i active = activeLines(t0, p1, p0, q0, q1, alpha, beta);
  __m128i p, q;
  if constexpr (Strong) {
    const __m128i two = _mm_set1_epi16(2);
    p = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    q = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  } else {
    const __m128i delta = deltaOf(p1, p0, q0, q1, _mm_add_epi16(t0, _mm_set1_epi16(1)));
    p = _mm_add_epi16(p0, delta);
    q = _mm_sub_epi16(q0, delta);
  }
  *newP0 = select(active, p, p0);
  *newQ0 = select(active, q, q0);
}

// N lines of a chroma edge, from one control word per line (`t0`, sign-extended).
template <int N, bool Strong>
SENTRAVA_SIMD_INLINE void chromaEdge(uint8_t* pix, ptrdiff_t stride, __m128i alpha, __m128i beta,
                                     __m128i t0) {
  const __m128i p1 = loadWords<N>(pix - 2 * stride), p0 = loadWords<N>(pix - stride);
  const __m128i q0 = loadWords<N>(pix), q1 = loadWords<N>(pix + stride);
  __m128i newP0, newQ0;
  chromaFilter<Strong>(p1, p0, q0, q1, alpha, beta, t0, &newP0, &newQ0);
  storeRow<N>(pix - stride, newP0);
  storeRow<N>(pix, newQ0);
}

// A chroma vertical edge of 8 rows in registers: the four samples p1 p0 q0 q1 of each row
// transposed into one register per column, the filter, and p0 q0 of each row written back as
// one 16-bit store.
template <bool Strong>
SENTRAVA_SIMD_INLINE void chromaVertical8(uint8_t* pix, ptrdiff_t stride, __m128i alpha,
                                          __m128i beta, __m128i t0) {
  const uint8_t* src = pix - 2;
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = loadBytes<4>(src + i * stride);
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpacklo_epi16(a2, a3);
  // Bytes 0 .. 7: column p1 (c0) or q0 (c1) of rows 0 .. 7; bytes 8 .. 15: p0 or q1.
  const __m128i c0 = _mm_unpacklo_epi32(b0, b1), c1 = _mm_unpackhi_epi32(b0, b1);
  const __m128i zero = _mm_setzero_si128();
  __m128i newP0, newQ0;
  chromaFilter<Strong>(_mm_unpacklo_epi8(c0, zero), _mm_unpackhi_epi8(c0, zero),
                       _mm_unpacklo_epi8(c1, zero), _mm_unpackhi_epi8(c1, zero), alpha, beta, t0,
                       &newP0, &newQ0);
  const __m128i packed = _mm_packus_epi16(newP0, newQ0);
  const __m128i pairs = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
  uint8_t* dst = pix - 1;
  auto store = [&](int row, int value) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(dst + row * stride, &v, 2);
  };
  store(0, _mm_extract_epi16(pairs, 0));
  store(1, _mm_extract_epi16(pairs, 1));
  store(2, _mm_extract_epi16(pairs, 2));
  store(3, _mm_extract_epi16(pairs, 3));
  store(4, _mm_extract_epi16(pairs, 4));
  store(5, _mm_extract_epi16(pairs, 5));
  store(6, _mm_extract_epi16(pairs, 6));
  store(7, _mm_extract_epi16(pairs, 7));
}

// Both chroma planes of a horizontal edge, 8 lines each: one register of 16-bit lanes a
// plane, the thresholds and control words shared, p0 and q0 of both planes packed together.
template <bool Strong>
SENTRAVA_SIMD_INLINE void chromaPairEdge(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, __m128i alpha,
                                         __m128i beta, __m128i t0) {
  __m128i newP0[2], newQ0[2];
  uint8_t* const planes[2] = {cb, cr};
  for (int i = 0; i < 2; ++i) {
    const uint8_t* pix = planes[i];
    const __m128i p1 = loadWords<8>(pix - 2 * stride), p0 = loadWords<8>(pix - stride);
    const __m128i q0 = loadWords<8>(pix), q1 = loadWords<8>(pix + stride);
    chromaFilter<Strong>(p1, p0, q0, q1, alpha, beta, t0, &newP0[i], &newQ0[i]);
  }
  const __m128i p = _mm_packus_epi16(newP0[0], newP0[1]);
  const __m128i q = _mm_packus_epi16(newQ0[0], newQ0[1]);
  storeBytes<8>(cb - stride, p);
  storeBytes<8>(cr - stride, _mm_srli_si128(p, 8));
  storeBytes<8>(cb, q);
  storeBytes<8>(cr, _mm_srli_si128(q, 8));
}

SENTRAVA_SIMD_INLINE __m128i threshold(int32_t value) {
  return _mm_set1_epi16(static_cast<int16_t>(value));
}

// ---- transposes ------------------------------------------------------------------------------

// 4 source rows of W bytes (W = 4 or 8) into W destination rows of 4 bytes.
template <int W>
void transpose4Rows(uint8_t* dst, const uint8_t* src, ptrdiff_t dstStride, ptrdiff_t srcStride);

template <>
SENTRAVA_SIMD_INLINE void transpose4Rows<4>(uint8_t* dst, const uint8_t* src, ptrdiff_t dstStride,
                                            ptrdiff_t srcStride) {
  const __m128i a0 = _mm_unpacklo_epi8(loadBytes<4>(src), loadBytes<4>(src + srcStride));
  const __m128i a1 =
      _mm_unpacklo_epi8(loadBytes<4>(src + 2 * srcStride), loadBytes<4>(src + 3 * srcStride));
  const __m128i c = _mm_unpacklo_epi16(a0, a1);
  storeBytes<4>(dst, c);
  storeBytes<4>(dst + dstStride, _mm_srli_si128(c, 4));
  storeBytes<4>(dst + 2 * dstStride, _mm_srli_si128(c, 8));
  storeBytes<4>(dst + 3 * dstStride, _mm_srli_si128(c, 12));
}

template <>
SENTRAVA_SIMD_INLINE void transpose4Rows<8>(uint8_t* dst, const uint8_t* src, ptrdiff_t dstStride,
                                            ptrdiff_t srcStride) {
  const __m128i a0 = _mm_unpacklo_epi8(loadBytes<8>(src), loadBytes<8>(src + srcStride));
  const __m128i a1 =
      _mm_unpacklo_epi8(loadBytes<8>(src + 2 * srcStride), loadBytes<8>(src + 3 * srcStride));
  const __m128i lo = _mm_unpacklo_epi16(a0, a1), hi = _mm_unpackhi_epi16(a0, a1);
  storeBytes<4>(dst, lo);
  storeBytes<4>(dst + dstStride, _mm_srli_si128(lo, 4));
  storeBytes<4>(dst + 2 * dstStride, _mm_srli_si128(lo, 8));
  storeBytes<4>(dst + 3 * dstStride, _mm_srli_si128(lo, 12));
  storeBytes<4>(dst + 4 * dstStride, hi);
  storeBytes<4>(dst + 5 * dstStride, _mm_srli_si128(hi, 4));
  storeBytes<4>(dst + 6 * dstStride, _mm_srli_si128(hi, 8));
  storeBytes<4>(dst + 7 * dstStride, _mm_srli_si128(hi, 12));
}

// 8×8 in one pass: 8 destination rows of 8 bytes.
SENTRAVA_SIMD_INLINE void transpose8x8(uint8_t* dst, const uint8_t* src, ptrdiff_t dstStride,
                                       ptrdiff_t srcStride) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = loadBytes<8>(src + i * srcStride);
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                        _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
  for (int k = 0; k < 4; ++k) {
    storeBytes<8>(dst + 2 * k * dstStride, c[k]);
    storeBytes<8>(dst + (2 * k + 1) * dstStride, _mm_unpackhi_epi64(c[k], c[k]));
  }
}

}  // namespace

void h264_transpose_4x4_mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                            int32_t srcStride) {
  transpose4Rows<4>(dst, src, dstStride, srcStride);
}
void h264_transpose_4x4_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             int32_t srcStride) {
  transpose4Rows<4>(dst, src, dstStride, srcStride);
}
void h264_transpose_4x8_mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                            int32_t srcStride) {
  transpose4Rows<8>(dst, src, dstStride, srcStride);
}
void h264_transpose_4x8_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             int32_t srcStride) {
  transpose4Rows<8>(dst, src, dstStride, srcStride);
}
// Two passes of four source rows: rows 0 .. 3 become bytes 0 .. 3 of the destination rows,
// rows 4 .. 7 bytes 4 .. 7.
void h264_transpose_8x8_mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                            int32_t srcStride) {
  transpose4Rows<8>(dst, src, dstStride, srcStride);
  transpose4Rows<8>(dst + 4, src + 4 * static_cast<ptrdiff_t>(srcStride), dstStride, srcStride);
}
void h264_transpose_8x8_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             int32_t srcStride) {
  transpose8x8(dst, src, dstStride, srcStride);
}

// ---- edge filters ----------------------------------------------------------------------------

void h264_luma_normal_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0, int32_t len) {
  int x = 0;
  do {
    lumaNormal<4>(pix + x, stride, threshold(alpha), threshold(beta), tc0 + x);
    x += 4;
  } while (x < len);
}
void h264_luma_normal_edge8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                 const int8_t* tc0) {
  lumaNormal<8>(pix, stride, threshold(alpha), threshold(beta), tc0);
}
void h264_luma_normal_edge16_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0) {
  lumaNormal16Horizontal(pix, stride, alpha, beta, tc0, LumaWordsSse2{});
}
void h264_luma_strong_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0, int32_t len) {
  int x = 0;
  do {
    lumaStrong<4>(pix + x, stride, threshold(alpha), threshold(beta), tc0 + x);
    x += 4;
  } while (x < len);
}
void h264_luma_strong_edge_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                const int8_t* tc0, int32_t len) {
  int x = 0;
  do {
    lumaStrong<8>(pix + x, stride, threshold(alpha), threshold(beta), tc0 + x);
    x += 8;
  } while (x < len);
}
void h264_chroma_normal_edge4_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  chromaEdge<4, false>(pix, stride, threshold(alpha), threshold(beta), controlWords<4>(tc0));
}
void h264_chroma_normal_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0, int32_t len) {
  int x = 0;
  do {
    chromaEdge<4, false>(pix + x, stride, threshold(alpha), threshold(beta),
                         controlWords<4>(tc0 + x));
    x += 4;
  } while (x < len);
}
void h264_chroma_normal_edge4_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0) {
  chromaEdge<4, false>(pix, stride, threshold(alpha), threshold(beta), controlWords<4>(tc0));
}
void h264_chroma_normal_edge8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0) {
  chromaEdge<8, false>(pix, stride, threshold(alpha), threshold(beta), controlWords<8>(tc0));
}
void h264_chroma_strong_edge4_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0) {
  chromaEdge<4, true>(pix, stride, threshold(alpha), threshold(beta), controlWords<4>(tc0));
}
void h264_chroma_strong_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0, int32_t len) {
  int x = 0;
  do {
    chromaEdge<4, true>(pix + x, stride, threshold(alpha), threshold(beta),
                        controlWords<4>(tc0 + x));
    x += 4;
  } while (x < len);
}
void h264_chroma_strong_edge4_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0) {
  chromaEdge<4, true>(pix, stride, threshold(alpha), threshold(beta), controlWords<4>(tc0));
}
void h264_chroma_strong_edge8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0) {
  chromaEdge<8, true>(pix, stride, threshold(alpha), threshold(beta), controlWords<8>(tc0));
}

// ---- per-edge functions ----------------------------------------------------------------------

namespace {

// The chroma control bytes of the lines: bytes 0, 2, 4, ... of the per-edge array.
template <int Lines>
struct ChromaControl {
  alignas(16) int8_t bytes[8];
  explicit ChromaControl(const int8_t* tc0) {
    for (int i = 0; i < Lines; ++i) bytes[i] = tc0[2 * i];
  }
};

// A luma vertical edge of 8·halves rows through a block whose row k is the picture column
// k - 4 (row 4 holds q0): 8x8 transposes in, the filter on block row 4, and back the columns a
// filter can change (p1 .. q1 with 4x8 transposes after a normal filter, all eight after a
// strong one).
template <auto Transpose8x8, auto Transpose4x8, class Filter>
SENTRAVA_SIMD_INLINE void lumaVertical(uint8_t* pix, int32_t stride, int halves, bool strong,
                                       Filter filter) {
  alignas(16) uint8_t block[8 * kBlockStride];
  const ptrdiff_t s = stride;
  for (int half = 0; half < halves; ++half)
    Transpose8x8(block + 8 * half, pix - 4 + 8 * half * s, kBlockStride, stride);
  filter(block + 4 * kBlockStride);
  for (int half = 0; half < halves; ++half) {
    if (strong)
      Transpose8x8(pix - 4 + 8 * half * s, block + 8 * half, stride, kBlockStride);
    else
      Transpose4x8(pix - 2 + 8 * half * s, block + 2 * kBlockStride + 8 * half, stride,
                   kBlockStride);
  }
}

// A chroma vertical edge of 4·quarters rows through a block whose row k is the picture column
// k - 2 (row 2 holds q0).
template <auto Transpose4x4, auto Transpose4x8, class Filter>
SENTRAVA_SIMD_INLINE void chromaVertical(uint8_t* pix, int32_t stride, int quarters,
                                         Filter filter) {
  alignas(16) uint8_t block[4 * kBlockStride];
  const ptrdiff_t s = stride;
  for (int quarter = 0; quarter < quarters; ++quarter)
    Transpose4x4(block + 4 * quarter, pix - 2 + 4 * quarter * s, kBlockStride, stride);
  filter(block + 2 * kBlockStride);
  if (quarters == 2)
    Transpose4x8(pix - 2, block, stride, kBlockStride);
  else
    Transpose4x4(pix - 2, block, stride, kBlockStride);
}

}  // namespace

// clang-format off
#define H264_DEBLOCK_FN(name)                                                                  \
  void name(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const int8_t* tc0)
// clang-format on

// Level 1.
H264_DEBLOCK_FN(h264_deblock_luma_h_normal_mmxext) {
  h264_luma_normal_edge_mmxext(pix, stride, alpha, beta, tc0, 16);
}
H264_DEBLOCK_FN(h264_deblock_luma_h_strong_mmxext) {
  h264_luma_strong_edge_mmxext(pix, stride, alpha, beta, tc0, 16);
}
H264_DEBLOCK_FN(h264_deblock_luma_v_normal_mmxext) {
  lumaVertical<h264_transpose_8x8_mmx, h264_transpose_4x8_mmx>(
      pix, stride, 2, false,
      [&](uint8_t* q0) { h264_luma_normal_edge_mmxext(q0, kBlockStride, alpha, beta, tc0, 16); });
}
H264_DEBLOCK_FN(h264_deblock_luma_v_strong_mmxext) {
  lumaVertical<h264_transpose_8x8_mmx, h264_transpose_4x8_mmx>(
      pix, stride, 2, true,
      [&](uint8_t* q0) { h264_luma_strong_edge_mmxext(q0, kBlockStride, alpha, beta, tc0, 16); });
}
H264_DEBLOCK_FN(h264_deblock_luma_v8_normal_mmxext) {
  lumaVertical<h264_transpose_8x8_mmx, h264_transpose_4x8_mmx>(
      pix, stride, 1, false,
      [&](uint8_t* q0) { h264_luma_normal_edge_mmxext(q0, kBlockStride, alpha, beta, tc0, 8); });
}
H264_DEBLOCK_FN(h264_deblock_luma_v8_strong_mmxext) {
  lumaVertical<h264_transpose_8x8_mmx, h264_transpose_4x8_mmx>(
      pix, stride, 1, true,
      [&](uint8_t* q0) { h264_luma_strong_edge_mmxext(q0, kBlockStride, alpha, beta, tc0, 8); });
}
H264_DEBLOCK_FN(h264_deblock_chroma_h_normal_mmxext) {
  const ChromaControl<8> control(tc0);
  h264_chroma_normal_edge_mmxext(pix, stride, alpha, beta, control.bytes, 8);
}
H264_DEBLOCK_FN(h264_deblock_chroma_h_strong_mmxext) {
  const ChromaControl<8> control(tc0);
  h264_chroma_strong_edge_mmxext(pix, stride, alpha, beta, control.bytes, 8);
}
H264_DEBLOCK_FN(h264_deblock_chroma_v_normal_mmxext) {
  const ChromaControl<8> control(tc0);
  chromaVertical<h264_transpose_4x4_mmx, h264_transpose_4x8_mmx>(pix, stride, 2, [&](uint8_t* q0) {
    h264_chroma_normal_edge_mmxext(q0, kBlockStride, alpha, beta, control.bytes, 8);
  });
}
H264_DEBLOCK_FN(h264_deblock_chroma_v_strong_mmxext) {
  const ChromaControl<8> control(tc0);
  chromaVertical<h264_transpose_4x4_mmx, h264_transpose_4x8_mmx>(pix, stride, 2, [&](uint8_t* q0) {
    h264_chroma_strong_edge_mmxext(q0, kBlockStride, alpha, beta, control.bytes, 8);
  });
}
H264_DEBLOCK_FN(h264_deblock_chroma_v4_normal_mmxext) {
  const ChromaControl<4> control(tc0);
  chromaVertical<h264_transpose_4x4_mmx, h264_transpose_4x8_mmx>(pix, stride, 1, [&](uint8_t* q0) {
    h264_chroma_normal_edge4_mmxext(q0, kBlockStride, alpha, beta, control.bytes);
  });
}
H264_DEBLOCK_FN(h264_deblock_chroma_v4_strong_mmxext) {
  const ChromaControl<4> control(tc0);
  chromaVertical<h264_transpose_4x4_mmx, h264_transpose_4x8_mmx>(pix, stride, 1, [&](uint8_t* q0) {
    h264_chroma_strong_edge4_mmxext(q0, kBlockStride, alpha, beta, control.bytes);
  });
}

// Level 2.
H264_DEBLOCK_FN(h264_deblock_luma_h_normal_sse2) {
  h264_luma_normal_edge16_sse2(pix, stride, alpha, beta, tc0);
}
H264_DEBLOCK_FN(h264_deblock_luma_h_strong_sse2) {
  h264_luma_strong_edge_sse2(pix, stride, alpha, beta, tc0, 16);
}
H264_DEBLOCK_FN(h264_deblock_luma_v_normal_sse2) {
  lumaNormal16Vertical(pix, stride, alpha, beta, tc0, LumaWordsSse2{});
}
H264_DEBLOCK_FN(h264_deblock_luma_v_strong_sse2) {
  lumaVertical<h264_transpose_8x8_sse2, h264_transpose_4x8_sse2>(
      pix, stride, 2, true,
      [&](uint8_t* q0) { h264_luma_strong_edge_sse2(q0, kBlockStride, alpha, beta, tc0, 16); });
}
H264_DEBLOCK_FN(h264_deblock_luma_v8_normal_sse2) {
  lumaVertical<h264_transpose_8x8_sse2, h264_transpose_4x8_sse2>(
      pix, stride, 1, false,
      [&](uint8_t* q0) { h264_luma_normal_edge8_sse2(q0, kBlockStride, alpha, beta, tc0); });
}
H264_DEBLOCK_FN(h264_deblock_luma_v8_strong_sse2) {
  lumaVertical<h264_transpose_8x8_sse2, h264_transpose_4x8_sse2>(
      pix, stride, 1, true,
      [&](uint8_t* q0) { h264_luma_strong_edge_sse2(q0, kBlockStride, alpha, beta, tc0, 8); });
}
H264_DEBLOCK_FN(h264_deblock_chroma_h_normal_sse2) {
  chromaEdge<8, false>(pix, stride, threshold(alpha), threshold(beta), evenControlWords<8>(tc0));
}
H264_DEBLOCK_FN(h264_deblock_chroma_h_strong_sse2) {
  chromaEdge<8, true>(pix, stride, threshold(alpha), threshold(beta), evenControlWords<8>(tc0));
}
H264_DEBLOCK_FN(h264_deblock_chroma_v_normal_sse2) {
  chromaVertical8<false>(pix, stride, threshold(alpha), threshold(beta), evenControlWords<8>(tc0));
}
H264_DEBLOCK_FN(h264_deblock_chroma_v_strong_sse2) {
  chromaVertical8<true>(pix, stride, threshold(alpha), threshold(beta), evenControlWords<8>(tc0));
}
// Both chroma planes: the thresholds and control words found once.
// clang-format off
#define H264_DEBLOCK_PAIR_FN(name)                                                             \
  void name(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,             \
            const int8_t* tc0)
// clang-format on
H264_DEBLOCK_PAIR_FN(h264_deblock_chroma_pair_h_normal_sse2) {
  chromaPairEdge<false>(cb, cr, stride, threshold(alpha), threshold(beta),
                        evenControlWords<8>(tc0));
}
H264_DEBLOCK_PAIR_FN(h264_deblock_chroma_pair_h_strong_sse2) {
  chromaPairEdge<true>(cb, cr, stride, threshold(alpha), threshold(beta), evenControlWords<8>(tc0));
}
H264_DEBLOCK_PAIR_FN(h264_deblock_chroma_pair_v_normal_sse2) {
  const __m128i a = threshold(alpha), b = threshold(beta), t0 = evenControlWords<8>(tc0);
  chromaVertical8<false>(cb, stride, a, b, t0);
  chromaVertical8<false>(cr, stride, a, b, t0);
}
H264_DEBLOCK_PAIR_FN(h264_deblock_chroma_pair_v_strong_sse2) {
  const __m128i a = threshold(alpha), b = threshold(beta), t0 = evenControlWords<8>(tc0);
  chromaVertical8<true>(cb, stride, a, b, t0);
  chromaVertical8<true>(cr, stride, a, b, t0);
}
#undef H264_DEBLOCK_PAIR_FN
H264_DEBLOCK_FN(h264_deblock_chroma_v4_normal_sse2) {
  const __m128i control = evenControlWords<4>(tc0);
  chromaVertical<h264_transpose_4x4_sse2, h264_transpose_4x8_sse2>(
      pix, stride, 1, [&](uint8_t* q0) {
        chromaEdge<4, false>(q0, kBlockStride, threshold(alpha), threshold(beta), control);
      });
}
H264_DEBLOCK_FN(h264_deblock_chroma_v4_strong_sse2) {
  const __m128i control = evenControlWords<4>(tc0);
  chromaVertical<h264_transpose_4x4_sse2, h264_transpose_4x8_sse2>(
      pix, stride, 1, [&](uint8_t* q0) {
        chromaEdge<4, true>(q0, kBlockStride, threshold(alpha), threshold(beta), control);
      });
}
