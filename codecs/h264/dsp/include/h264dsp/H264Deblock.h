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

// The vertical and horizontal chroma edges (normal and strong) of Cb and Cr at once: each
// plane's result is that of the one-plane function above on it, with the same stride and
// parameters. Slot order in deblock_chroma_pair: vertical normal, vertical strong, horizontal
// normal, horizontal strong; levels 1, 2 and 4 (AVX2) below.
// clang-format off
#define H264_DEBLOCK_PAIR_DECL(level)                                                           \
  void h264_deblock_chroma_pair_v_normal_##level(uint8_t*, uint8_t*, int32_t, int32_t, int32_t,  \
                                                 const int8_t*);                                 \
  void h264_deblock_chroma_pair_v_strong_##level(uint8_t*, uint8_t*, int32_t, int32_t, int32_t,  \
                                                 const int8_t*);                                 \
  void h264_deblock_chroma_pair_h_normal_##level(uint8_t*, uint8_t*, int32_t, int32_t, int32_t,  \
                                                 const int8_t*);                                 \
  void h264_deblock_chroma_pair_h_strong_##level(uint8_t*, uint8_t*, int32_t, int32_t, int32_t,  \
                                                 const int8_t*);
// clang-format on
H264_DEBLOCK_PAIR_DECL(c)
H264_DEBLOCK_PAIR_DECL(mmxext)
H264_DEBLOCK_PAIR_DECL(sse2)
H264_DEBLOCK_PAIR_DECL(avx2)
#undef H264_DEBLOCK_PAIR_DECL

// Byte transposes (destination, source, destination stride, source stride): element j of
// destination row i is element i of source row j. 4x4; 4 rows of 8 into 8 rows of 4; 8x8.
void h264_transpose_4x4_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_4x8_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_8x8_c(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);

// ---- SIMD levels -------------------------------------------------------------------------------
// The per-edge functions of levels 1 (_mmxext) and 2 (_sse2): the arguments and results of the
// plain ones. The horizontal edges run an edge filter on the picture, the vertical ones on a
// transposed block of 16-byte rows. h264_deblock_luma_h_normal_sse2 wants pix and stride at
// 16-byte boundaries (the decoder's pictures at level 2); no other member needs alignment.
// clang-format off
#define H264_DEBLOCK_LEVEL_DECL(level)                                                          \
  void h264_deblock_luma_v_normal_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);   \
  void h264_deblock_luma_v_strong_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);   \
  void h264_deblock_luma_h_normal_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);   \
  void h264_deblock_luma_h_strong_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);   \
  void h264_deblock_luma_v8_normal_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);  \
  void h264_deblock_luma_v8_strong_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);  \
  void h264_deblock_chroma_v_normal_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*); \
  void h264_deblock_chroma_v_strong_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*); \
  void h264_deblock_chroma_h_normal_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*); \
  void h264_deblock_chroma_h_strong_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*); \
  void h264_deblock_chroma_v4_normal_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);\
  void h264_deblock_chroma_v4_strong_##level(uint8_t*, int32_t, int32_t, int32_t, const int8_t*);
// clang-format on
H264_DEBLOCK_LEVEL_DECL(mmxext)
H264_DEBLOCK_LEVEL_DECL(sse2)
#undef H264_DEBLOCK_LEVEL_DECL

// Level 4 (AVX2): the 16-line luma edges (the half-height ones keep level 2's members).
void h264_deblock_luma_v_normal_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);
void h264_deblock_luma_v_strong_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);
void h264_deblock_luma_h_normal_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);
void h264_deblock_luma_h_strong_avx2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);

// Edge filters of one horizontal edge (pix at q0 of the first line, stride the row distance,
// one signed control byte per line, chroma ones compacted to a byte per line): `len` lines in
// passes of 4, at least one pass, or a fixed count of 4, 8 or 16 lines.
void h264_luma_normal_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0, int32_t len);
void h264_luma_normal_edge8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                 const int8_t* tc0);
void h264_luma_normal_edge16_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0);
void h264_luma_strong_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                  const int8_t* tc0, int32_t len);
void h264_luma_strong_edge_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                const int8_t* tc0, int32_t len);
void h264_chroma_normal_edge4_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);
void h264_chroma_normal_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0, int32_t len);
void h264_chroma_normal_edge4_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0);
void h264_chroma_normal_edge8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0);
void h264_chroma_strong_edge4_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                     const int8_t* tc0);
void h264_chroma_strong_edge_mmxext(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                    const int8_t* tc0, int32_t len);
void h264_chroma_strong_edge4_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0);
void h264_chroma_strong_edge8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                                   const int8_t* tc0);

// The transposes of the SIMD levels, with the arguments and results of the plain ones.
void h264_transpose_4x4_mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_4x8_mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_8x8_mmx(uint8_t* dst, const uint8_t* src, int32_t dstStride, int32_t srcStride);
void h264_transpose_4x4_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             int32_t srcStride);
void h264_transpose_4x8_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             int32_t srcStride);
void h264_transpose_8x8_sse2(uint8_t* dst, const uint8_t* src, int32_t dstStride,
                             int32_t srcStride);

// Table 8-16: α′ by indexA and β′ by indexB (0 .. 51).
extern const std::array<int32_t, 52> h264_deblock_alpha;
extern const std::array<int32_t, 52> h264_deblock_beta;
// Table 8-17: tC0 by indexA for bS 1, 2, 3, in rows of four (the fourth 0).
extern const std::array<std::array<int32_t, 4>, 52> h264_deblock_tc0;
