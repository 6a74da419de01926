// Weighted sample prediction, plain level (ITU-T H.264 clause 8.4.2.3.2), for finished
// prediction blocks with rows 64 bytes apart. The same kernels serve luma and chroma and
// explicit and implicit weighting. rows <= 0 processes nothing.
#pragma once

#include <cstdint>

// Single list, in place: each sample p becomes Clip1((o·2^logWD + 2^(logWD-1) + w·p) >> logWD)
// (no rounding term for logWD 0).
void h264_weight16_c(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows);
void h264_weight8_c(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows);
void h264_weight4_c(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows);

// Two lists, into block0: Clip1((((oSum + 1) | 1)·2^logWD + w0·p0 + w1·p1) >> (logWD + 1)),
// oSum being o0 + o1; block1 is left unchanged.
void h264_biweight16_c(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0,
                       int32_t w1, int32_t oSum, int32_t rows);
void h264_biweight8_c(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0, int32_t w1,
                      int32_t oSum, int32_t rows);
void h264_biweight4_c(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0, int32_t w1,
                      int32_t oSum, int32_t rows);

// The SIMD levels, with the same arguments and results: _mmxext (level 1, 4 samples per
// group) and _sse2 (level 2, 8 samples per group).
// clang-format off
#define H264_WEIGHT_DECL(width, level)                                                          \
  void h264_weight##width##_##level(uint8_t* block, int32_t logWD, int32_t w, int32_t o,        \
                                    int32_t rows);                                             \
  void h264_biweight##width##_##level(uint8_t* block0, const uint8_t* block1, int32_t logWD,    \
                                      int32_t w0, int32_t w1, int32_t oSum, int32_t rows);
// clang-format on
H264_WEIGHT_DECL(16, mmxext)
H264_WEIGHT_DECL(8, mmxext)
H264_WEIGHT_DECL(4, mmxext)
H264_WEIGHT_DECL(16, sse2)
H264_WEIGHT_DECL(8, sse2)
H264_WEIGHT_DECL(4, sse2)
// Level 4 (AVX2, a 16-wide row or two 8-wide rows a register; even heights, as every partition
// and its chroma have): widths 16 and 8. 4-wide blocks take the SSE2 kernels.
H264_WEIGHT_DECL(16, avx2)
H264_WEIGHT_DECL(8, avx2)
#undef H264_WEIGHT_DECL
