// Kernels for samples deeper than 8 bits (9 to 12): inverse transforms on 32-bit coefficients,
// residual adds into 16-bit working blocks, macroblock stores of 16-bit working blocks and luma
// interpolation on 16-bit samples. No table of the decoder selects them; a decoder path for
// deep samples would call them directly.
//
// Working blocks hold unsigned 16-bit samples with rows 64 bytes (32 samples) apart. Level 1
// members (_mmxext, _mmx) and level 2 members (_sse2) give the same results; every member uses
// only SSE2 registers (x86-64 always has them), so none leaves MMX state behind.
#pragma once

#include <cstdint>

// ---- transforms and residual adds -------------------------------------------------------------
// Coefficients: 16 or 64 signed 32-bit values in column order (row i, column j at n·j + i),
// replaced in place by the residual in row order. 32 is added to d00, the passes of clauses
// 8.5.12.2 / 8.5.13.2 run in 32-bit lanes and every value is shifted right by 6: exact whenever
// the intermediate values fit 32 bits. The DC-only forms store (d00 + 32) >> 6 everywhere.
//
// Adds: dst = Clip3(0, max, dst + r) for 32-bit residuals r in row order (4x4 blocks of 16 values
// in the orders of the 8-bit adds: 16x16 in luma4x4BlkIdx order, chroma 8x8 and 8x16 in raster
// order of their 4x4 blocks); every residual read is cleared. _b9 .. _b12: max 511 .. 4095.
// clang-format off
#define H264_DEEP_ADD_DECL(depth, level)                                                        \
  void h264_add16_4x4_b##depth##_##level(uint16_t* dst, int32_t* residual);                    \
  void h264_add16_8x8_b##depth##_##level(uint16_t* dst, int32_t* residual);                    \
  void h264_add16_16x16_b##depth##_##level(uint16_t* dst, int32_t* residual);                  \
  void h264_add16_chroma8x8_b##depth##_##level(uint16_t* dst, int32_t* residual);              \
  void h264_add16_chroma8x16_b##depth##_##level(uint16_t* dst, int32_t* residual);
#define H264_DEEP_TRANSFORM_DECL(level)                                                         \
  void h264_idct4_i32_##level(int32_t* coeffs);                                                 \
  void h264_idct4_dc_i32_##level(int32_t* coeffs);                                              \
  void h264_idct8_i32_##level(int32_t* coeffs);                                                 \
  void h264_idct8_dc_i32_##level(int32_t* coeffs);                                              \
  H264_DEEP_ADD_DECL(9, level) H264_DEEP_ADD_DECL(10, level)                                    \
  H264_DEEP_ADD_DECL(11, level) H264_DEEP_ADD_DECL(12, level)
// clang-format on
H264_DEEP_TRANSFORM_DECL(mmxext)
H264_DEEP_TRANSFORM_DECL(sse2)
#undef H264_DEEP_TRANSFORM_DECL
#undef H264_DEEP_ADD_DECL

// ---- macroblock stores --------------------------------------------------------------------------
// From a 16-bit working block into the picture (rows dstStride bytes apart): store16 copies the
// samples unchanged; store8 with shift s writes min(255, min(65535, x + 2^(s-1)) >> s) as bytes.
// Luma 16x16; chroma 8x8 (4:2:0) or 8x16 (4:2:2), the Cb plane, then the Cr plane.
// clang-format off
#define H264_STORE16_DECL(level)                                                                 \
  void h264_store16_luma16x16_##level(uint16_t* dst, const uint16_t* src, int32_t dstStride);   \
  void h264_store16_chroma8x8_##level(uint16_t* dstCb, uint16_t* dstCr, const uint16_t* srcCb,  \
                                      const uint16_t* srcCr, int32_t dstStride);                \
  void h264_store16_chroma8x16_##level(uint16_t* dstCb, uint16_t* dstCr, const uint16_t* srcCb, \
                                       const uint16_t* srcCr, int32_t dstStride);
#define H264_STORE8_DECL(s, level)                                                               \
  void h264_store8_luma16x16_s##s##_##level(uint8_t* dst, const uint16_t* src, int32_t dstStride);\
  void h264_store8_chroma8x8_s##s##_##level(uint8_t* dstCb, uint8_t* dstCr,                     \
                                            const uint16_t* srcCb, const uint16_t* srcCr,       \
                                            int32_t dstStride);                                 \
  void h264_store8_chroma8x16_s##s##_##level(uint8_t* dstCb, uint8_t* dstCr,                    \
                                             const uint16_t* srcCb, const uint16_t* srcCr,      \
                                             int32_t dstStride);
#define H264_STORE_LEVEL_DECL(level)                                                             \
  H264_STORE16_DECL(level) H264_STORE8_DECL(1, level) H264_STORE8_DECL(2, level)                \
  H264_STORE8_DECL(3, level) H264_STORE8_DECL(4, level)
// clang-format on
H264_STORE_LEVEL_DECL(mmx)
H264_STORE_LEVEL_DECL(sse2)
#undef H264_STORE_LEVEL_DECL
#undef H264_STORE8_DECL
#undef H264_STORE16_DECL

// ---- luma interpolation on 16-bit samples ---------------------------------------------------------
// The kernels of H264LumaMc.h for samples in 16-bit words (SSE2): destinations with rows 64
// bytes (32 samples) apart, source strides in bytes, results clamped to 0 .. max, where maxVec
// points at eight 16-bit copies of max (below 32768), 16-byte aligned. The sums are formed in
// 32-bit lanes. The centre kernels' intermediate rows hold 32-bit vertical sums, 24 per row
// (96 bytes apart), entry k belonging to source column k - 2; entries 0 .. width + 4 are
// written. Heights as for the 8-bit SIMD kernels.
// clang-format off
#define H264_LUMA16_DECL(mode, width)                                                            \
  void h264_luma16_##mode##_copy##width##_sse2(uint16_t* dst, const uint16_t* src,              \
                                               int32_t srcStride, int32_t rows);                \
  void h264_luma16_##mode##_h##width##_sse2(uint16_t* dst, const uint16_t* src,                 \
                                            int32_t srcStride, int32_t rows,                    \
                                            const int16_t* maxVec);                             \
  void h264_luma16_##mode##_v##width##_sse2(uint16_t* dst, const uint16_t* src,                 \
                                            int32_t srcStride, int32_t rows,                    \
                                            const int16_t* maxVec);                             \
  void h264_luma16_##mode##_hblend##width##_sse2(uint16_t* dst, const uint16_t* src,            \
                                                 const uint16_t* blend, int32_t srcStride,      \
                                                 int32_t blendStride, int32_t rows,             \
                                                 const int16_t* maxVec);                        \
  void h264_luma16_##mode##_vblend##width##_sse2(uint16_t* dst, const uint16_t* src,            \
                                                 const uint16_t* blend, int32_t srcStride,      \
                                                 int32_t blendStride, int32_t rows,             \
                                                 const int16_t* maxVec);                        \
  void h264_luma16_##mode##_hv##width##_sse2(uint16_t* dst, int32_t* intermediates,             \
                                             const uint16_t* src, int32_t srcStride,            \
                                             int32_t rows, const int16_t* maxVec);              \
  void h264_luma16_##mode##_hvblend##width##_sse2(uint16_t* dst, const uint16_t* jBlock,        \
                                                  const int32_t* intermediates, int32_t rows,   \
                                                  const int16_t* maxVec);
// clang-format on
H264_LUMA16_DECL(put, 16)
H264_LUMA16_DECL(put, 8)
H264_LUMA16_DECL(put, 4)
H264_LUMA16_DECL(avg, 16)
H264_LUMA16_DECL(avg, 8)
H264_LUMA16_DECL(avg, 4)
#undef H264_LUMA16_DECL

inline constexpr int kH264Intermediate32RowEntries = 24;

// ---- weighted prediction on 16-bit samples --------------------------------------------------------
// The formulas of H264Weight.h on blocks of 16-bit samples (rows 64 bytes apart), `width` samples
// per row in strips of 4 (rounded up, at least one), each result saturated to 16 bits and
// clamped to 0 .. ceiling, where `ceiling` points at eight 16-bit copies of (1 << depth) - 1,
// 16-byte aligned. (The 8-bit kernels of width 16 hold the names h264_weight16_*.)
void h264_weight_u16_sse2(uint16_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows,
                          int32_t width, const int16_t* ceiling);
void h264_biweight_u16_sse2(uint16_t* block0, const uint16_t* block1, int32_t logWD, int32_t w0,
                            int32_t w1, int32_t oSum, int32_t rows, int32_t width,
                            const int16_t* ceiling);

// ---- chroma interpolation on 9- and 10-bit samples ---------------------------------------------------
// The record forms of H264ChromaMc.h on 16-bit samples (SSE2): destinations with rows 64 bytes
// (32 samples) apart, source strides in bytes, a copy when A is the full weight, otherwise the
// four-tap formula in 32 bits, saturated to 16 bits and clamped to 511 or 1023. The 4:2:0 sets
// take h264_chroma_weights_420 ((sum + 32) >> 6), the 4:2:2 sets h264_chroma_weights_422
// ((sum + 16) >> 5).
struct ChromaWeights;
// clang-format off
#define H264_CHROMA16_DECL(prefix)                                                               \
  void prefix##_put8_sse2(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t,      \
                          int32_t, const ChromaWeights*);                                       \
  void prefix##_put4_sse2(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t,      \
                          int32_t, const ChromaWeights*);                                       \
  void prefix##_put2_sse2(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t,      \
                          int32_t, const ChromaWeights*);                                       \
  void prefix##_avg8_sse2(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t,      \
                          int32_t, const ChromaWeights*);                                       \
  void prefix##_avg4_sse2(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t,      \
                          int32_t, const ChromaWeights*);                                       \
  void prefix##_avg2_sse2(uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int32_t,      \
                          int32_t, const ChromaWeights*);
// clang-format on
H264_CHROMA16_DECL(h264_chroma_9bit)
H264_CHROMA16_DECL(h264_chroma422_9bit)
H264_CHROMA16_DECL(h264_chroma_10bit)
H264_CHROMA16_DECL(h264_chroma422_10bit)
#undef H264_CHROMA16_DECL
