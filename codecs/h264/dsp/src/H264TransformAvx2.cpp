// Inverse transforms and residual adds of level 4 (AVX2, this file alone is built with -mavx2).
//
// The 4x4 transform holds the block in two registers (two vectors of four a register, the pass's
// butterflies across the halves by blends and 64-bit unpacks) and stores it in one 32-byte
// store. The 8x8 transform keeps SSE2's passes on eight 8-lane columns (one block has only eight
// independent lines a pass, so wider lanes would need a second block); the three-operand forms
// drop SSE2's register copies, the transpose between the passes takes the rows in pairs (rows i
// and i + 4 in one register, two unpack stages in the lanes and one qword permute, 20
// instructions for SSE2's 24 and its copies), and the final shift and stores take two output
// rows a register. The adds take two rows of an 8-wide area a register: the samples widened from
// bytes, the residual added, packed with unsigned saturation and stored 8 bytes a row, the
// residual cleared.

#include <immintrin.h>

#include "SimdOps.h"
#include "TransformPasses.h"
#include "h264dsp/H264Transform.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

SENTRAVA_SIMD_INLINE __m128i load128(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SENTRAVA_SIMD_INLINE __m256i load256(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SENTRAVA_SIMD_INLINE void store256(int16_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// {lo | hi}: lo in the low 128 bits.
SENTRAVA_SIMD_INLINE __m256i pair(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Transposes r[0..7] (8x8 words): rows i and i + 4 share a register, so the in-lane unpacks
// transpose both 4x8 halves at once; after two stages each lane holds two columns of its four
// rows, and one qword permute joins the halves of a column: out {column 2k | column 2k + 1}.
SENTRAVA_SIMD_INLINE void transpose8Paired(__m128i r[8]) {
  const __m256i y0 = pair(r[0], r[4]), y1 = pair(r[1], r[5]);
  const __m256i y2 = pair(r[2], r[6]), y3 = pair(r[3], r[7]);
  const __m256i a0 = _mm256_unpacklo_epi16(y0, y1), a1 = _mm256_unpackhi_epi16(y0, y1);
  const __m256i a2 = _mm256_unpacklo_epi16(y2, y3), a3 = _mm256_unpackhi_epi16(y2, y3);
  // Per lane (rows 0..3 low, 4..7 high): columns {0, 1}, {2, 3}, {4, 5}, {6, 7}.
  const __m256i c01 = _mm256_unpacklo_epi32(a0, a2), c23 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i c45 = _mm256_unpacklo_epi32(a1, a3), c67 = _mm256_unpackhi_epi32(a1, a3);
  constexpr int kJoin = 0xD8;  // qwords 0, 2, 1, 3
  const __m256i p01 = _mm256_permute4x64_epi64(c01, kJoin);
  const __m256i p23 = _mm256_permute4x64_epi64(c23, kJoin);
  const __m256i p45 = _mm256_permute4x64_epi64(c45, kJoin);
  const __m256i p67 = _mm256_permute4x64_epi64(c67, kJoin);
  r[0] = _mm256_castsi256_si128(p01);
  r[1] = _mm256_extracti128_si256(p01, 1);
  r[2] = _mm256_castsi256_si128(p23);
  r[3] = _mm256_extracti128_si256(p23, 1);
  r[4] = _mm256_castsi256_si128(p45);
  r[5] = _mm256_extracti128_si256(p45, 1);
  r[6] = _mm256_castsi256_si128(p67);
  r[7] = _mm256_extracti128_si256(p67, 1);
}

// The 4-point pass of clause 8.5.12.2 on a 4x4 block held as two registers of two 4-lane
// vectors, a = {d0 | d1} and b = {d2 | d3}: returns {f0 | f1} in a and {f3 | f2} in b.
SENTRAVA_SIMD_INLINE void inverse4Paired(__m128i& a, __m128i& b) {
  constexpr int kHigh = 0xC;  // the upper two 32-bit lanes: d1 and d3
  const __m128i aHalf = _mm_blend_epi32(a, _mm_srai_epi16(a, 1), kHigh);  // {d0 | d1 >> 1}
  const __m128i bHalf = _mm_blend_epi32(b, _mm_srai_epi16(b, 1), kHigh);  // {d2 | d3 >> 1}
  const __m128i e03 = _mm_add_epi16(a, bHalf);                            // {e0 | e3}
  const __m128i e12 = _mm_sub_epi16(aHalf, b);                            // {e1 | e2}
  const __m128i x = _mm_unpacklo_epi64(e03, e12);                         // {e0 | e1}
  const __m128i y = _mm_unpackhi_epi64(e03, e12);                         // {e3 | e2}
  a = _mm_add_epi16(x, y);
  b = _mm_sub_epi16(x, y);
}

// The 4x4 transform on the block in two registers (its 16 values in two 16-byte loads): the
// transpose between the passes takes {f0 | f1} and {f3 | f2} to {g0 | g1} and {g2 | g3} with the
// lanes in the order of columns 0, 3, 1, 2, which the second pass keeps and one byte shuffle
// puts back, with the rows of {h3 | h2} swapped, before the one 32-byte store of the block.
void idct4(int16_t* coeffs) {
  __m128i a = roundedDc(load128(coeffs)), b = load128(coeffs + 8);
  inverse4Paired(a, b);
  const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
  a = _mm_unpacklo_epi32(t0, t1);
  b = _mm_unpackhi_epi32(t0, t1);
  inverse4Paired(a, b);
  // Words 0, 2, 3, 1 of each row; the second register's rows swapped.
  const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 6, 7, 2, 3, 8, 9, 12, 13, 14, 15, 10, 11,  //
                                         8, 9, 12, 13, 14, 15, 10, 11, 0, 1, 4, 5, 6, 7, 2, 3);
  store256(coeffs, _mm256_shuffle_epi8(_mm256_srai_epi16(pair(a, b), 6), order));
}

// (d00 + 32) >> 6 everywhere, the sum in 32 bits as in the plain form.
void idct4DcOnly(int16_t* coeffs) {
  store256(coeffs, _mm256_set1_epi16(static_cast<int16_t>((coeffs[0] + 32) >> 6)));
}

void idct8(int16_t* coeffs) {
  __m128i d[8];
  for (int j = 0; j < 8; ++j) d[j] = load128(coeffs + 8 * j);
  d[0] = roundedDc(d[0]);
  inverse8(d);
  transpose8Paired(d);
  inverse8(d);
  for (int i = 0; i < 8; i += 2)
    store256(coeffs + 8 * i, _mm256_srai_epi16(pair(d[i], d[i + 1]), 6));
}

// (d00 + 32) >> 6 everywhere, the sum in 32 bits as in the plain form.
void idct8DcOnly(int16_t* coeffs) {
  const __m256i v = _mm256_set1_epi16(static_cast<int16_t>((coeffs[0] + 32) >> 6));
  for (int i = 0; i < 64; i += 16) store256(coeffs + i, v);
}

// Two rows of 8 samples (dst and dst + kStride) plus the 16 residuals {upper | lower}.
SENTRAVA_SIMD_INLINE void addTwoRows(uint8_t* dst, __m256i residual) {
  const __m128i bytes = _mm_unpacklo_epi64(loadBytes<8>(dst), loadBytes<8>(dst + kStride));
  const __m256i sum = _mm256_add_epi16(_mm256_cvtepu8_epi16(bytes), residual);
  const __m128i packed =
      _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  storeBytes<8>(dst, packed);
  storeBytes<8>(dst + kStride, _mm_unpackhi_epi64(packed, packed));
}

// One 8x8 residual in row order: rows y and y + 1 are 16 consecutive values.
void add8x8(uint8_t* dst, int16_t* residual) {
  const __m256i zero = _mm256_setzero_si256();
  for (int y = 0; y < 8; y += 2, dst += 2 * kStride, residual += 16) {
    addTwoRows(dst, load256(residual));
    store256(residual, zero);
  }
}

// An 8x8 area from four 4x4 blocks in raster order (16 values each, rows of 4): each row of the
// area is a row of the left block and the same row of the right one.
SENTRAVA_SIMD_INLINE void addQuad(uint8_t* dst, int16_t* residual) {
  const __m256i zero = _mm256_setzero_si256();
  for (int half = 0; half < 2; ++half, dst += 4 * kStride, residual += 32) {
    const __m256i left = load256(residual), right = load256(residual + 16);
    // Per lane: {left row r, right row r} with r = 0, 2 (unpacklo) and 1, 3 (unpackhi).
    const __m256i even = _mm256_unpacklo_epi64(left, right);
    const __m256i odd = _mm256_unpackhi_epi64(left, right);
    addTwoRows(dst, _mm256_permute2x128_si256(even, odd, 0x20));                // rows 0, 1
    addTwoRows(dst + 2 * kStride, _mm256_permute2x128_si256(even, odd, 0x31));  // rows 2, 3
    store256(residual, zero);
    store256(residual + 16, zero);
  }
}

// Sixteen 4x4 blocks in luma4x4BlkIdx order: four 8x8 quadrants in raster order.
void add16x16(uint8_t* dst, int16_t* residual) {
  for (int q = 0; q < 4; ++q)
    addQuad(dst + 8 * (q >> 1) * kStride + 8 * (q & 1), residual + 64 * q);
}

}  // namespace

void h264_idct4_avx2(int16_t* coeffs) { idct4(coeffs); }
void h264_idct4_dc_avx2(int16_t* coeffs) { idct4DcOnly(coeffs); }
void h264_idct8_avx2(int16_t* coeffs) { idct8(coeffs); }
void h264_idct8_dc_avx2(int16_t* coeffs) { idct8DcOnly(coeffs); }
void h264_add8x8_avx2(uint8_t* dst, int16_t* residual) { add8x8(dst, residual); }
void h264_add16x16_avx2(uint8_t* dst, int16_t* residual) { add16x16(dst, residual); }
void h264_add_chroma8x8_avx2(uint8_t* dst, int16_t* residual) { addQuad(dst, residual); }
