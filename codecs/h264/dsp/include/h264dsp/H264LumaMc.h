// Luma motion-compensated prediction, plain level: the six-tap half-sample kernels with their
// blends and averages (ITU-T H.264 clause 8.4.2.2.1), and the 96 per-position entries that
// compose them into the sixteen quarter-sample positions.
//
// Every kernel writes a block whose rows are 64 bytes apart. A source is the reference sample at
// the block's integer position with a caller-given stride; horizontal filters read 2 samples
// left and 3 right of each row's span, vertical filters 2 rows above and 3 below. rows <= 0
// produces nothing. The avg forms store (dst + result + 1) >> 1.
#pragma once

#include <array>
#include <cstdint>

// Intermediate rows of the centre kernels: 16-bit vertical six-tap sums, 32 entries per row
// (rows 64 bytes apart), entry k belonging to source column k - 2.
inline constexpr int kH264IntermediateRowEntries = 32;

// copy, h, v: (dst, src, srcStride, rows)
void h264_luma_put_copy4_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_copy8_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_copy16_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_copy4_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_copy8_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_copy16_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_h4_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_h8_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_h16_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_h4_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_h8_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_h16_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_v4_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_v8_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_put_v16_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_v4_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_v8_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
void h264_luma_avg_v16_c(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);

// h blend, v blend: (dst, src, blend, srcStride, blendStride, rows); (filtered + blend + 1) >> 1
void h264_luma_put_hblend4_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_put_hblend8_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_put_hblend16_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                              int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_avg_hblend4_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_avg_hblend8_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_avg_hblend16_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                              int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_put_vblend4_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_put_vblend8_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_put_vblend16_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                              int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_avg_vblend4_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_avg_vblend8_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                             int32_t srcStride, int32_t blendStride, int32_t rows);
void h264_luma_avg_vblend16_c(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                              int32_t srcStride, int32_t blendStride, int32_t rows);

// hv: (dst, intermediates, src, srcStride, rows); writes the centre sample j and leaves the
// intermediate rows (entries 0 .. width + 4 of each row) filled.
void h264_luma_put_hv4_c(uint8_t* dst, int16_t* intermediates, const uint8_t* src,
                         int32_t srcStride, int32_t rows);
void h264_luma_put_hv8_c(uint8_t* dst, int16_t* intermediates, const uint8_t* src,
                         int32_t srcStride, int32_t rows);
void h264_luma_put_hv16_c(uint8_t* dst, int16_t* intermediates, const uint8_t* src,
                          int32_t srcStride, int32_t rows);
void h264_luma_avg_hv4_c(uint8_t* dst, int16_t* intermediates, const uint8_t* src,
                         int32_t srcStride, int32_t rows);
void h264_luma_avg_hv8_c(uint8_t* dst, int16_t* intermediates, const uint8_t* src,
                         int32_t srcStride, int32_t rows);
void h264_luma_avg_hv16_c(uint8_t* dst, int16_t* intermediates, const uint8_t* src,
                          int32_t srcStride, int32_t rows);

// hv blend: (dst, jBlock, intermediates, rows); (j + Clip1((v + 16) >> 5) + 1) >> 1, where j comes
// from jBlock (stride 64) and intermediates points at the entry of the wanted column (entry 2 of
// the first row for position i, entry 3 for position k), 32 entries per row.
void h264_luma_put_hvblend4_c(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                              int32_t rows);
void h264_luma_put_hvblend8_c(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                              int32_t rows);
void h264_luma_put_hvblend16_c(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                               int32_t rows);
void h264_luma_avg_hvblend4_c(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                              int32_t rows);
void h264_luma_avg_hvblend8_c(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                              int32_t rows);
void h264_luma_avg_hvblend16_c(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                               int32_t rows);

// The seven kernels of one mode and width, as the per-position entries compose them.
struct H264LumaKernels {
  void (*copy)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
  void (*h)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
  void (*hblend)(uint8_t* dst, const uint8_t* src, const uint8_t* blend, int32_t srcStride,
                 int32_t blendStride, int32_t rows);
  void (*v)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
  void (*vblend)(uint8_t* dst, const uint8_t* src, const uint8_t* blend, int32_t srcStride,
                 int32_t blendStride, int32_t rows);
  void (*hv)(uint8_t* dst, int16_t* intermediates, const uint8_t* src, int32_t srcStride,
             int32_t rows);
  void (*hvblend)(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates, int32_t rows);
};

// The plain kernels by [avg][size index] (size index 0: width 16, 1: width 8, 2: width 4).
extern const std::array<std::array<H264LumaKernels, 3>, 2> h264_luma_kernels_c;

// The SIMD levels: the same 42 kernels with the same arguments and results, as
// h264_luma_<put|avg>_<kind><width>_mmxext (level 1: 4 samples per vector operation, on 64-bit
// lanes) and _sse2 (level 2: 8 samples per operation, 16-byte rows at width 16). Heights: copy,
// v, vblend and hv take multiples of 4 (copy at width 16: 8 or 16), hvblend even heights at
// widths 4 and 8; h and hblend any. Width-16 destinations are 16-byte aligned.
// clang-format off
#define H264_LUMA_KERNEL_DECL(mode, width, level)                                              \
  void h264_luma_##mode##_copy##width##_##level(uint8_t* dst, const uint8_t* src,             \
                                               int32_t srcStride, int32_t rows);              \
  void h264_luma_##mode##_h##width##_##level(uint8_t* dst, const uint8_t* src,                \
                                            int32_t srcStride, int32_t rows);                 \
  void h264_luma_##mode##_v##width##_##level(uint8_t* dst, const uint8_t* src,                \
                                            int32_t srcStride, int32_t rows);                 \
  void h264_luma_##mode##_hblend##width##_##level(uint8_t* dst, const uint8_t* src,           \
                                                 const uint8_t* blend, int32_t srcStride,     \
                                                 int32_t blendStride, int32_t rows);          \
  void h264_luma_##mode##_vblend##width##_##level(uint8_t* dst, const uint8_t* src,           \
                                                 const uint8_t* blend, int32_t srcStride,     \
                                                 int32_t blendStride, int32_t rows);          \
  void h264_luma_##mode##_hv##width##_##level(uint8_t* dst, int16_t* intermediates,           \
                                             const uint8_t* src, int32_t srcStride,           \
                                             int32_t rows);                                   \
  void h264_luma_##mode##_hvblend##width##_##level(uint8_t* dst, const uint8_t* jBlock,       \
                                                  const int16_t* intermediates, int32_t rows);
#define H264_LUMA_KERNEL_LEVEL_DECL(level)                                                     \
  H264_LUMA_KERNEL_DECL(put, 16, level) H264_LUMA_KERNEL_DECL(put, 8, level)                   \
  H264_LUMA_KERNEL_DECL(put, 4, level) H264_LUMA_KERNEL_DECL(avg, 16, level)                   \
  H264_LUMA_KERNEL_DECL(avg, 8, level) H264_LUMA_KERNEL_DECL(avg, 4, level)
H264_LUMA_KERNEL_LEVEL_DECL(mmxext)
H264_LUMA_KERNEL_LEVEL_DECL(sse2)
#undef H264_LUMA_KERNEL_LEVEL_DECL
#undef H264_LUMA_KERNEL_DECL
// clang-format on

extern const std::array<std::array<H264LumaKernels, 3>, 2> h264_luma_kernels_mmxext;
extern const std::array<std::array<H264LumaKernels, 3>, 2> h264_luma_kernels_sse2;

// Level 4 (AVX2): the kernels of 16-wide blocks, sixteen samples per operation; the same
// arguments and results as their SSE2 twins, heights 8 or 16. Level 4's set takes SSE2's copies
// and its kernels of width 4.
// clang-format off
#define H264_LUMA_AVX2_KERNEL_DECL(mode)                                                        \
  void h264_luma_##mode##_h16_avx2(uint8_t* dst, const uint8_t* src, int32_t srcStride,        \
                                   int32_t rows);                                              \
  void h264_luma_##mode##_v16_avx2(uint8_t* dst, const uint8_t* src, int32_t srcStride,        \
                                   int32_t rows);                                              \
  void h264_luma_##mode##_hblend16_avx2(uint8_t* dst, const uint8_t* src, const uint8_t* blend, \
                                        int32_t srcStride, int32_t blendStride, int32_t rows);  \
  void h264_luma_##mode##_vblend16_avx2(uint8_t* dst, const uint8_t* src, const uint8_t* blend, \
                                        int32_t srcStride, int32_t blendStride, int32_t rows);  \
  void h264_luma_##mode##_hv16_avx2(uint8_t* dst, int16_t* intermediates, const uint8_t* src,  \
                                    int32_t srcStride, int32_t rows);                          \
  void h264_luma_##mode##_hvblend16_avx2(uint8_t* dst, const uint8_t* jBlock,                  \
                                         const int16_t* intermediates, int32_t rows);
H264_LUMA_AVX2_KERNEL_DECL(put)
H264_LUMA_AVX2_KERNEL_DECL(avg)
#undef H264_LUMA_AVX2_KERNEL_DECL
// 8-wide blocks, two rows a register (heights 4, 8 or 16); the set takes SSE2's copy of that
// width.
#define H264_LUMA_AVX2_KERNEL8_DECL(mode)                                                       \
  void h264_luma_##mode##_h8_avx2(uint8_t* dst, const uint8_t* src, int32_t srcStride,         \
                                  int32_t rows);                                               \
  void h264_luma_##mode##_v8_avx2(uint8_t* dst, const uint8_t* src, int32_t srcStride,         \
                                  int32_t rows);                                               \
  void h264_luma_##mode##_hblend8_avx2(uint8_t* dst, const uint8_t* src, const uint8_t* blend,  \
                                       int32_t srcStride, int32_t blendStride, int32_t rows);   \
  void h264_luma_##mode##_vblend8_avx2(uint8_t* dst, const uint8_t* src, const uint8_t* blend,  \
                                       int32_t srcStride, int32_t blendStride, int32_t rows);   \
  void h264_luma_##mode##_hv8_avx2(uint8_t* dst, int16_t* intermediates, const uint8_t* src,   \
                                   int32_t srcStride, int32_t rows);                           \
  void h264_luma_##mode##_hvblend8_avx2(uint8_t* dst, const uint8_t* jBlock,                   \
                                        const int16_t* intermediates, int32_t rows);
H264_LUMA_AVX2_KERNEL8_DECL(put)
H264_LUMA_AVX2_KERNEL8_DECL(avg)
#undef H264_LUMA_AVX2_KERNEL8_DECL
// clang-format on
extern const std::array<std::array<H264LumaKernels, 3>, 2> h264_luma_kernels_avx2;

// Per-position entries: h264_luma_<put|avg><width>_mc<xFrac><yFrac>_<level> (dst, src,
// srcStride, rows), level c, mmxext or sse2. Width 4 takes at most 8 rows, widths 8 and 16 at
// most 16; the SIMD entries take the driver's heights (8 or 16 at width 16, 4, 8 or 16 at width
// 8, 4 or 8 at width 4).
// clang-format off
#define H264_LUMA_ENTRY_DECL(mode, width, x, y, level)                                        \
  void h264_luma_##mode##width##_mc##x##y##_##level(uint8_t* dst, const uint8_t* src,       \
                                                    int32_t srcStride, int32_t rows);
#define H264_LUMA_GROUP_DECL(mode, width, level)                                              \
  H264_LUMA_ENTRY_DECL(mode, width, 0, 0, level) H264_LUMA_ENTRY_DECL(mode, width, 1, 0, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 2, 0, level) H264_LUMA_ENTRY_DECL(mode, width, 3, 0, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 0, 1, level) H264_LUMA_ENTRY_DECL(mode, width, 1, 1, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 2, 1, level) H264_LUMA_ENTRY_DECL(mode, width, 3, 1, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 0, 2, level) H264_LUMA_ENTRY_DECL(mode, width, 1, 2, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 2, 2, level) H264_LUMA_ENTRY_DECL(mode, width, 3, 2, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 0, 3, level) H264_LUMA_ENTRY_DECL(mode, width, 1, 3, level) \
  H264_LUMA_ENTRY_DECL(mode, width, 2, 3, level) H264_LUMA_ENTRY_DECL(mode, width, 3, 3, level)
#define H264_LUMA_LEVEL_DECL(level)                                                           \
  H264_LUMA_GROUP_DECL(put, 16, level) H264_LUMA_GROUP_DECL(put, 8, level)                    \
  H264_LUMA_GROUP_DECL(put, 4, level) H264_LUMA_GROUP_DECL(avg, 16, level)                    \
  H264_LUMA_GROUP_DECL(avg, 8, level) H264_LUMA_GROUP_DECL(avg, 4, level)
H264_LUMA_LEVEL_DECL(c)
H264_LUMA_LEVEL_DECL(mmxext)
H264_LUMA_LEVEL_DECL(sse2)
// Level 4: widths 16 and 8 (the table's level 4 takes SSE2's entries of width 4).
H264_LUMA_GROUP_DECL(put, 16, avx2)
H264_LUMA_GROUP_DECL(put, 8, avx2)
H264_LUMA_GROUP_DECL(avg, 16, avx2)
H264_LUMA_GROUP_DECL(avg, 8, avx2)
#undef H264_LUMA_LEVEL_DECL
#undef H264_LUMA_GROUP_DECL
#undef H264_LUMA_ENTRY_DECL
// clang-format on
