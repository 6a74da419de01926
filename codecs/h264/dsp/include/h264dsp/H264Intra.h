// Intra prediction kernels (ITU-T H.264 clause 8.3, 8-bit samples): the plain level, and SSSE3
// members of every 8x8, 16x16 and 4:2:0 chroma mode.
//
// Each kernel predicts in place inside the macroblock work area (rows 64 bytes apart): it reads
// the neighbours p[x, -1], p[-1, y] and p[-1, -1] that stand around the block and writes the
// prediction over the block. A kernel reads only the neighbours its case has: the DC forms for
// missing neighbours and the flags of the 8x8 kernels take care of that. For 4x4 blocks in the
// diagonal-down-left and vertical-left modes without an upper-right neighbour, the caller has
// replaced p[4..7, -1] by copies of p[3, -1].
#pragma once

#include <cstdint>

// 4x4, slots 0..11 of intra4x4 (Table 8-2 order, then DC left only, top only, neither).
void h264_intra4x4_vertical_c(uint8_t* block);
void h264_intra4x4_horizontal_c(uint8_t* block);
void h264_intra4x4_dc_c(uint8_t* block);
void h264_intra4x4_diag_down_left_c(uint8_t* block);
void h264_intra4x4_diag_down_right_c(uint8_t* block);
void h264_intra4x4_vertical_right_c(uint8_t* block);
void h264_intra4x4_horizontal_down_c(uint8_t* block);
void h264_intra4x4_vertical_left_c(uint8_t* block);
void h264_intra4x4_horizontal_up_c(uint8_t* block);
void h264_intra4x4_dc_left_c(uint8_t* block);
void h264_intra4x4_dc_top_c(uint8_t* block);
void h264_intra4x4_dc_128_c(uint8_t* block);

// 8x8 with the reference sample filtering of clause 8.3.2.2.1; slots 0..11 of intra8x8. Each flag
// is 0 when that neighbour is not available. The horizontal, horizontal-down, horizontal-up and
// left-only DC kernels use only topLeftAvailable; the 128 fill uses neither.
void h264_intra8x8_vertical_c(uint8_t* block, int32_t topLeftAvailable, int32_t topRightAvailable);
void h264_intra8x8_horizontal_c(uint8_t* block, int32_t topLeftAvailable,
                                int32_t topRightAvailable);
void h264_intra8x8_dc_c(uint8_t* block, int32_t topLeftAvailable, int32_t topRightAvailable);
void h264_intra8x8_diag_down_left_c(uint8_t* block, int32_t topLeftAvailable,
                                    int32_t topRightAvailable);
void h264_intra8x8_diag_down_right_c(uint8_t* block, int32_t topLeftAvailable,
                                     int32_t topRightAvailable);
void h264_intra8x8_vertical_right_c(uint8_t* block, int32_t topLeftAvailable,
                                    int32_t topRightAvailable);
void h264_intra8x8_horizontal_down_c(uint8_t* block, int32_t topLeftAvailable,
                                     int32_t topRightAvailable);
void h264_intra8x8_vertical_left_c(uint8_t* block, int32_t topLeftAvailable,
                                   int32_t topRightAvailable);
void h264_intra8x8_horizontal_up_c(uint8_t* block, int32_t topLeftAvailable,
                                   int32_t topRightAvailable);
void h264_intra8x8_dc_left_c(uint8_t* block, int32_t topLeftAvailable, int32_t topRightAvailable);
void h264_intra8x8_dc_top_c(uint8_t* block, int32_t topLeftAvailable, int32_t topRightAvailable);
void h264_intra8x8_dc_128_c(uint8_t* block, int32_t topLeftAvailable, int32_t topRightAvailable);

// 16x16, slots 0..6 of intra16x16: DC, horizontal, vertical, plane, DC left only, top only, 128.
void h264_intra16x16_dc_c(uint8_t* block);
void h264_intra16x16_horizontal_c(uint8_t* block);
void h264_intra16x16_vertical_c(uint8_t* block);
void h264_intra16x16_plane_c(uint8_t* block);
void h264_intra16x16_dc_left_c(uint8_t* block);
void h264_intra16x16_dc_top_c(uint8_t* block);
void h264_intra16x16_dc_128_c(uint8_t* block);

// 4:2:0 chroma, both 8x8 blocks per call, slots 0..6 of intra_chroma in the order of intra16x16.
void h264_intra_chroma_dc_c(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_horizontal_c(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_vertical_c(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_plane_c(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_dc_left_c(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_dc_top_c(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_dc_128_c(uint8_t* blockCb, uint8_t* blockCr);

// Level 3 (SSSE3), the same contracts and results as the plain members of their slots.
#define H264_INTRA8X8_DECL(name) \
  void name(uint8_t* block, int32_t topLeftAvailable, int32_t topRightAvailable);
H264_INTRA8X8_DECL(h264_intra8x8_vertical_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_horizontal_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_dc_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_diag_down_left_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_diag_down_right_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_vertical_right_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_horizontal_down_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_vertical_left_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_horizontal_up_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_dc_left_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_dc_top_ssse3)
H264_INTRA8X8_DECL(h264_intra8x8_dc_128_ssse3)
#undef H264_INTRA8X8_DECL
void h264_intra16x16_dc_ssse3(uint8_t* block);
void h264_intra16x16_horizontal_ssse3(uint8_t* block);
void h264_intra16x16_vertical_ssse3(uint8_t* block);
void h264_intra16x16_plane_ssse3(uint8_t* block);
void h264_intra16x16_dc_left_ssse3(uint8_t* block);
void h264_intra16x16_dc_top_ssse3(uint8_t* block);
void h264_intra16x16_dc_128_ssse3(uint8_t* block);
void h264_intra_chroma_dc_ssse3(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_horizontal_ssse3(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_vertical_ssse3(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_plane_ssse3(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_dc_left_ssse3(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_dc_top_ssse3(uint8_t* blockCb, uint8_t* blockCr);
void h264_intra_chroma_dc_128_ssse3(uint8_t* blockCb, uint8_t* blockCr);
