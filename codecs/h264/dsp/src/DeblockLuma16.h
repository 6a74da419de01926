// The frame of the 16-line luma edge filters for bS < 4, shared by the SSE2 and AVX2 levels: the
// line conditions on whole rows of 16 bytes, the rows of a horizontal edge, and the in-register
// transposes of a vertical one. The arithmetic on 16-bit lanes is the level's own `Words`:
//   void words(p2, p1, p0, q0, q1, q2, control, active, smoothP, smoothQ, out[4])
// takes the six rows of samples (bytes), the control bytes and the three byte masks and writes
// the new p1, p0, q0 and q1 rows; a line's changes are masked off rather than selected.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "SimdOps.h"

namespace h264dsp::simd {

// |a - b| of 16 unsigned bytes, and the lanes below a threshold given less one (0 .. 254:
// thresholds 1 .. 255, the range of Table 8-16's α′ and β′ above 0), as byte masks.
SENTRAVA_SIMD_INLINE __m128i absDiffBytes(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
SENTRAVA_SIMD_INLINE __m128i belowBytes(__m128i v, __m128i limitLessOne) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, limitLessOne), _mm_setzero_si128());
}

// 16 lines of a luma edge, bS < 4, on rows of 16 samples (p2 .. q2): filterSamplesFlag and the
// two smoothness conditions as byte masks, then `words`. alpha and beta are 1 .. 255.
template <class Words>
SENTRAVA_SIMD_INLINE void lumaNormal16Lines(__m128i p2, __m128i p1, __m128i p0, __m128i q0,
                                            __m128i q1, __m128i q2, int32_t alpha, int32_t beta,
                                            __m128i control, __m128i out[4], Words words) {
  const __m128i alpha1 = _mm_set1_epi8(static_cast<char>(alpha - 1));
  const __m128i beta1 = _mm_set1_epi8(static_cast<char>(beta - 1));
  __m128i active = _mm_cmpgt_epi8(control, _mm_set1_epi8(-1));
  active = _mm_and_si128(active, belowBytes(absDiffBytes(p0, q0), alpha1));
  active = _mm_and_si128(active, belowBytes(absDiffBytes(p1, p0), beta1));
  active = _mm_and_si128(active, belowBytes(absDiffBytes(q1, q0), beta1));
  const __m128i smoothP = belowBytes(absDiffBytes(p2, p0), beta1);
  const __m128i smoothQ = belowBytes(absDiffBytes(q2, q0), beta1);
  words(p2, p1, p0, q0, q1, q2, control, active, smoothP, smoothQ, out);
}

// 16 lines of a horizontal luma edge, bS < 4, each row stored once.
template <class Words>
SENTRAVA_SIMD_INLINE void lumaNormal16Horizontal(uint8_t* pix, ptrdiff_t stride, int32_t alpha,
                                                 int32_t beta, const int8_t* tc0, Words words) {
  // No difference is below a threshold of 0: nothing to filter.
  if (alpha <= 0 || beta <= 0) return;
  __m128i out[4];
  lumaNormal16Lines(loadBytes<16>(pix - 3 * stride), loadBytes<16>(pix - 2 * stride),
                    loadBytes<16>(pix - stride), loadBytes<16>(pix), loadBytes<16>(pix + stride),
                    loadBytes<16>(pix + 2 * stride), alpha, beta,
                    loadBytes<16>(reinterpret_cast<const uint8_t*>(tc0)), out, words);
  for (int r = 0; r < 4; ++r) storeBytes<16>(pix + (r - 2) * stride, out[r]);
}

// The eight columns p3 .. q3 of 16 rows of a vertical luma edge (pix at q0 of the first row),
// a register a column, byte r from row r.
SENTRAVA_SIMD_INLINE void lumaColumns16(const uint8_t* pix, ptrdiff_t stride, __m128i column[8]) {
  const uint8_t* src = pix - 4;
  // c[h][j]: columns 2j and 2j + 1 (8 bytes each) of rows 8h .. 8h + 7.
  __m128i c[2][4];
  for (int h = 0; h < 2; ++h) {
    const uint8_t* rows = src + 8 * h * stride;
    __m128i a[4];
    for (int i = 0; i < 4; ++i)
      a[i] = _mm_unpacklo_epi8(loadBytes<8>(rows + 2 * i * stride),
                               loadBytes<8>(rows + (2 * i + 1) * stride));
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    c[h][0] = _mm_unpacklo_epi32(b0, b2);
    c[h][1] = _mm_unpackhi_epi32(b0, b2);
    c[h][2] = _mm_unpacklo_epi32(b1, b3);
    c[h][3] = _mm_unpackhi_epi32(b1, b3);
  }
  // Column k of all 16 rows: bytes 0 .. 7 from rows 0 .. 7, 8 .. 15 from rows 8 .. 15.
  for (int k = 0; k < 8; ++k)
    column[k] = (k & 1) ? _mm_unpackhi_epi64(c[0][k >> 1], c[1][k >> 1])
                        : _mm_unpacklo_epi64(c[0][k >> 1], c[1][k >> 1]);
}

// 16 rows of a vertical luma edge, bS < 4, in registers: the samples p2 .. q2 of the rows
// transposed into one register per column, the filter, and p1 .. q1 of each row written back
// as one 32-bit store.
template <class Words>
SENTRAVA_SIMD_INLINE void lumaNormal16Vertical(uint8_t* pix, ptrdiff_t stride, int32_t alpha,
                                               int32_t beta, const int8_t* tc0, Words words) {
  if (alpha <= 0 || beta <= 0) return;
  __m128i column[8];
  lumaColumns16(pix, stride, column);
  __m128i out[4];
  lumaNormal16Lines(column[1], column[2], column[3], column[4], column[5], column[6], alpha, beta,
                    loadBytes<16>(reinterpret_cast<const uint8_t*>(tc0)), out, words);
  // Rows of p1 p0 q0 q1: four rows a register.
  const __m128i e0 = _mm_unpacklo_epi8(out[0], out[1]), e1 = _mm_unpackhi_epi8(out[0], out[1]);
  const __m128i f0 = _mm_unpacklo_epi8(out[2], out[3]), f1 = _mm_unpackhi_epi8(out[2], out[3]);
  const __m128i g[4] = {_mm_unpacklo_epi16(e0, f0), _mm_unpackhi_epi16(e0, f0),
                        _mm_unpacklo_epi16(e1, f1), _mm_unpackhi_epi16(e1, f1)};
  uint8_t* dst = pix - 2;
  for (int k = 0; k < 4; ++k) {
    uint8_t* rows = dst + 4 * k * stride;
    storeBytes<4>(rows, g[k]);
    storeBytes<4>(rows + stride, _mm_srli_si128(g[k], 4));
    storeBytes<4>(rows + 2 * stride, _mm_srli_si128(g[k], 8));
    storeBytes<4>(rows + 3 * stride, _mm_srli_si128(g[k], 12));
  }
}

}  // namespace h264dsp::simd
