// Inverse transforms, residual add and copy-out kernels, plain level (ITU-T H.264 clauses
// 8.5.12.2, 8.5.13.2 and 8.5.14).
//
// A coefficient block holds 16 (4x4) or 64 (8x8) signed 16-bit values stored transposed: the
// coefficient of row i and column j at index 4·j + i (8·j + i). The inverse transforms replace it
// in place by the residual in row-major order (row i, column j at 4·i + j). The full transforms
// compute in 32 bits and store the low 16 bits of each result.
#pragma once

#include <cstdint>

void h264_idct4_c(int16_t* coeffs);
void h264_idct4_dc_c(int16_t* coeffs);  // every value becomes (d00 + 32) >> 6
void h264_idct8_c(int16_t* coeffs);
void h264_idct8_dc_c(int16_t* coeffs);  // every value becomes (d00 + 32) >> 6

// Residual add into the work area (rows 64 bytes apart) with Clip1; every residual value read is
// cleared afterwards, so coefficient buffers are zero between macroblocks.
void h264_add4x4_c(uint8_t* dst, int16_t* residual);
void h264_add8x8_c(uint8_t* dst, int16_t* residual);  // one 8x8 residual in row order
// Sixteen 4x4 residual blocks (32 bytes each) in luma4x4BlkIdx order: block n covers
// x = 8·((n >> 2) & 1) + 4·(n & 1), y = 8·(n >> 3) + 4·((n >> 1) & 1).
void h264_add16x16_c(uint8_t* dst, int16_t* residual);
// Four 4x4 residual blocks in raster order: block k covers x = 4·(k & 1), y = 4·(k >> 1).
void h264_add_chroma8x8_c(uint8_t* dst, int16_t* residual);

// Copies rows × width bytes row by row in 32-bit words.
void h264_copy_rows_c(uint8_t* dst, int32_t rows, int32_t width, int32_t srcStride,
                      const uint8_t* src, int32_t dstStride);
// The finished macroblock from the work area (stride 64) into the picture.
void h264_copy_luma16_c(uint8_t* dst, const uint8_t* src, int32_t dstStride);
void h264_copy_chroma8_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                         int32_t dstStride);

// ---- SIMD levels -------------------------------------------------------------------------------
// The same arguments and results: _mmxext (level 1, 4-lane halves) and _sse2 (level 2). The
// transforms compute in 16-bit lanes, which equals the plain forms for every block whose
// intermediate values stay within 16 bits.
// clang-format off
#define H264_TRANSFORM_LEVEL_DECL(level)                                                        \
  void h264_idct4_##level(int16_t* coeffs);                                                     \
  void h264_idct4_dc_##level(int16_t* coeffs);                                                  \
  void h264_idct8_##level(int16_t* coeffs);                                                     \
  void h264_idct8_dc_##level(int16_t* coeffs);                                                  \
  void h264_add4x4_##level(uint8_t* dst, int16_t* residual);                                    \
  void h264_add8x8_##level(uint8_t* dst, int16_t* residual);                                    \
  void h264_add16x16_##level(uint8_t* dst, int16_t* residual);                                  \
  void h264_add_chroma8x8_##level(uint8_t* dst, int16_t* residual);                             \
  /* 4:2:2 chroma: eight 4×4 blocks, the upper 8×8 area's four then the lower one's */          \
  void h264_add_chroma8x16_##level(uint8_t* dst, int16_t* residual);                            \
  void h264_copy_luma16_##level(uint8_t* dst, const uint8_t* src, int32_t dstStride);           \
  void h264_copy_chroma8_##level(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,          \
                                 const uint8_t* srcCr, int32_t dstStride);                      \
  /* 4:2:2 chroma: 16 rows of 8 bytes per plane */                                              \
  void h264_copy_chroma8x16_##level(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,       \
                                    const uint8_t* srcCr, int32_t dstStride);
// clang-format on
H264_TRANSFORM_LEVEL_DECL(mmxext)
H264_TRANSFORM_LEVEL_DECL(sse2)
#undef H264_TRANSFORM_LEVEL_DECL

// Level 4 (AVX2): the 4x4 add of one block and the stores keep SSE2's members.
void h264_idct4_avx2(int16_t* coeffs);
void h264_idct4_dc_avx2(int16_t* coeffs);
void h264_idct8_avx2(int16_t* coeffs);
void h264_idct8_dc_avx2(int16_t* coeffs);
void h264_add8x8_avx2(uint8_t* dst, int16_t* residual);
void h264_add16x16_avx2(uint8_t* dst, int16_t* residual);
void h264_add_chroma8x8_avx2(uint8_t* dst, int16_t* residual);
