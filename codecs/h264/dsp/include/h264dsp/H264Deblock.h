// Deblocking edge filters, plain level (ITU-T H.264 clause 8.7.2), the byte transposes they use
// for vertical edges, and the standard's threshold tables.
//
// Per-edge functions: (pix, stride, alpha, beta, tc0). pix is the first q0 sample, right of a
// vertical edge or below a horizontal one; stride is the plane stride; alpha and beta are α′ and
// β′ of Table 8-16 (1 .. 255 whenever a control byte enables a line). tc0 holds one signed control
// byte per line: 16 for full-height and horizontal edges, 8 for half-height ones; chroma functions
// read every second byte (bytes 0, 2, 4, ...). A negative byte leaves its line untouched; the
// normal filters take a non-negative byte as tC0 (Table 8-17, 0 .. 25), the strong filters use
// it only to enable the line.
//
// Full height is 16 luma or 8 chroma rows, half height 8 luma or 4 chroma rows; a horizontal edge
// spans 16 luma or 8 chroma columns. Vertical edges are filtered through a transposed block.
#pragma once

#include <array>
#include <cstdint>

// Slot order in deblock_luma / deblock_chroma: vertical normal, vertical strong, horizontal
// normal, horizontal strong, vertical half-height normal, vertical half-height strong.
void h264_deblock_luma_v_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0);
void h264_deblock_luma_v_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0);
void h264_deblock_luma_h_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0);
void h264_deblock_luma_h_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0);
void h264_deblock_luma_v8_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0);
void h264_deblock_luma_v8_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0);
void h264_deblock_chroma_v_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0);
void h264_deblock_chroma_v_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0);
void h264_deblock_chroma_h_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0);
void h264_deblock_chroma_h_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0);
void h264_deblock_chroma_v4_normal_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);
void h264_deblock_chroma_v4_strong_c(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);

// Byte transposes (destination, source, destination stride, source stride): element j of
// destination row i is element i of source row j. 4x4; 4 rows of 8 into 8 rows of 4; 8x8.
void h264_transpose_4x4_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_4x8_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_8x8_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);

// Table 8-16: α′ by indexA and β′ by indexB (0 .. 51).
extern const std::array<int32_t, 52> h264_deblock_alpha;
extern const std::array<int32_t, 52> h264_deblock_beta;
// Table 8-17: tC0 by indexA for bS 1, 2, 3, in rows of four (the fourth 0).
extern const std::array<std::array<int32_t, 4>, 52> h264_deblock_tc0;
