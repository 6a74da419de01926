// The passes of the inverse transforms in 16-bit lanes (wrapping), shared by the SSE2 and AVX2
// levels: the 4- and 8-point passes lane by lane and the transposes between them.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "SimdOps.h"

namespace h264dsp::simd {

// The 4-point pass of clause 8.5.12.2, lane by lane.
SENTRAVA_SIMD_INLINE void inverse4(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) {
  const __m128i e0 = _mm_add_epi16(d0, d2);
  const __m128i e1 = _mm_sub_epi16(d0, d2);
  const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d1, 1), d3);
  const __m128i e3 = _mm_add_epi16(d1, _mm_srai_epi16(d3, 1));
  d0 = _mm_add_epi16(e0, e3);
  d1 = _mm_add_epi16(e1, e2);
  d2 = _mm_sub_epi16(e1, e2);
  d3 = _mm_sub_epi16(e0, e3);
}

// The 8-point pass of clause 8.5.13.2, lane by lane, in place on d[0..7].
SENTRAVA_SIMD_INLINE void inverse8(__m128i d[8]) {
  const __m128i a0 = _mm_add_epi16(d[0], d[4]);
  const __m128i a4 = _mm_sub_epi16(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]);
  const __m128i a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
  const __m128i b0 = _mm_add_epi16(a0, a6);
  const __m128i b2 = _mm_add_epi16(a4, a2);
  const __m128i b4 = _mm_sub_epi16(a4, a2);
  const __m128i b6 = _mm_sub_epi16(a0, a6);

  const __m128i d1 = d[1], d3 = d[3], d5 = d[5], d7 = d[7];
  const __m128i a1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d5, d3), d7), _mm_srai_epi16(d7, 1));
  const __m128i a3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d1, d7), d3), _mm_srai_epi16(d3, 1));
  const __m128i a5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d7, d1), d5), _mm_srai_epi16(d5, 1));
  const __m128i a7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d3, d5), d1), _mm_srai_epi16(d1, 1));
  const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2));
  const __m128i b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
  const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2));
  const __m128i b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);

  d[0] = _mm_add_epi16(b0, b7);
  d[1] = _mm_add_epi16(b2, b5);
  d[2] = _mm_add_epi16(b4, b3);
  d[3] = _mm_add_epi16(b6, b1);
  d[4] = _mm_sub_epi16(b6, b1);
  d[5] = _mm_sub_epi16(b4, b3);
  d[6] = _mm_sub_epi16(b2, b5);
  d[7] = _mm_sub_epi16(b0, b7);
}

// Transposes the 4×4 block held in the low 4 lanes of r0..r3.
SENTRAVA_SIMD_INLINE void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i lo = _mm_unpacklo_epi32(t0, t1);
  const __m128i hi = _mm_unpackhi_epi32(t0, t1);
  r0 = lo;
  r1 = _mm_srli_si128(lo, 8);
  r2 = hi;
  r3 = _mm_srli_si128(hi, 8);
}

// Transposes the 8×8 block r[0..7].
SENTRAVA_SIMD_INLINE void transpose8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// 32 added to d00 in place in 16 bits, as at every level.
SENTRAVA_SIMD_INLINE void roundDc(int16_t* coeffs) {
  coeffs[0] = static_cast<int16_t>(coeffs[0] + 32);
}
// The same in the register that holds d00 in lane 0: a 16-bit store into the block just before
// wider loads of it would make them wait for the store to reach the cache.
SENTRAVA_SIMD_INLINE __m128i roundedDc(__m128i column0) {
  return _mm_add_epi16(column0, _mm_cvtsi32_si128(32));
}

// The whole 4×4 transform in place, the rows in the low 4 lanes of four registers.
SENTRAVA_SIMD_INLINE void inverse4x4(int16_t* coeffs) {
  __m128i d0 = roundedDc(loadWords<4>(coeffs)), d1 = loadWords<4>(coeffs + 4);
  __m128i d2 = loadWords<4>(coeffs + 8), d3 = loadWords<4>(coeffs + 12);
  inverse4(d0, d1, d2, d3);
  transpose4(d0, d1, d2, d3);
  inverse4(d0, d1, d2, d3);
  storeWords<4>(coeffs, _mm_srai_epi16(d0, 6));
  storeWords<4>(coeffs + 4, _mm_srai_epi16(d1, 6));
  storeWords<4>(coeffs + 8, _mm_srai_epi16(d2, 6));
  storeWords<4>(coeffs + 12, _mm_srai_epi16(d3, 6));
}

}  // namespace h264dsp::simd
