// The deep-sample transforms, residual adds and macroblock stores (9- to 12-bit samples).
//
// Transforms in 32-bit lanes, four per register: the row pass combines whole columns of the
// column-ordered block, a 4×4 transpose (four of them for 8×8, through a local block) turns the
// columns into rows for the second pass. The adds saturate the 32-bit residual to 16 bits (which
// cannot change a result clipped to 0 .. 4095), add with signed saturation and clamp to the
// bit depth's maximum. The reducing stores add the rounding term with unsigned saturation, shift
// and pack with unsigned saturation.

#include <emmintrin.h>

#include <cstdint>

#include "SimdOps.h"
#include "h264dsp/H264Deep.h"

namespace {

using namespace h264dsp::simd;

constexpr int kRowSamples = 32;  // 16-bit working block rows: 64 bytes

SENTRAVA_SIMD_INLINE __m128i load4(const int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SENTRAVA_SIMD_INLINE void store4(int32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The 4-point pass of clause 8.5.12.2 on 32-bit lanes.
SENTRAVA_SIMD_INLINE void inverse4(__m128i d[4]) {
  const __m128i e0 = _mm_add_epi32(d[0], d[2]);
  const __m128i e1 = _mm_sub_epi32(d[0], d[2]);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(d[1], 1), d[3]);
  const __m128i e3 = _mm_add_epi32(d[1], _mm_srai_epi32(d[3], 1));
  d[0] = _mm_add_epi32(e0, e3);
  d[1] = _mm_add_epi32(e1, e2);
  d[2] = _mm_sub_epi32(e1, e2);
  d[3] = _mm_sub_epi32(e0, e3);
}

// The 8-point pass of clause 8.5.13.2 on 32-bit lanes.
SENTRAVA_SIMD_INLINE void inverse8(__m128i d[8]) {
  const __m128i a0 = _mm_add_epi32(d[0], d[4]);
  const __m128i a4 = _mm_sub_epi32(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]);
  const __m128i a6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
  const __m128i b0 = _mm_add_epi32(a0, a6);
  const __m128i b2 = _mm_add_epi32(a4, a2);
  const __m128i b4 = _mm_sub_epi32(a4, a2);
  const __m128i b6 = _mm_sub_epi32(a0, a6);
  const __m128i d1 = d[1], d3 = d[3], d5 = d[5], d7 = d[7];
  const __m128i a1 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(d5, d3), d7), _mm_srai_epi32(d7, 1));
  const __m128i a3 = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d1, d7), d3), _mm_srai_epi32(d3, 1));
  const __m128i a5 = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(d7, d1), d5), _mm_srai_epi32(d5, 1));
  const __m128i a7 = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d3, d5), d1), _mm_srai_epi32(d1, 1));
  const __m128i b1 = _mm_add_epi32(a1, _mm_srai_epi32(a7, 2));
  const __m128i b7 = _mm_sub_epi32(a7, _mm_srai_epi32(a1, 2));
  const __m128i b3 = _mm_add_epi32(a3, _mm_srai_epi32(a5, 2));
  const __m128i b5 = _mm_sub_epi32(_mm_srai_epi32(a3, 2), a5);
  d[0] = _mm_add_epi32(b0, b7);
  d[1] = _mm_add_epi32(b2, b5);
  d[2] = _mm_add_epi32(b4, b3);
  d[3] = _mm_add_epi32(b6, b1);
  d[4] = _mm_sub_epi32(b6, b1);
  d[5] = _mm_sub_epi32(b4, b3);
  d[6] = _mm_sub_epi32(b2, b5);
  d[7] = _mm_sub_epi32(b0, b7);
}

SENTRAVA_SIMD_INLINE void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

// d00 + 32, wrapping like the 32-bit lanes.
SENTRAVA_SIMD_INLINE void roundDc(int32_t* coeffs) {
  coeffs[0] = static_cast<int32_t>(static_cast<uint32_t>(coeffs[0]) + 32u);
}

void idct4(int32_t* coeffs) {
  roundDc(coeffs);
  __m128i d[4];
  for (int j = 0; j < 4; ++j) d[j] = load4(coeffs + 4 * j);
  inverse4(d);
  transpose4(d[0], d[1], d[2], d[3]);
  inverse4(d);
  for (int i = 0; i < 4; ++i) store4(coeffs + 4 * i, _mm_srai_epi32(d[i], 6));
}

// Rows 4·half .. 4·half + 3 first, transposed 4×4 block by block into a local block in row
// order; then the columns 4·half .. 4·half + 3.
void idct8(int32_t* coeffs) {
  roundDc(coeffs);
  alignas(16) int32_t rows[64];
  for (int half = 0; half < 2; ++half) {
    __m128i d[8];
    for (int j = 0; j < 8; ++j) d[j] = load4(coeffs + 8 * j + 4 * half);
    inverse8(d);
    for (int block = 0; block < 2; ++block) {
      __m128i* q = d + 4 * block;
      transpose4(q[0], q[1], q[2], q[3]);
      for (int i = 0; i < 4; ++i) store4(rows + 8 * (4 * half + i) + 4 * block, q[i]);
    }
  }
  for (int half = 0; half < 2; ++half) {
    __m128i d[8];
    for (int i = 0; i < 8; ++i) d[i] = load4(rows + 8 * i + 4 * half);
    inverse8(d);
    for (int i = 0; i < 8; ++i) store4(coeffs + 8 * i + 4 * half, _mm_srai_epi32(d[i], 6));
  }
}

template <int Count>
void dcOnly(int32_t* coeffs) {
  roundDc(coeffs);
  const __m128i v = _mm_set1_epi32(coeffs[0] >> 6);
  for (int i = 0; i < Count; i += 4) store4(coeffs + i, v);
}

// ---- adds ------------------------------------------------------------------------------------

// N = 4 or 8 samples of one row plus their residuals, clamped to 0 .. Max; the residuals cleared.
template <int N, int Max>
SENTRAVA_SIMD_INLINE void addRow(uint16_t* dst, int32_t* residual) {
  const __m128i r = N == 8 ? _mm_packs_epi32(load4(residual), load4(residual + 4))
                           : _mm_packs_epi32(load4(residual), _mm_setzero_si128());
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const __m128i sum = _mm_adds_epi16(loadBytes<2 * N>(d), r);
  const __m128i clamped =
      _mm_min_epi16(_mm_max_epi16(sum, _mm_setzero_si128()), _mm_set1_epi16(Max));
  storeBytes<2 * N>(d, clamped);
  store4(residual, _mm_setzero_si128());
  if constexpr (N == 8) store4(residual + 4, _mm_setzero_si128());
}

template <int Max>
SENTRAVA_SIMD_INLINE void add4x4(uint16_t* dst, int32_t* residual) {
  for (int y = 0; y < 4; ++y) addRow<4, Max>(dst + y * kRowSamples, residual + 4 * y);
}

template <int Max>
void add8x8(uint16_t* dst, int32_t* residual) {
  for (int y = 0; y < 8; ++y) addRow<8, Max>(dst + y * kRowSamples, residual + 8 * y);
}

// Four 4×4 blocks in raster order over an 8×8 area.
template <int Max>
SENTRAVA_SIMD_INLINE void addQuad(uint16_t* dst, int32_t* residual) {
  for (int k = 0; k < 4; ++k)
    add4x4<Max>(dst + 4 * (k >> 1) * kRowSamples + 4 * (k & 1), residual + 16 * k);
}

template <int Max>
void add16x16(uint16_t* dst, int32_t* residual) {
  for (int q = 0; q < 4; ++q)
    addQuad<Max>(dst + 8 * (q >> 1) * kRowSamples + 8 * (q & 1), residual + 64 * q);
}

template <int Max>
void addChroma8x16(uint16_t* dst, int32_t* residual) {
  addQuad<Max>(dst, residual);
  addQuad<Max>(dst + 8 * kRowSamples, residual + 64);
}

// ---- stores ----------------------------------------------------------------------------------

// Rows of W samples (W = 8 or 16), N samples per move (4 or 8).
template <int W, int N>
SENTRAVA_SIMD_INLINE void store16(uint16_t* dst, const uint16_t* src, int32_t dstStride, int rows) {
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  for (int y = 0; y < rows; ++y, d += dstStride, s += 2 * kRowSamples)
    for (int x = 0; x < 2 * W; x += 2 * N) storeBytes<2 * N>(d + x, loadBytes<2 * N>(s + x));
}

template <int W, int N, int Shift>
SENTRAVA_SIMD_INLINE void store8(uint8_t* dst, const uint16_t* src, int32_t dstStride, int rows) {
  const __m128i rounding = _mm_set1_epi16(1 << (Shift - 1));
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  for (int y = 0; y < rows; ++y, dst += dstStride, s += 2 * kRowSamples) {
    for (int x = 0; x < W; x += N) {
      const __m128i v =
          _mm_srli_epi16(_mm_adds_epu16(loadBytes<2 * N>(s + 2 * x), rounding), Shift);
      storeBytes<N>(dst + x, _mm_packus_epi16(v, v));
    }
  }
}

}  // namespace

// clang-format off
#define H264_DEEP_ADD_DEF(depth, max, level)                                                     \
  void h264_add16_4x4_b##depth##_##level(uint16_t* d, int32_t* r) { add4x4<max>(d, r); }        \
  void h264_add16_8x8_b##depth##_##level(uint16_t* d, int32_t* r) { add8x8<max>(d, r); }        \
  void h264_add16_16x16_b##depth##_##level(uint16_t* d, int32_t* r) { add16x16<max>(d, r); }    \
  void h264_add16_chroma8x8_b##depth##_##level(uint16_t* d, int32_t* r) { addQuad<max>(d, r); } \
  void h264_add16_chroma8x16_b##depth##_##level(uint16_t* d, int32_t* r) {                      \
    addChroma8x16<max>(d, r);                                                                   \
  }
#define H264_DEEP_LEVEL_DEF(level)                                                               \
  void h264_idct4_i32_##level(int32_t* c) { idct4(c); }                                         \
  void h264_idct4_dc_i32_##level(int32_t* c) { dcOnly<16>(c); }                                 \
  void h264_idct8_i32_##level(int32_t* c) { idct8(c); }                                         \
  void h264_idct8_dc_i32_##level(int32_t* c) { dcOnly<64>(c); }                                 \
  H264_DEEP_ADD_DEF(9, 511, level) H264_DEEP_ADD_DEF(10, 1023, level)                           \
  H264_DEEP_ADD_DEF(11, 2047, level) H264_DEEP_ADD_DEF(12, 4095, level)

#define H264_STORE8_DEF(s, level, n)                                                             \
  void h264_store8_luma16x16_s##s##_##level(uint8_t* d, const uint16_t* src, int32_t st) {      \
    store8<16, n, s>(d, src, st, 16);                                                           \
  }                                                                                             \
  void h264_store8_chroma8x8_s##s##_##level(uint8_t* dCb, uint8_t* dCr, const uint16_t* sCb,    \
                                            const uint16_t* sCr, int32_t st) {                  \
    store8<8, n, s>(dCb, sCb, st, 8);                                                           \
    store8<8, n, s>(dCr, sCr, st, 8);                                                           \
  }                                                                                             \
  void h264_store8_chroma8x16_s##s##_##level(uint8_t* dCb, uint8_t* dCr, const uint16_t* sCb,   \
                                             const uint16_t* sCr, int32_t st) {                 \
    store8<8, n, s>(dCb, sCb, st, 16);                                                          \
    store8<8, n, s>(dCr, sCr, st, 16);                                                          \
  }
#define H264_STORE_LEVEL_DEF(level, n)                                                           \
  void h264_store16_luma16x16_##level(uint16_t* d, const uint16_t* s, int32_t st) {             \
    store16<16, n>(d, s, st, 16);                                                               \
  }                                                                                             \
  void h264_store16_chroma8x8_##level(uint16_t* dCb, uint16_t* dCr, const uint16_t* sCb,        \
                                      const uint16_t* sCr, int32_t st) {                        \
    store16<8, n>(dCb, sCb, st, 8);                                                             \
    store16<8, n>(dCr, sCr, st, 8);                                                             \
  }                                                                                             \
  void h264_store16_chroma8x16_##level(uint16_t* dCb, uint16_t* dCr, const uint16_t* sCb,       \
                                       const uint16_t* sCr, int32_t st) {                       \
    store16<8, n>(dCb, sCb, st, 16);                                                            \
    store16<8, n>(dCr, sCr, st, 16);                                                            \
  }                                                                                             \
  H264_STORE8_DEF(1, level, n) H264_STORE8_DEF(2, level, n)                                     \
  H264_STORE8_DEF(3, level, n) H264_STORE8_DEF(4, level, n)
// clang-format on

// The level 1 transforms and adds run the level 2 code: the 8×8 transform of 32-bit
// coefficients is a real transform at both levels.
H264_DEEP_LEVEL_DEF(mmxext)
H264_DEEP_LEVEL_DEF(sse2)
H264_STORE_LEVEL_DEF(mmx, 4)
H264_STORE_LEVEL_DEF(sse2, 8)
