// Row primitives of the colour converter: one row (or one row of each plane) per call, at the
// plain level (_c) and the SIMD levels (_mmx, _mmxext, _sse2; _simd for one routine of every SIMD
// level). The members of one operation write the same bytes; the exceptions are stated below.
//
// What a SIMD member needs of its rows is what the entry's choice of level guarantees: at the
// MMX level widths and strides are multiples of 8 and rows 8-byte aligned, at the MMX-ext level
// widths and strides are multiples of 16, at the SSE2 level widths are multiples of 32, strides
// of 32 and rows 16-byte aligned. None of them leaves MMX state behind (they use XMM registers
// only), and none fences its non-temporal stores: the entry does that once per call or band.
#pragma once

#include <array>
#include <cstdint>

#include "rows/RowArgs.h"

// YUV to RGB. Coefficient set 1 (BGR4, ARGB, BGR3, R565, R555) turns BT.601 limited-range YUV
// into full-range RGB; set 2 (R32C, R24C) keeps the luma's range. Layouts: BGR4 and R32C B, G,
// R, 255; ARGB 255, R, G, B; BGR3 and R24C B, G, R; R565 and R555 one little-endian word.
// Set 2 green at the SIMD levels is one higher than at the plain level for six (U, V) pairs,
// where the chroma term lies exactly half way: (7, 250), (79, 42), (92, 232), (164, 24),
// (177, 214), (249, 6).
// The SSE2 row is one of two forms with the same bytes, chosen on every call from the processor
// word: _sse2_avx2 (32 pixels a step on 256-bit registers, the rest of the row by _sse2_xmm;
// only where the word has kColconvCpuAvx2) or _sse2_xmm (SSE2 alone). The SSE2 row pair
// converts two rows on one chroma row (ColconvRowPairArgs) with the bytes of two calls of the
// row, the chroma terms of each step computed once for both, in either form.
void colconv_row_to_bgr4_c(const ColconvRowArgs* args);
void colconv_row_to_bgr4_mmx(const ColconvRowArgs* args);
void colconv_row_to_bgr4_mmxext(const ColconvRowArgs* args);
void colconv_row_to_bgr4_sse2(const ColconvRowArgs* args);
void colconv_row_to_bgr4_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_bgr4_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_bgr4_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_bgr4_sse2_avx2(const ColconvRowPairArgs* args);

void colconv_row_to_argb_c(const ColconvRowArgs* args);
void colconv_row_to_argb_mmx(const ColconvRowArgs* args);
void colconv_row_to_argb_mmxext(const ColconvRowArgs* args);
void colconv_row_to_argb_sse2(const ColconvRowArgs* args);
void colconv_row_to_argb_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_argb_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_argb_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_argb_sse2_avx2(const ColconvRowPairArgs* args);

void colconv_row_to_bgr3_c(const ColconvRowArgs* args);
void colconv_row_to_bgr3_mmx(const ColconvRowArgs* args);
void colconv_row_to_bgr3_mmxext(const ColconvRowArgs* args);
void colconv_row_to_bgr3_sse2(const ColconvRowArgs* args);
void colconv_row_to_bgr3_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_bgr3_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_bgr3_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_bgr3_sse2_avx2(const ColconvRowPairArgs* args);

void colconv_row_to_r565_c(const ColconvRowArgs* args);
void colconv_row_to_r565_mmx(const ColconvRowArgs* args);
void colconv_row_to_r565_mmxext(const ColconvRowArgs* args);
void colconv_row_to_r565_sse2(const ColconvRowArgs* args);
void colconv_row_to_r565_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_r565_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_r565_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_r565_sse2_avx2(const ColconvRowPairArgs* args);

void colconv_row_to_r555_c(const ColconvRowArgs* args);
void colconv_row_to_r555_mmx(const ColconvRowArgs* args);
void colconv_row_to_r555_mmxext(const ColconvRowArgs* args);
void colconv_row_to_r555_sse2(const ColconvRowArgs* args);
void colconv_row_to_r555_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_r555_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_r555_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_r555_sse2_avx2(const ColconvRowPairArgs* args);

void colconv_row_to_r32c_c(const ColconvRowArgs* args);
void colconv_row_to_r32c_mmx(const ColconvRowArgs* args);
void colconv_row_to_r32c_mmxext(const ColconvRowArgs* args);
void colconv_row_to_r32c_sse2(const ColconvRowArgs* args);
void colconv_row_to_r32c_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_r32c_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_r32c_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_r32c_sse2_avx2(const ColconvRowPairArgs* args);

void colconv_row_to_r24c_c(const ColconvRowArgs* args);
void colconv_row_to_r24c_mmx(const ColconvRowArgs* args);
void colconv_row_to_r24c_mmxext(const ColconvRowArgs* args);
void colconv_row_to_r24c_sse2(const ColconvRowArgs* args);
void colconv_row_to_r24c_sse2_xmm(const ColconvRowArgs* args);
void colconv_row_to_r24c_sse2_avx2(const ColconvRowArgs* args);
void colconv_row_pair_to_r24c_sse2(const ColconvRowPairArgs* args);
void colconv_row_pair_to_r24c_sse2_avx2(const ColconvRowPairArgs* args);

// Packed 4:2:2 (YUY2 Y0 U Y1 V, UYVY U Y0 V Y1, and their range-limited twins YuYv and UyVy:
// luma 16..235, chroma 16..240) and 4:4:4 with opaque alpha (AYUV 255 Y U V, VUYA V U Y 255).
void colconv_row_to_yuy2_c(const ColconvRowArgs* args);
void colconv_row_to_yuy2_mmx(const ColconvRowArgs* args);
void colconv_row_to_yuy2_mmxext(const ColconvRowArgs* args);
void colconv_row_to_yuy2_sse2(const ColconvRowArgs* args);

void colconv_row_to_uyvy_c(const ColconvRowArgs* args);
void colconv_row_to_uyvy_mmx(const ColconvRowArgs* args);
void colconv_row_to_uyvy_mmxext(const ColconvRowArgs* args);
void colconv_row_to_uyvy_sse2(const ColconvRowArgs* args);

void colconv_row_to_YuYv_c(const ColconvRowArgs* args);
void colconv_row_to_YuYv_mmx(const ColconvRowArgs* args);
void colconv_row_to_YuYv_mmxext(const ColconvRowArgs* args);
void colconv_row_to_YuYv_sse2(const ColconvRowArgs* args);

void colconv_row_to_UyVy_c(const ColconvRowArgs* args);
void colconv_row_to_UyVy_mmx(const ColconvRowArgs* args);
void colconv_row_to_UyVy_mmxext(const ColconvRowArgs* args);
void colconv_row_to_UyVy_sse2(const ColconvRowArgs* args);

void colconv_row_to_ayuv_c(const ColconvRowArgs* args);
void colconv_row_to_ayuv_mmx(const ColconvRowArgs* args);
void colconv_row_to_ayuv_mmxext(const ColconvRowArgs* args);
void colconv_row_to_ayuv_sse2(const ColconvRowArgs* args);

void colconv_row_to_vuya_c(const ColconvRowArgs* args);
void colconv_row_to_vuya_mmx(const ColconvRowArgs* args);
void colconv_row_to_vuya_mmxext(const ColconvRowArgs* args);
void colconv_row_to_vuya_sse2(const ColconvRowArgs* args);

extern const std::array<uint8_t, 256> colconv_luma_legal_table;    // min(max(x, 16), 235)
extern const std::array<uint8_t, 256> colconv_chroma_legal_table;  // min(max(x, 16), 240)

// 16-bit packers. Y210 and Y216 (one operation under two names): the count is the number of
// 16-bit output values (twice the width); words Y0, U, Y1, V copied unchanged. v210: the count
// is the width; six pixels to four words of three 10-bit samples; a last partial group repeats
// the row's last samples. Inputs are top-aligned 16-bit samples (bits 0 to 5 clear for v210).
void colconv_row_to_y210_c(const ColconvRowArgs* args);
void colconv_row_to_y210_mmx(const ColconvRowArgs* args);
void colconv_row_to_y210_mmxext(const ColconvRowArgs* args);
void colconv_row_to_y210_sse2(const ColconvRowArgs* args);
void colconv_row_to_y216_c(const ColconvRowArgs* args);
void colconv_row_to_y216_mmx(const ColconvRowArgs* args);
void colconv_row_to_y216_mmxext(const ColconvRowArgs* args);
void colconv_row_to_y216_sse2(const ColconvRowArgs* args);

void colconv_row_to_v210_c(const ColconvRowArgs* args);
void colconv_row_to_v210_simd(const ColconvRowArgs* args);
// v210 straight from low-aligned `srcDepth`-bit rows (9 to 16 bits): each sample aligned as
// colconv_row_align16_* aligns for a 10-bit output, then packed as colconv_row_to_v210_c packs,
// in one pass (the MMX, MMX-ext and SSE2 levels).
void colconv_row_align_to_v210_simd(const ColconvRowArgs* args, int32_t srcDepth);
// The SSE2 level's: the same in two forms, chosen on every call from the processor word as the
// SSE2 RGB rows choose: _sse2_avx2 (four groups, 24 pixels, a step on 256-bit registers, the
// rest of the row by _simd; only where the word has kColconvCpuAvx2) or _simd.
void colconv_row_align_to_v210_sse2(const ColconvRowArgs* args, int32_t srcDepth);
void colconv_row_align_to_v210_sse2_avx2(const ColconvRowArgs* args, int32_t srcDepth);

// Reads a[ia++], then b[ib++], then c[ic++] (the same index may be passed twice) and returns
// (a >> 6) | (b << 4) | (c << 14).
uint32_t colconv_v210_pack_word(const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                int32_t& ia, int32_t& ib, int32_t& ic);

// Vertical line filters. Averages (a + b + 1) >> 1; four-tap filter
// clip((5 * (r1 + r2) - (r0 + r3) + 4) >> 3); chroma downsampling is the one-plane average.
// The plain three-plane members and the plain upsampler handle width / 2 pixel pairs.
void colconv_row_average_c(const ColconvLineArgs* args);
void colconv_row_average_mmx(const ColconvLineArgs* args);
void colconv_row_average_mmxext(const ColconvLineArgs* args);
void colconv_row_average_sse2(const ColconvLineArgs* args);
void colconv_row_downsample_chroma_c(const ColconvLineArgs* args);
void colconv_row_downsample_chroma_mmx(const ColconvLineArgs* args);
void colconv_row_downsample_chroma_mmxext(const ColconvLineArgs* args);
void colconv_row_downsample_chroma_sse2(const ColconvLineArgs* args);

void colconv_row_average3_c(const ColconvLine3Args* args);
void colconv_row_average3_mmx(const ColconvLine3Args* args);
void colconv_row_average3_mmxext(const ColconvLine3Args* args);
void colconv_row_average3_sse2(const ColconvLine3Args* args);

void colconv_row_interpolate_c(const ColconvTapArgs* args);
void colconv_row_interpolate_mmx(const ColconvTapArgs* args);
void colconv_row_interpolate_mmxext(const ColconvTapArgs* args);
void colconv_row_interpolate_sse2(const ColconvTapArgs* args);

void colconv_row_interpolate3_c(const ColconvTap3Args* args);
void colconv_row_interpolate3_mmx(const ColconvTap3Args* args);
void colconv_row_interpolate3_mmxext(const ColconvTap3Args* args);
void colconv_row_interpolate3_sse2(const ColconvTap3Args* args);

// Six-tap chroma upsampling: per plane and sample, A = sat(sat(P0 + P2) - P1),
// B = sat(sat(P3 + P5) - P4), out = sat(sat(A + B) + 128) >> 8, with Pk = row k * weight k
// (low 16 bits) and sat() clamping to 0..65535. The MMX member serves the MMX-ext level too.
void colconv_row_upsample_chroma_c(const ColconvUpsampleArgs* args);
void colconv_row_upsample_chroma_mmx(const ColconvUpsampleArgs* args);
void colconv_row_upsample_chroma_sse2(const ColconvUpsampleArgs* args);

// The weights every filtered-chroma kernel passes: 3, 16, 67, 227, 32, 7 (net +3, -16, +67,
// +227, -32, +7, which sum to 256).
extern const ColconvUpsampleWeights colconv_upsample_weights;

// Copies count bytes forwards (any count from 0); rows do not overlap. The MMX member serves
// the MMX-ext level; the SSE2 member needs 16-byte aligned rows for counts above 64.
void colconv_row_copy_c(const ColconvPlaneRowArgs* args);
void colconv_row_copy_mmx(const ColconvPlaneRowArgs* args);
void colconv_row_copy_sse2(const ColconvPlaneRowArgs* args);

// Depth reduction of low-aligned d-bit samples (d from 9 to 16) to bytes:
// min(255, (x + 2^(d - 9)) >> (d - 8)), the sum saturated at 65535.
void colconv_row_reduce_depth_c(const ColconvPlaneRowArgs* args, int32_t depth);
void colconv_row_reduce_depth_mmx(const ColconvPlaneRowArgs* args, int32_t depth);
void colconv_row_reduce_depth_mmxext(const ColconvPlaneRowArgs* args, int32_t depth);
void colconv_row_reduce_depth_sse2(const ColconvPlaneRowArgs* args, int32_t depth);

// Widening, alignment and interleaving into top-aligned 16-bit samples. Every call converts
// exactly its count: widen8 and interleave_uv8 take samples (pairs), align16 and
// interleave_uv16 bytes of the source row. Alignment of a d-bit sample for an o-bit output
// (o = 10 or 16): (x << (16 - d)) & (o == 10 ? 0xFFC0 : 0xFFFF).
void colconv_row_widen8_mmx(uint16_t* dst, const uint8_t* src, int32_t count);
void colconv_row_widen8_mmxext(uint16_t* dst, const uint8_t* src, int32_t count);
void colconv_row_widen8_sse2(uint16_t* dst, const uint8_t* src, int32_t count);

void colconv_row_align16_mmx(uint16_t* dst, const uint16_t* src, int32_t byteCount,
                             int32_t srcDepth, int32_t dstDepth);
void colconv_row_align16_mmxext(uint16_t* dst, const uint16_t* src, int32_t byteCount,
                                int32_t srcDepth, int32_t dstDepth);
void colconv_row_align16_sse2(uint16_t* dst, const uint16_t* src, int32_t byteCount,
                              int32_t srcDepth, int32_t dstDepth);

void colconv_row_interleave_uv8_mmx(uint16_t* dst, const uint8_t* u, const uint8_t* v,
                                    int32_t count);
void colconv_row_interleave_uv8_mmxext(uint16_t* dst, const uint8_t* u, const uint8_t* v,
                                       int32_t count);
void colconv_row_interleave_uv8_sse2(uint16_t* dst, const uint8_t* u, const uint8_t* v,
                                     int32_t count);

// The plain 16-bit interleave (the plain level widens, aligns and interleaves 8-bit rows inside
// its kernels): byteCount / 2 pairs, none for a count below 2.
void colconv_row_interleave_uv16_c(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                   int32_t byteCount, int32_t srcDepth, int32_t dstDepth);
void colconv_row_interleave_uv16_mmx(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                     int32_t byteCount, int32_t srcDepth, int32_t dstDepth);
void colconv_row_interleave_uv16_mmxext(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                        int32_t byteCount, int32_t srcDepth, int32_t dstDepth);
void colconv_row_interleave_uv16_sse2(uint16_t* dst, const uint16_t* u, const uint16_t* v,
                                      int32_t byteCount, int32_t srcDepth, int32_t dstDepth);
