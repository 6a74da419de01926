// Inverse transforms, residual adds and macroblock stores of the SIMD levels.
//
// The transforms run in 16-bit lanes (wrapping), which equals the plain 32-bit computation for
// every block whose intermediate values stay within 16 bits. Level 2 transforms an 8×8 block
// with eight 8-lane rows and one 8×8 transpose; level 1 works on 4-lane halves (the low 64 bits
// of a register) with 4×4 transposes and keeps the first pass in a local block. The adds widen
// the samples to 16 bits, add, pack with unsigned saturation and clear the residual they read.

#include <emmintrin.h>

#include "SimdOps.h"
#include "h264dsp/H264Transform.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

SENTRAVA_SIMD_INLINE __m128i load128(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SENTRAVA_SIMD_INLINE void store128(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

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

// The coefficients are in column order: the 4 (or 8) values of column j are consecutive, one
// per row, so the row pass combines whole vectors; the column pass follows a transpose, and its
// vectors are the output rows.
void idct4(int16_t* coeffs) {
  roundDc(coeffs);
  __m128i d0 = loadWords<4>(coeffs), d1 = loadWords<4>(coeffs + 4);
  __m128i d2 = loadWords<4>(coeffs + 8), d3 = loadWords<4>(coeffs + 12);
  inverse4(d0, d1, d2, d3);
  transpose4(d0, d1, d2, d3);
  inverse4(d0, d1, d2, d3);
  storeWords<4>(coeffs, _mm_srai_epi16(d0, 6));
  storeWords<4>(coeffs + 4, _mm_srai_epi16(d1, 6));
  storeWords<4>(coeffs + 8, _mm_srai_epi16(d2, 6));
  storeWords<4>(coeffs + 12, _mm_srai_epi16(d3, 6));
}

void idct8Sse2(int16_t* coeffs) {
  roundDc(coeffs);
  __m128i d[8];
  for (int j = 0; j < 8; ++j) d[j] = load128(coeffs + 8 * j);
  inverse8(d);
  transpose8(d);
  inverse8(d);
  for (int i = 0; i < 8; ++i) store128(coeffs + 8 * i, _mm_srai_epi16(d[i], 6));
}

// Level 1: each pass on two 4-lane halves; the first pass's results, transposed 4×4 block by
// block, wait in a local block in row order.
void idct8MmxExt(int16_t* coeffs) {
  roundDc(coeffs);
  alignas(16) int16_t rows[64];
  for (int half = 0; half < 2; ++half) {  // rows 4·half .. 4·half + 3
    __m128i d[8];
    for (int j = 0; j < 8; ++j) d[j] = loadWords<4>(coeffs + 8 * j + 4 * half);
    inverse8(d);
    for (int block = 0; block < 2; ++block) {  // columns 4·block .. 4·block + 3
      __m128i* q = d + 4 * block;
      transpose4(q[0], q[1], q[2], q[3]);
      for (int i = 0; i < 4; ++i) storeWords<4>(rows + 8 * (4 * half + i) + 4 * block, q[i]);
    }
  }
  for (int half = 0; half < 2; ++half) {  // columns 4·half .. 4·half + 3
    __m128i d[8];
    for (int i = 0; i < 8; ++i) d[i] = loadWords<4>(rows + 8 * i + 4 * half);
    inverse8(d);
    for (int i = 0; i < 8; ++i) storeWords<4>(coeffs + 8 * i + 4 * half, _mm_srai_epi16(d[i], 6));
  }
}

// (d00 + 32) >> 6 everywhere, the sum in 32 bits as in the plain form.
template <int Count, int N>
void dcOnly(int16_t* coeffs) {
  const __m128i v = _mm_set1_epi16(static_cast<int16_t>((coeffs[0] + 32) >> 6));
  for (int i = 0; i < Count; i += N) storeWords<N>(coeffs + i, v);
}

// ---- residual add ----------------------------------------------------------------------------

// Adds N residuals to N samples; the residual values are cleared.
template <int N>
SENTRAVA_SIMD_INLINE void addRow(uint8_t* dst, int16_t* residual) {
  const __m128i sum = _mm_add_epi16(loadWords<N>(dst), loadWords<N>(residual));
  storeBytes<N>(dst, _mm_packus_epi16(sum, sum));
  storeWords<N>(residual, _mm_setzero_si128());
}

// One 4×4 block, a row per step (level 1) or two rows per step (level 2).
template <int N>
SENTRAVA_SIMD_INLINE void add4x4(uint8_t* dst, int16_t* residual) {
  if constexpr (N == 4) {
    for (int y = 0; y < 4; ++y) addRow<4>(dst + y * kStride, residual + 4 * y);
  } else {
    for (int y = 0; y < 4; y += 2, dst += 2 * kStride, residual += 8) {
      const __m128i samples = _mm_unpacklo_epi8(
          _mm_unpacklo_epi32(loadBytes<4>(dst), loadBytes<4>(dst + kStride)), _mm_setzero_si128());
      const __m128i sum = _mm_add_epi16(samples, load128(residual));
      const __m128i bytes = _mm_packus_epi16(sum, sum);
      storeBytes<4>(dst, bytes);
      storeBytes<4>(dst + kStride, _mm_srli_si128(bytes, 4));
      store128(residual, _mm_setzero_si128());
    }
  }
}

template <int N>
void add8x8(uint8_t* dst, int16_t* residual) {
  for (int y = 0; y < 8; ++y, dst += kStride, residual += 8) {
    for (int x = 0; x < 8; x += N) addRow<N>(dst + x, residual + x);
  }
}

// An 8×8 area from four 4×4 blocks in raster order: at level 2 each row of the area takes the
// rows of two blocks side by side.
template <int N>
SENTRAVA_SIMD_INLINE void addQuad(uint8_t* dst, int16_t* residual) {
  if constexpr (N == 4) {
    for (int k = 0; k < 4; ++k)
      add4x4<4>(dst + 4 * (k >> 1) * kStride + 4 * (k & 1), residual + 16 * k);
  } else {
    for (int y = 0; y < 8; ++y, dst += kStride) {
      int16_t* left = residual + 32 * (y >> 2) + 4 * (y & 3);
      int16_t* right = left + 16;
      const __m128i r = _mm_unpacklo_epi64(loadWords<4>(left), loadWords<4>(right));
      const __m128i sum = _mm_add_epi16(loadWords<8>(dst), r);
      storeBytes<8>(dst, _mm_packus_epi16(sum, sum));
      storeWords<4>(left, _mm_setzero_si128());
      storeWords<4>(right, _mm_setzero_si128());
    }
  }
}

// Sixteen 4×4 blocks in luma4x4BlkIdx order: four 8×8 quadrants in raster order, each of four
// blocks in raster order.
template <int N>
void add16x16(uint8_t* dst, int16_t* residual) {
  for (int q = 0; q < 4; ++q)
    addQuad<N>(dst + 8 * (q >> 1) * kStride + 8 * (q & 1), residual + 64 * q);
}

// ---- stores ----------------------------------------------------------------------------------

template <int W, int N>
SENTRAVA_SIMD_INLINE void copyRows(uint8_t* dst, const uint8_t* src, int32_t dstStride, int rows) {
  for (int y = 0; y < rows; ++y, dst += dstStride, src += kStride) {
    for (int x = 0; x < W; x += N) storeBytes<N>(dst + x, loadBytes<N>(src + x));
  }
}

}  // namespace

void h264_idct4_mmxext(int16_t* coeffs) { idct4(coeffs); }
void h264_idct4_sse2(int16_t* coeffs) { idct4(coeffs); }
void h264_idct4_dc_mmxext(int16_t* coeffs) { dcOnly<16, 4>(coeffs); }
void h264_idct4_dc_sse2(int16_t* coeffs) { dcOnly<16, 8>(coeffs); }
void h264_idct8_mmxext(int16_t* coeffs) { idct8MmxExt(coeffs); }
void h264_idct8_sse2(int16_t* coeffs) { idct8Sse2(coeffs); }
void h264_idct8_dc_mmxext(int16_t* coeffs) { dcOnly<64, 4>(coeffs); }
void h264_idct8_dc_sse2(int16_t* coeffs) { dcOnly<64, 8>(coeffs); }

void h264_add4x4_mmxext(uint8_t* dst, int16_t* residual) { add4x4<4>(dst, residual); }
void h264_add4x4_sse2(uint8_t* dst, int16_t* residual) { add4x4<8>(dst, residual); }
void h264_add8x8_mmxext(uint8_t* dst, int16_t* residual) { add8x8<4>(dst, residual); }
void h264_add8x8_sse2(uint8_t* dst, int16_t* residual) { add8x8<8>(dst, residual); }
void h264_add16x16_mmxext(uint8_t* dst, int16_t* residual) { add16x16<4>(dst, residual); }
void h264_add16x16_sse2(uint8_t* dst, int16_t* residual) { add16x16<8>(dst, residual); }
void h264_add_chroma8x8_mmxext(uint8_t* dst, int16_t* residual) { addQuad<4>(dst, residual); }
void h264_add_chroma8x8_sse2(uint8_t* dst, int16_t* residual) { addQuad<8>(dst, residual); }
void h264_add_chroma8x16_mmxext(uint8_t* dst, int16_t* residual) {
  addQuad<4>(dst, residual);
  addQuad<4>(dst + 8 * kStride, residual + 64);
}
void h264_add_chroma8x16_sse2(uint8_t* dst, int16_t* residual) {
  addQuad<8>(dst, residual);
  addQuad<8>(dst + 8 * kStride, residual + 64);
}

void h264_copy_luma16_mmxext(uint8_t* dst, const uint8_t* src, int32_t dstStride) {
  copyRows<16, 8>(dst, src, dstStride, 16);
}
void h264_copy_luma16_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride) {
  copyRows<16, 16>(dst, src, dstStride, 16);
}
void h264_copy_chroma8_mmxext(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                              const uint8_t* srcCr, int32_t dstStride) {
  copyRows<8, 8>(dstCb, srcCb, dstStride, 8);
  copyRows<8, 8>(dstCr, srcCr, dstStride, 8);
}
void h264_copy_chroma8_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                            const uint8_t* srcCr, int32_t dstStride) {
  copyRows<8, 8>(dstCb, srcCb, dstStride, 8);
  copyRows<8, 8>(dstCr, srcCr, dstStride, 8);
}
void h264_copy_chroma8x16_mmxext(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                                 const uint8_t* srcCr, int32_t dstStride) {
  copyRows<8, 8>(dstCb, srcCb, dstStride, 16);
  copyRows<8, 8>(dstCr, srcCr, dstStride, 16);
}
void h264_copy_chroma8x16_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                               const uint8_t* srcCr, int32_t dstStride) {
  copyRows<8, 8>(dstCb, srcCb, dstStride, 16);
  copyRows<8, 8>(dstCr, srcCr, dstStride, 16);
}
