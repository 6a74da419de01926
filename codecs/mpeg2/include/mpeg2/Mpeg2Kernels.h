// The MPEG-2 video decoder's pixel kernels: motion-compensated prediction (`mpv_mc_table`),
// block clear, inverse DCT, and intra put / non-intra add, each chosen from a read-only table by
// a processor level that a slice decoder fixes once from the processor word of
// `colconv_detect_cpu` (cpu/CpuFeatures.h).
//
// Levels and what they run on. The SIMD members are written with SSE2 intrinsics on 8-byte
// (the "MMX" levels) or 16-byte lanes; none of them touches the x87/MMX register file, so no
// MMX state leaves a kernel call. The SSE3 members carry a function target attribute, so the
// library itself stays baseline x86-64.
//
//   mc level    0 plain, 1 mmx (bit-sliced averages), 2 mmxext (byte average), 3 mmxext64
//               (as 2 with 8-byte moves only), 4 sse2, 5 sse3 (lddqu loads)
//   idct level  0 plain (fixed-point Chen-Wang), 1 mmx, 2 mmxext, 3 3dnow, 4 sse2 (AP-922)
//   clear       0 plain, 1 mmx, 2 mmxext, 3 sse2
//   put / add   0 plain, 1 mmx, 2 sse2
//
// Every entry of `mpv_mc_table` computes the prediction of ISO/IEC 13818-2 clauses 7.6.4 and
// 7.6.7 exactly, at every level and position, so a picture decodes to the same bytes on every
// processor. The two diagonal approximations some processors' kernels were built on (forms R and
// C below) are kept for comparison only and are never in the table.
#pragma once

#include <cstdint>

// rows, destination (first sample of the block in the current picture), source (reference
// sample at the integer part of the vector), stride (same for source and destination).
using MpvMcKernel = void (*)(int32_t rows, uint8_t* destination, const uint8_t* source,
                             int32_t stride);
// 64 int16 coefficients, row-major, 16-byte aligned.
using MpvBlockKernel = void (*)(int16_t* block);
// 8 x 8 bytes at destination, rows `stride` apart.
using MpvStoreKernel = void (*)(const int16_t* block, uint8_t* destination, int32_t stride);

inline constexpr int kMpvMcLevels = 6;
inline constexpr int kMpvMcKernelsPerLevel = 16;
inline constexpr int kMpvIdctLevels = 5;
inline constexpr int kMpvClearLevels = 4;
inline constexpr int kMpvBlockLevels = 3;

// Row = mc level; column = 8 x average + 4 x chroma + h + 2 x v (h, v: bit 0 of the horizontal
// and vertical vector components in half samples). Luma kernels are 16 wide, chroma kernels 8.
extern const MpvMcKernel mpv_mc_table[kMpvMcLevels][kMpvMcKernelsPerLevel];

extern const MpvBlockKernel mpv_clear_table[kMpvClearLevels];
extern const MpvBlockKernel mpv_idct_table[kMpvIdctLevels];
extern const MpvStoreKernel mpv_put_table[kMpvBlockLevels];
extern const MpvStoreKernel mpv_add_table[kMpvBlockLevels];

// Column of `mpv_mc_table` for a prediction.
constexpr int mpvMcColumn(bool average, bool chroma, int vectorX, int vectorY) {
  return 8 * (average ? 1 : 0) + 4 * (chroma ? 1 : 0) + (vectorX & 1) + 2 * (vectorY & 1);
}

// The four levels of a slice decoder for a processor word (later tests override earlier ones):
// MMX 0x20 sets all to 1; MMX extensions 0x200 set idct 2, clear 2, mc 2; 3DNow! 0x80 sets idct 3
// and mc 3; SSE2 0x2000 sets idct 4, clear 3, block 2, mc 4; SSE3 0x8000 sets mc 5.
struct MpvKernelLevels {
  int32_t idct = 0;
  int32_t clear = 0;
  int32_t block = 0;
  int32_t mc = 0;
};
MpvKernelLevels mpv_kernel_levels_for(uint32_t cpuWord);

// The diagonal (half-sample in both directions) approximations, for comparison with the exact
// kernels. Form C averages columns first: V(i) = P(s[r][i], s[r+1][i]), output
// P(V(i), Dec(V(i+1))). Form R averages rows first: H(r) = P(s[r][i], s[r][i+1]); an even output
// row gets P(H(r), Dec(H(r+1))), an odd one P(Dec(H(r)), H(r+1)). P(u, w) = (u + w + 1) >> 1,
// Dec(u) = max(u - 1, 0). The average forms store P(prediction, destination).
// Index: 2 x average + chroma (0 luma put, 1 chroma put, 2 luma average, 3 chroma average).
extern const MpvMcKernel mpv_mc_diagonal_form_c[4];
extern const MpvMcKernel mpv_mc_diagonal_form_r[4];
