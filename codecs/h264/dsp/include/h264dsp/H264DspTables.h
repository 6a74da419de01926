// The H.264 decoder's pixel kernels as one set of read-only tables.
//
// Every pixel operation that exists in several forms is reached through H264DspTables: the
// decoder computes an index from the operation's parameters and its kernel level and calls the
// entry. Level 0 is plain code, level 1 MMX with the SSE integer extensions, level 2 SSE2,
// level 3 SSSE3 and level 4 AVX2 (each level's slots without a kernel of their own hold the
// level below's member); every member of a slot gives bit-identical results at every level.
#pragma once

#include <array>
#include <cstdint>

struct ChromaWeights;

// ---- kernel signatures ---------------------------------------------------------------------
// Work-area and prediction destinations have rows 64 bytes apart; that stride is never passed.

using H264IdctFn = void (*)(int16_t* coeffs);
using H264Intra4x4Fn = void (*)(uint8_t* block);
using H264Intra8x8Fn = void (*)(uint8_t* block, int32_t topLeftAvailable,
                                int32_t topRightAvailable);
using H264Intra16x16Fn = void (*)(uint8_t* block);
using H264IntraChromaFn = void (*)(uint8_t* blockCb, uint8_t* blockCr);
using H264LumaMcFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows);
using H264ChromaMcFn = void (*)(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                                const uint8_t* srcCr, int32_t srcStride, int32_t rows,
                                const ChromaWeights* weights);
using H264WeightFn = void (*)(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows);
using H264BiweightFn = void (*)(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0,
                                int32_t w1, int32_t oSum, int32_t rows);
using H264AddFn = void (*)(uint8_t* dst, int16_t* residual);
using H264CopyLumaFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t dstStride);
using H264CopyChromaFn = void (*)(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                                  const uint8_t* srcCr, int32_t dstStride);
using H264DeblockFn = void (*)(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,
                               const int8_t* tc0);
// One chroma edge of both planes (the same place, stride and parameters in each).
using H264DeblockPairFn = void (*)(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,
                                   int32_t beta, const int8_t* tc0);

// ---- levels --------------------------------------------------------------------------------

inline constexpr int kH264KernelLevels = 5;
inline constexpr uint32_t kCpuFlagMmxExt = 0x200;
inline constexpr uint32_t kCpuFlagSse2 = 0x2000;
inline constexpr uint32_t kCpuFlagAvx2 = 0x20000;
inline constexpr uint32_t kCpuFlagSsse3 = 0x100000;

// The kernel level of a slice decoder: 4 with AVX2 (which every processor has only with SSSE3
// and SSE2), else 3 with SSSE3 and SSE2, else 2 with SSE2, else 1 with MMX-ext, else 0.
constexpr int h264_kernel_level(uint32_t cpuFlags) {
  if (!(cpuFlags & kCpuFlagSse2)) return (cpuFlags & kCpuFlagMmxExt) ? 1 : 0;
  if (!(cpuFlags & kCpuFlagSsse3)) return 2;
  return (cpuFlags & kCpuFlagAvx2) ? 4 : 3;
}

// ---- the tables ----------------------------------------------------------------------------
// L is the kernel level, s the block-size index of inter prediction (0: luma width 16,
// 1: width 8, 2: width 4; the chroma block of the same partition is half as wide).

struct H264DspTables {
  std::array<H264IdctFn, kH264KernelLevels * 2> idct4;  // 2·L + dcOnly
  std::array<H264IdctFn, kH264KernelLevels * 2> idct8;  // 2·L + dcOnly
  std::array<H264Intra4x4Fn, 12> intra4x4;  // mode (Table 8-2 order); 9, 10, 11 DC forms
  // 12·L + mode (Table 8-3 order); 9, 10, 11 DC forms
  std::array<H264Intra8x8Fn, kH264KernelLevels * 12> intra8x8;
  // 7·L + mode: DC, horizontal, vertical, plane; 4..6 DC forms
  std::array<H264Intra16x16Fn, kH264KernelLevels * 7> intra16x16;
  std::array<H264IntraChromaFn, kH264KernelLevels * 7> intra_chroma;  // as intra16x16
  // 96·L + 48·avg + 16·s + 4·yFrac + xFrac
  std::array<H264LumaMcFn, kH264KernelLevels * 96> luma_mc;
  std::array<H264ChromaMcFn, kH264KernelLevels * 6> chroma_mc;  // 6·L + 3·avg + s
  // 4·L + s (slot 3 repeats slot 2; chroma widths 8, 4, 4, 4)
  std::array<H264WeightFn, kH264KernelLevels * 4> weight_luma;
  std::array<H264BiweightFn, kH264KernelLevels * 4> biweight_luma;
  std::array<H264WeightFn, kH264KernelLevels * 4> weight_chroma;
  std::array<H264BiweightFn, kH264KernelLevels * 4> biweight_chroma;
  // 3·L + k: luma 4x4, 8x8, 16x16 as sixteen 4x4; chroma 4x4, 8x8 as four 4x4, 16x16
  std::array<H264AddFn, kH264KernelLevels * 3> add_luma;
  std::array<H264AddFn, kH264KernelLevels * 3> add_chroma;
  std::array<H264CopyLumaFn, kH264KernelLevels> copy_luma;      // L
  std::array<H264CopyChromaFn, kH264KernelLevels> copy_chroma;  // L
  // 6·L + 2·kind + strong
  std::array<H264DeblockFn, kH264KernelLevels * 6> deblock_luma;
  std::array<H264DeblockFn, kH264KernelLevels * 6> deblock_chroma;
  // 4·L + 2·kind + strong, kinds 0 and 1 of deblock_chroma for Cb and Cr in one call
  std::array<H264DeblockPairFn, kH264KernelLevels * 4> deblock_chroma_pair;
};

// The one set of tables, built at compile time, shared by every decoder and thread.
extern const H264DspTables h264_dsp_tables;

// The separately named tables of the kernel families are views of the same arrays.
inline constexpr const auto& h264_idct4_table = h264_dsp_tables.idct4;
inline constexpr const auto& h264_idct8_table = h264_dsp_tables.idct8;
inline constexpr const auto& h264_add_luma_table = h264_dsp_tables.add_luma;
inline constexpr const auto& h264_add_chroma_table = h264_dsp_tables.add_chroma;
inline constexpr const auto& h264_store_luma_table = h264_dsp_tables.copy_luma;
inline constexpr const auto& h264_store_chroma_table = h264_dsp_tables.copy_chroma;
inline constexpr const auto& h264_chroma_mc_table = h264_dsp_tables.chroma_mc;
inline constexpr const auto& h264_weight_luma_table = h264_dsp_tables.weight_luma;
inline constexpr const auto& h264_biweight_luma_table = h264_dsp_tables.biweight_luma;
inline constexpr const auto& h264_weight_chroma_table = h264_dsp_tables.weight_chroma;
inline constexpr const auto& h264_biweight_chroma_table = h264_dsp_tables.biweight_chroma;
inline constexpr const auto& h264_deblock_luma_table = h264_dsp_tables.deblock_luma;
inline constexpr const auto& h264_deblock_chroma_table = h264_dsp_tables.deblock_chroma;
inline constexpr const auto& h264_deblock_chroma_pair_table = h264_dsp_tables.deblock_chroma_pair;

// ---- index formulas ------------------------------------------------------------------------

constexpr int h264_idct_index(int level, bool dcOnly) { return 2 * level + (dcOnly ? 1 : 0); }

// Intra 4x4 and 8x8: the mode (0..8); DC (2) without both neighbours takes 9 (left only),
// 10 (top only) or 11 (neither).
constexpr int h264_intra_nxn_index(int mode, bool leftAvailable, bool topAvailable) {
  if (mode != 2 || (leftAvailable && topAvailable)) return mode;
  return leftAvailable ? 9 : topAvailable ? 10 : 11;
}

// Intra 16x16 and chroma: the mode in the order DC, horizontal, vertical, plane (0..3); DC (0)
// without both neighbours takes 4 (left only), 5 (top only) or 6 (neither).
constexpr int h264_intra_mb_index(int mode, bool leftAvailable, bool topAvailable) {
  if (mode != 0 || (leftAvailable && topAvailable)) return mode;
  return leftAvailable ? 4 : topAvailable ? 5 : 6;
}

// The entries of a level: intra8x8 from an h264_intra_nxn_index slot, intra16x16 and
// intra_chroma from an h264_intra_mb_index one.
constexpr int h264_intra8x8_entry(int level, int slot) { return 12 * level + slot; }
constexpr int h264_intra_mb_entry(int level, int slot) { return 7 * level + slot; }

constexpr int h264_luma_mc_index(int level, bool avg, int sizeIndex, int xFrac, int yFrac) {
  return 96 * level + 48 * (avg ? 1 : 0) + 16 * sizeIndex + 4 * yFrac + xFrac;
}

constexpr int h264_chroma_mc_index(int level, bool avg, int sizeIndex) {
  return 6 * level + 3 * (avg ? 1 : 0) + sizeIndex;
}

constexpr int h264_weight_index(int level, int sizeIndex) { return 4 * level + sizeIndex; }

constexpr int h264_add_index(int level, int kind) { return 3 * level + kind; }

// Deblocking: kind 0 vertical edge at full height, 1 horizontal edge, 2 vertical edge at half
// height; the strong filter when the bS of the edge's first segment is 4.
constexpr int h264_deblock_index(int level, int kind, int firstSegmentBs) {
  return 6 * level + 2 * kind + firstSegmentBs / 4;
}
// The same for deblock_chroma_pair (kinds 0 and 1).
constexpr int h264_deblock_pair_index(int level, int kind, int firstSegmentBs) {
  return 4 * level + 2 * kind + firstSegmentBs / 4;
}
