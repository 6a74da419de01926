// Inverse transforms, residual adds and macroblock stores of the SIMD levels.
//
// The transforms run in 16-bit lanes (wrapping), which equals the plain 32-bit computation for
// every block whose intermediate values stay within 16 bits. Level 2 transforms an 8×8 block
// with eight 8-lane rows and one 8×8 transpose; level 1 works on 4-lane halves (the low 64 bits
// of a register) with 4×4 transposes and keeps the first pass in a local block. The adds widen
// the samples to 16 bits, add, pack with unsigned saturation and clear the residual they read.

#include <emmintrin.h>

#include "SimdOps.h"
#include "TransformPasses.h"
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

// The coefficients are in column order: the 4 (or 8) values of column j are consecutive, one
// per row, so the row pass combines whole vectors; the column pass follows a transpose, and its
// vectors are the output rows.
void idct8Sse2(int16_t* coeffs) {
  __m128i d[8];
  for (int j = 0; j < 8; ++j) d[j] = load128(coeffs + 8 * j);
  d[0] = roundedDc(d[0]);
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

void h264_idct4_mmxext(int16_t* coeffs) { inverse4x4(coeffs); }
void h264_idct4_sse2(int16_t* coeffs) { inverse4x4(coeffs); }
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
