// The kernel tables: level choice, index formulas, and every slot filled at every level.

#include <gtest/gtest.h>

#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264Deblock.h"
#include "h264dsp/H264DspTables.h"
#include "h264dsp/H264Intra.h"
#include "h264dsp/H264LumaMc.h"
#include "h264dsp/H264Transform.h"
#include "h264dsp/H264Weight.h"

namespace {

const H264DspTables& T = h264_dsp_tables;

TEST(KernelTables, LevelFollowsTheCpuFlags) {
  EXPECT_EQ(h264_kernel_level(0), 0);
  EXPECT_EQ(h264_kernel_level(0x20), 0);  // MMX alone is not enough
  EXPECT_EQ(h264_kernel_level(0x200), 1);
  EXPECT_EQ(h264_kernel_level(0x220), 1);
  EXPECT_EQ(h264_kernel_level(0x2000), 2);
  EXPECT_EQ(h264_kernel_level(0x2200), 2);
  EXPECT_EQ(h264_kernel_level(0x102200), 3);  // SSSE3
  EXPECT_EQ(h264_kernel_level(0x122200), 4);  // and AVX2
  EXPECT_EQ(h264_kernel_level(0x100200), 1);  // SSSE3 without SSE2 is no level of its own
  EXPECT_EQ(h264_kernel_level(0x22200), 2);   // nor AVX2 without SSSE3
}

template <class Fn, size_t N>
void expectEverySlotFilled(const char* name, const std::array<Fn, N>& table) {
  for (size_t i = 0; i < N; ++i) EXPECT_NE(table[i], nullptr) << name << "[" << i << "]";
}

TEST(KernelTables, EverySlotIsFilledAtEveryLevel) {
  expectEverySlotFilled("idct4", T.idct4);
  expectEverySlotFilled("idct8", T.idct8);
  expectEverySlotFilled("intra4x4", T.intra4x4);
  expectEverySlotFilled("intra8x8", T.intra8x8);
  expectEverySlotFilled("intra16x16", T.intra16x16);
  expectEverySlotFilled("intra_chroma", T.intra_chroma);
  expectEverySlotFilled("luma_mc", T.luma_mc);
  expectEverySlotFilled("chroma_mc", T.chroma_mc);
  expectEverySlotFilled("weight_luma", T.weight_luma);
  expectEverySlotFilled("biweight_luma", T.biweight_luma);
  expectEverySlotFilled("weight_chroma", T.weight_chroma);
  expectEverySlotFilled("biweight_chroma", T.biweight_chroma);
  expectEverySlotFilled("add_luma", T.add_luma);
  expectEverySlotFilled("add_chroma", T.add_chroma);
  expectEverySlotFilled("copy_luma", T.copy_luma);
  expectEverySlotFilled("copy_chroma", T.copy_chroma);
  expectEverySlotFilled("deblock_luma", T.deblock_luma);
  expectEverySlotFilled("deblock_chroma", T.deblock_chroma);
  expectEverySlotFilled("deblock_chroma_pair", T.deblock_chroma_pair);
}

// Levels 1 and 2 hold members of their own, each different from the plain member of its slot.
template <class Fn, size_t N>
void expectLevelsHoldTheirOwn(const char* name, const std::array<Fn, N>& table) {
  constexpr size_t perLevel = N / kH264KernelLevels;
  for (size_t level = 1; level < kH264KernelLevels; ++level)
    for (size_t slot = 0; slot < perLevel; ++slot)
      EXPECT_NE(table[level * perLevel + slot], table[slot])
          << name << " level " << level << " slot " << slot;
}

TEST(KernelTables, SimdLevelsHoldTheirOwnMembers) {
  expectLevelsHoldTheirOwn("luma_mc", T.luma_mc);
  expectLevelsHoldTheirOwn("chroma_mc", T.chroma_mc);
  expectLevelsHoldTheirOwn("idct4", T.idct4);
  expectLevelsHoldTheirOwn("idct8", T.idct8);
  expectLevelsHoldTheirOwn("add_luma", T.add_luma);
  expectLevelsHoldTheirOwn("add_chroma", T.add_chroma);
  expectLevelsHoldTheirOwn("copy_luma", T.copy_luma);
  expectLevelsHoldTheirOwn("copy_chroma", T.copy_chroma);
  expectLevelsHoldTheirOwn("deblock_luma", T.deblock_luma);
  expectLevelsHoldTheirOwn("weight_luma", T.weight_luma);
  expectLevelsHoldTheirOwn("biweight_luma", T.biweight_luma);
  expectLevelsHoldTheirOwn("weight_chroma", T.weight_chroma);
  expectLevelsHoldTheirOwn("biweight_chroma", T.biweight_chroma);
  expectLevelsHoldTheirOwn("deblock_chroma", T.deblock_chroma);
  expectLevelsHoldTheirOwn("deblock_chroma_pair", T.deblock_chroma_pair);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(1, false, 0, 2, 1)], &h264_luma_put16_mc21_mmxext);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(1, true, 2, 3, 3)], &h264_luma_avg4_mc33_mmxext);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(2, false, 0, 0, 0)], &h264_luma_put16_mc00_sse2);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(2, true, 1, 1, 2)], &h264_luma_avg8_mc12_sse2);
  // Level 3 holds SSE2's luma entries and the SSSE3 chroma kernels; level 4 the AVX2 entries of
  // widths 16 and 8, SSE2's of width 4, the AVX2 chroma kernels of width 8 and the SSSE3 ones of
  // widths 4 and 2, the AVX2 weighting of widths 16 and 8 and SSE2's of width 4.
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(3, false, 0, 2, 1)], &h264_luma_put16_mc21_sse2);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(4, false, 0, 2, 1)], &h264_luma_put16_mc21_avx2);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(4, true, 0, 3, 3)], &h264_luma_avg16_mc33_avx2);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(4, false, 1, 2, 1)], &h264_luma_put8_mc21_avx2);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(4, true, 2, 1, 3)], &h264_luma_avg4_mc13_sse2);
  EXPECT_EQ(T.weight_luma[h264_weight_index(3, 0)], &h264_weight16_sse2);
  EXPECT_EQ(T.weight_luma[h264_weight_index(4, 0)], &h264_weight16_avx2);
  EXPECT_EQ(T.biweight_luma[h264_weight_index(4, 1)], &h264_biweight8_avx2);
  EXPECT_EQ(T.biweight_luma[h264_weight_index(4, 2)], &h264_biweight4_sse2);
  EXPECT_EQ(T.weight_chroma[h264_weight_index(4, 0)], &h264_weight8_avx2);
  EXPECT_EQ(T.biweight_chroma[h264_weight_index(4, 1)], &h264_biweight4_sse2);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(3, false, 0)], &h264_chroma_put8_ssse3);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(4, true, 2)], &h264_chroma_avg2_ssse3);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(4, false, 0)], &h264_chroma_put8_avx2);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(4, true, 0)], &h264_chroma_avg8_avx2);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(4, false, 1)], &h264_chroma_put4_ssse3);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(4, 0, 1)], &h264_deblock_luma_v_normal_avx2);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(4, 1, 2)],
            &h264_deblock_chroma_pair_h_normal_avx2);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(3, 1, 2)],
            &h264_deblock_chroma_pair_h_normal_sse2);
}

TEST(KernelTables, TransformIndexSelectsFullOrDcOnly) {
  EXPECT_EQ(T.idct4[h264_idct_index(0, false)], &h264_idct4_c);
  EXPECT_EQ(T.idct4[h264_idct_index(0, true)], &h264_idct4_dc_c);
  EXPECT_EQ(T.idct8[h264_idct_index(0, false)], &h264_idct8_c);
  EXPECT_EQ(T.idct8[h264_idct_index(2, true)], &h264_idct8_dc_sse2);
  EXPECT_EQ(T.idct8[h264_idct_index(1, false)], &h264_idct8_mmxext);
  EXPECT_EQ(h264_idct_index(2, true), 5);
  // Level 3 keeps SSE2's transforms and adds; level 4 has its own but the one-block 4x4 add.
  EXPECT_EQ(T.idct8[h264_idct_index(3, false)], &h264_idct8_sse2);
  EXPECT_EQ(T.idct8[h264_idct_index(4, false)], &h264_idct8_avx2);
  EXPECT_EQ(T.idct8[h264_idct_index(4, true)], &h264_idct8_dc_avx2);
  EXPECT_EQ(T.idct4[h264_idct_index(4, false)], &h264_idct4_avx2);
  EXPECT_EQ(T.idct4[h264_idct_index(4, true)], &h264_idct4_dc_avx2);
  EXPECT_EQ(T.add_luma[h264_add_index(3, 1)], &h264_add8x8_sse2);
  EXPECT_EQ(T.add_luma[h264_add_index(4, 0)], &h264_add4x4_sse2);
  EXPECT_EQ(T.add_luma[h264_add_index(4, 1)], &h264_add8x8_avx2);
  EXPECT_EQ(T.add_luma[h264_add_index(4, 2)], &h264_add16x16_avx2);
  EXPECT_EQ(T.add_chroma[h264_add_index(4, 1)], &h264_add_chroma8x8_avx2);
}

TEST(KernelTables, IntraIndexTakesTheDcFormOfTheAvailableNeighbours) {
  struct Case {
    int mode;
    bool left, top;
    int slot;
  };
  const Case nxn[] = {{2, true, true, 2},    {2, true, false, 9}, {2, false, true, 10},
                      {2, false, false, 11}, {0, false, true, 0}, {8, true, false, 8}};
  for (const Case& c : nxn) EXPECT_EQ(h264_intra_nxn_index(c.mode, c.left, c.top), c.slot);
  const Case mb[] = {{0, true, true, 0},   {0, true, false, 4}, {0, false, true, 5},
                     {0, false, false, 6}, {3, true, true, 3},  {1, true, false, 1}};
  for (const Case& c : mb) EXPECT_EQ(h264_intra_mb_index(c.mode, c.left, c.top), c.slot);
  EXPECT_EQ(T.intra4x4[10], &h264_intra4x4_dc_top_c);
  EXPECT_EQ(T.intra4x4[11], &h264_intra4x4_dc_128_c);
  EXPECT_EQ(T.intra8x8[9], &h264_intra8x8_dc_left_c);
  EXPECT_EQ(T.intra16x16[5], &h264_intra16x16_dc_top_c);
  EXPECT_EQ(T.intra16x16[2], &h264_intra16x16_vertical_c);
  EXPECT_EQ(T.intra_chroma[6], &h264_intra_chroma_dc_128_c);
  EXPECT_EQ(T.intra_chroma[3], &h264_intra_chroma_plane_c);
  // Levels 1 and 2 keep the plain intra members; 3 and 4 take the SSSE3 ones.
  EXPECT_EQ(T.intra8x8[h264_intra8x8_entry(2, 2)], &h264_intra8x8_dc_c);
  EXPECT_EQ(T.intra8x8[h264_intra8x8_entry(3, 4)], &h264_intra8x8_diag_down_right_ssse3);
  EXPECT_EQ(T.intra8x8[h264_intra8x8_entry(4, 5)], &h264_intra8x8_vertical_right_ssse3);
  EXPECT_EQ(T.intra16x16[h264_intra_mb_entry(4, 3)], &h264_intra16x16_plane_ssse3);
  EXPECT_EQ(T.intra_chroma[h264_intra_mb_entry(3, 0)], &h264_intra_chroma_dc_ssse3);
}

TEST(KernelTables, LumaIndexFollowsLevelModeSizeAndPosition) {
  // Position (3, 1) at level 2 in average mode, 8 wide.
  EXPECT_EQ(h264_luma_mc_index(2, true, 1, 3, 1), 96 * 2 + 48 + 16 + 7);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(0, false, 0, 2, 1)], &h264_luma_put16_mc21_c);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(0, true, 2, 0, 0)], &h264_luma_avg4_mc00_c);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(0, false, 1, 3, 3)], &h264_luma_put8_mc33_c);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(0, true, 0, 1, 2)], &h264_luma_avg16_mc12_c);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(0, true, 2, 3, 3)], &h264_luma_avg4_mc33_c);
  EXPECT_EQ(T.luma_mc[h264_luma_mc_index(2, false, 1, 0, 2)], &h264_luma_put8_mc02_sse2);
}

TEST(KernelTables, ChromaAndWeightIndicesFollowLevelModeAndSize) {
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(0, false, 0)], &h264_chroma_put8_c);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(0, true, 2)], &h264_chroma_avg2_c);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(1, false, 1)], &h264_chroma_put4_mmxext);
  EXPECT_EQ(T.chroma_mc[h264_chroma_mc_index(2, true, 0)], &h264_chroma_avg8_sse2);
  EXPECT_EQ(T.weight_luma[h264_weight_index(0, 0)], &h264_weight16_c);
  EXPECT_EQ(T.weight_luma[h264_weight_index(0, 3)], &h264_weight4_c);
  EXPECT_EQ(T.biweight_luma[h264_weight_index(2, 1)], &h264_biweight8_sse2);
  // Chroma is half as wide; the 2-wide block of a 4-wide partition takes the 4-wide kernel.
  EXPECT_EQ(T.weight_chroma[h264_weight_index(0, 0)], &h264_weight8_c);
  EXPECT_EQ(T.weight_chroma[h264_weight_index(0, 2)], &h264_weight4_c);
  EXPECT_EQ(T.biweight_chroma[h264_weight_index(1, 1)], &h264_biweight4_mmxext);
}

TEST(KernelTables, AddAndCopyIndices) {
  EXPECT_EQ(T.add_luma[h264_add_index(0, 0)], &h264_add4x4_c);
  EXPECT_EQ(T.add_luma[h264_add_index(0, 1)], &h264_add8x8_c);
  EXPECT_EQ(T.add_luma[h264_add_index(0, 2)], &h264_add16x16_c);
  EXPECT_EQ(T.add_chroma[h264_add_index(0, 1)], &h264_add_chroma8x8_c);
  EXPECT_EQ(T.add_chroma[h264_add_index(2, 2)], &h264_add16x16_sse2);
  EXPECT_EQ(T.add_chroma[h264_add_index(1, 1)], &h264_add_chroma8x8_mmxext);
  EXPECT_EQ(T.copy_luma[0], &h264_copy_luma16_c);
  EXPECT_EQ(T.copy_chroma[1], &h264_copy_chroma8_mmxext);
  EXPECT_EQ(T.copy_luma[2], &h264_copy_luma16_sse2);
}

TEST(KernelTables, DeblockIndexTakesKindAndStrongFromTheFirstSegment) {
  EXPECT_EQ(h264_deblock_index(1, 2, 4), 6 + 4 + 1);
  EXPECT_EQ(h264_deblock_index(0, 1, 3), 2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(0, 0, 2)], &h264_deblock_luma_v_normal_c);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(0, 0, 4)], &h264_deblock_luma_v_strong_c);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(0, 1, 1)], &h264_deblock_luma_h_normal_c);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(0, 1, 4)], &h264_deblock_luma_h_strong_c);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(0, 2, 3)], &h264_deblock_luma_v8_normal_c);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(0, 2, 4)], &h264_deblock_luma_v8_strong_c);
  EXPECT_EQ(T.deblock_chroma[h264_deblock_index(0, 2, 4)], &h264_deblock_chroma_v4_strong_c);
  EXPECT_EQ(T.deblock_chroma[h264_deblock_index(0, 1, 1)], &h264_deblock_chroma_h_normal_c);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(2, 1, 2)], &h264_deblock_luma_h_normal_sse2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(1, 2, 4)], &h264_deblock_luma_v8_strong_mmxext);
  EXPECT_EQ(T.deblock_chroma[h264_deblock_index(2, 0, 4)], &h264_deblock_chroma_v_strong_sse2);
  // Level 4 holds the AVX2 16-line luma edges and level 2's half-height ones.
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(4, 0, 2)], &h264_deblock_luma_v_normal_avx2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(4, 1, 1)], &h264_deblock_luma_h_normal_avx2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(4, 1, 4)], &h264_deblock_luma_h_strong_avx2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(4, 0, 4)], &h264_deblock_luma_v_strong_avx2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(4, 2, 4)], &h264_deblock_luma_v8_strong_sse2);
  EXPECT_EQ(T.deblock_luma[h264_deblock_index(3, 0, 2)], &h264_deblock_luma_v_normal_sse2);
  EXPECT_EQ(h264_deblock_pair_index(2, 1, 4), 8 + 2 + 1);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(0, 0, 2)],
            &h264_deblock_chroma_pair_v_normal_c);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(0, 1, 4)],
            &h264_deblock_chroma_pair_h_strong_c);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(1, 0, 4)],
            &h264_deblock_chroma_pair_v_strong_mmxext);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(2, 1, 3)],
            &h264_deblock_chroma_pair_h_normal_sse2);
  EXPECT_EQ(T.deblock_chroma_pair[h264_deblock_pair_index(4, 0, 1)],
            &h264_deblock_chroma_pair_v_normal_avx2);
}

TEST(KernelTables, NamedTablesAreViewsOfTheSameArrays) {
  EXPECT_EQ(&h264_idct4_table, &T.idct4);
  EXPECT_EQ(&h264_idct8_table, &T.idct8);
  EXPECT_EQ(&h264_add_luma_table, &T.add_luma);
  EXPECT_EQ(&h264_add_chroma_table, &T.add_chroma);
  EXPECT_EQ(&h264_store_luma_table, &T.copy_luma);
  EXPECT_EQ(&h264_store_chroma_table, &T.copy_chroma);
  EXPECT_EQ(&h264_chroma_mc_table, &T.chroma_mc);
  EXPECT_EQ(&h264_weight_luma_table, &T.weight_luma);
  EXPECT_EQ(&h264_biweight_luma_table, &T.biweight_luma);
  EXPECT_EQ(&h264_weight_chroma_table, &T.weight_chroma);
  EXPECT_EQ(&h264_biweight_chroma_table, &T.biweight_chroma);
  EXPECT_EQ(&h264_deblock_luma_table, &T.deblock_luma);
  EXPECT_EQ(&h264_deblock_chroma_table, &T.deblock_chroma);
  EXPECT_EQ(&h264_deblock_chroma_pair_table, &T.deblock_chroma_pair);
}

}  // namespace
