// The kernel tables: level 0 the plain members, level 1 the MMX-ext members, level 2 the SSE2
// members, level 3 the SSSE3 members and level 4 the AVX2 members; a family without SIMD members
// repeats its plain members at levels 1 and 2, and without members of levels 3 or 4 the level
// below's.

#include "h264dsp/H264DspTables.h"

#include <cstddef>

#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264Deblock.h"
#include "h264dsp/H264Intra.h"
#include "h264dsp/H264LumaMc.h"
#include "h264dsp/H264Transform.h"
#include "h264dsp/H264Weight.h"

namespace {

// The levels of one table from the group of each level.
template <class Fn, std::size_t N>
constexpr std::array<Fn, kH264KernelLevels * N> byLevel(const std::array<Fn, N>& plain,
                                                        const std::array<Fn, N>& mmxext,
                                                        const std::array<Fn, N>& sse2,
                                                        const std::array<Fn, N>& ssse3,
                                                        const std::array<Fn, N>& avx2) {
  static_assert(kH264KernelLevels == 5);
  const std::array<Fn, N>* groups[] = {&plain, &mmxext, &sse2, &ssse3, &avx2};
  std::array<Fn, kH264KernelLevels * N> table{};
  for (std::size_t level = 0; level < kH264KernelLevels; ++level)
    for (std::size_t i = 0; i < N; ++i) table[level * N + i] = (*groups[level])[i];
  return table;
}
// A family without SSSE3 or AVX2 members keeps SSE2's there; without AVX2 members, SSSE3's.
template <class Fn, std::size_t N>
constexpr std::array<Fn, kH264KernelLevels * N> byLevel(const std::array<Fn, N>& plain,
                                                        const std::array<Fn, N>& mmxext,
                                                        const std::array<Fn, N>& sse2) {
  return byLevel(plain, mmxext, sse2, sse2, sse2);
}
template <class Fn, std::size_t N>
constexpr std::array<Fn, kH264KernelLevels * N> byLevel(const std::array<Fn, N>& plain,
                                                        const std::array<Fn, N>& mmxext,
                                                        const std::array<Fn, N>& sse2,
                                                        const std::array<Fn, N>& ssse3) {
  return byLevel(plain, mmxext, sse2, ssse3, ssse3);
}

// The 96 per-position entries of a level: put 16, put 8, put 4, avg 16, avg 8, avg 4, each group
// in position order t = 4·yFrac + xFrac.
// clang-format off
#define H264_LUMA_GROUP(mode, width, level)                                                    \
  h264_luma_##mode##width##_mc00_##level, h264_luma_##mode##width##_mc10_##level,            \
  h264_luma_##mode##width##_mc20_##level, h264_luma_##mode##width##_mc30_##level,            \
  h264_luma_##mode##width##_mc01_##level, h264_luma_##mode##width##_mc11_##level,            \
  h264_luma_##mode##width##_mc21_##level, h264_luma_##mode##width##_mc31_##level,            \
  h264_luma_##mode##width##_mc02_##level, h264_luma_##mode##width##_mc12_##level,            \
  h264_luma_##mode##width##_mc22_##level, h264_luma_##mode##width##_mc32_##level,            \
  h264_luma_##mode##width##_mc03_##level, h264_luma_##mode##width##_mc13_##level,            \
  h264_luma_##mode##width##_mc23_##level, h264_luma_##mode##width##_mc33_##level
#define H264_LUMA_LEVEL(level)                                                                 \
  std::array<H264LumaMcFn, 96> {                                                               \
    H264_LUMA_GROUP(put, 16, level), H264_LUMA_GROUP(put, 8, level),                           \
    H264_LUMA_GROUP(put, 4, level), H264_LUMA_GROUP(avg, 16, level),                           \
    H264_LUMA_GROUP(avg, 8, level), H264_LUMA_GROUP(avg, 4, level)                             \
  }
// Level 4: the AVX2 entries of widths 16 and 8, SSE2's of width 4.
#define H264_LUMA_AVX2_LEVEL                                                                   \
  std::array<H264LumaMcFn, 96> {                                                               \
    H264_LUMA_GROUP(put, 16, avx2), H264_LUMA_GROUP(put, 8, avx2),                             \
    H264_LUMA_GROUP(put, 4, sse2), H264_LUMA_GROUP(avg, 16, avx2),                             \
    H264_LUMA_GROUP(avg, 8, avx2), H264_LUMA_GROUP(avg, 4, sse2)                               \
  }
// clang-format on

constexpr std::array<H264Intra8x8Fn, 12> kIntra8x8Plain = {
    h264_intra8x8_vertical_c,        h264_intra8x8_horizontal_c,
    h264_intra8x8_dc_c,              h264_intra8x8_diag_down_left_c,
    h264_intra8x8_diag_down_right_c, h264_intra8x8_vertical_right_c,
    h264_intra8x8_horizontal_down_c, h264_intra8x8_vertical_left_c,
    h264_intra8x8_horizontal_up_c,   h264_intra8x8_dc_left_c,
    h264_intra8x8_dc_top_c,          h264_intra8x8_dc_128_c};
constexpr std::array<H264Intra16x16Fn, 7> kIntra16x16Plain = {
    h264_intra16x16_dc_c,      h264_intra16x16_horizontal_c, h264_intra16x16_vertical_c,
    h264_intra16x16_plane_c,   h264_intra16x16_dc_left_c,    h264_intra16x16_dc_top_c,
    h264_intra16x16_dc_128_c};
constexpr std::array<H264IntraChromaFn, 7> kIntraChromaPlain = {
    h264_intra_chroma_dc_c,      h264_intra_chroma_horizontal_c, h264_intra_chroma_vertical_c,
    h264_intra_chroma_plane_c,   h264_intra_chroma_dc_left_c,    h264_intra_chroma_dc_top_c,
    h264_intra_chroma_dc_128_c};

}  // namespace

constinit const H264DspTables h264_dsp_tables = {
    .idct4 = byLevel<H264IdctFn, 2>({h264_idct4_c, h264_idct4_dc_c},
                                    {h264_idct4_mmxext, h264_idct4_dc_mmxext},
                                    {h264_idct4_sse2, h264_idct4_dc_sse2},
                                    {h264_idct4_sse2, h264_idct4_dc_sse2},
                                    {h264_idct4_avx2, h264_idct4_dc_avx2}),
    .idct8 = byLevel<H264IdctFn, 2>({h264_idct8_c, h264_idct8_dc_c},
                                    {h264_idct8_mmxext, h264_idct8_dc_mmxext},
                                    {h264_idct8_sse2, h264_idct8_dc_sse2},
                                    {h264_idct8_sse2, h264_idct8_dc_sse2},
                                    {h264_idct8_avx2, h264_idct8_dc_avx2}),
    .intra4x4 = {h264_intra4x4_vertical_c, h264_intra4x4_horizontal_c, h264_intra4x4_dc_c,
                 h264_intra4x4_diag_down_left_c, h264_intra4x4_diag_down_right_c,
                 h264_intra4x4_vertical_right_c, h264_intra4x4_horizontal_down_c,
                 h264_intra4x4_vertical_left_c, h264_intra4x4_horizontal_up_c,
                 h264_intra4x4_dc_left_c, h264_intra4x4_dc_top_c, h264_intra4x4_dc_128_c},
    // Levels 1 and 2 keep the plain members; 3 and 4 hold the SSSE3 ones.
    .intra8x8 = byLevel<H264Intra8x8Fn, 12>(
        kIntra8x8Plain, kIntra8x8Plain, kIntra8x8Plain,
        {h264_intra8x8_vertical_ssse3, h264_intra8x8_horizontal_ssse3, h264_intra8x8_dc_ssse3,
         h264_intra8x8_diag_down_left_ssse3, h264_intra8x8_diag_down_right_ssse3,
         h264_intra8x8_vertical_right_ssse3, h264_intra8x8_horizontal_down_ssse3,
         h264_intra8x8_vertical_left_ssse3, h264_intra8x8_horizontal_up_ssse3,
         h264_intra8x8_dc_left_ssse3, h264_intra8x8_dc_top_ssse3, h264_intra8x8_dc_128_ssse3}),
    .intra16x16 = byLevel<H264Intra16x16Fn, 7>(
        kIntra16x16Plain, kIntra16x16Plain, kIntra16x16Plain,
        {h264_intra16x16_dc_ssse3, h264_intra16x16_horizontal_ssse3,
         h264_intra16x16_vertical_ssse3, h264_intra16x16_plane_ssse3,
         h264_intra16x16_dc_left_ssse3, h264_intra16x16_dc_top_ssse3,
         h264_intra16x16_dc_128_ssse3}),
    .intra_chroma = byLevel<H264IntraChromaFn, 7>(
        kIntraChromaPlain, kIntraChromaPlain, kIntraChromaPlain,
        {h264_intra_chroma_dc_ssse3, h264_intra_chroma_horizontal_ssse3,
         h264_intra_chroma_vertical_ssse3, h264_intra_chroma_plane_ssse3,
         h264_intra_chroma_dc_left_ssse3, h264_intra_chroma_dc_top_ssse3,
         h264_intra_chroma_dc_128_ssse3}),
    .luma_mc = byLevel(H264_LUMA_LEVEL(c), H264_LUMA_LEVEL(mmxext), H264_LUMA_LEVEL(sse2),
                       H264_LUMA_LEVEL(sse2), H264_LUMA_AVX2_LEVEL),
    .chroma_mc = byLevel<H264ChromaMcFn, 6>(
        {h264_chroma_put8_c, h264_chroma_put4_c, h264_chroma_put2_c, h264_chroma_avg8_c,
         h264_chroma_avg4_c, h264_chroma_avg2_c},
        {h264_chroma_put8_mmxext, h264_chroma_put4_mmxext, h264_chroma_put2_mmxext,
         h264_chroma_avg8_mmxext, h264_chroma_avg4_mmxext, h264_chroma_avg2_mmxext},
        {h264_chroma_put8_sse2, h264_chroma_put4_sse2, h264_chroma_put2_sse2, h264_chroma_avg8_sse2,
         h264_chroma_avg4_sse2, h264_chroma_avg2_sse2},
        {h264_chroma_put8_ssse3, h264_chroma_put4_ssse3, h264_chroma_put2_ssse3,
         h264_chroma_avg8_ssse3, h264_chroma_avg4_ssse3, h264_chroma_avg2_ssse3},
        {h264_chroma_put8_avx2, h264_chroma_put4_ssse3, h264_chroma_put2_ssse3,
         h264_chroma_avg8_avx2, h264_chroma_avg4_ssse3, h264_chroma_avg2_ssse3}),
    .weight_luma = byLevel<H264WeightFn, 4>(
        {h264_weight16_c, h264_weight8_c, h264_weight4_c, h264_weight4_c},
        {h264_weight16_mmxext, h264_weight8_mmxext, h264_weight4_mmxext, h264_weight4_mmxext},
        {h264_weight16_sse2, h264_weight8_sse2, h264_weight4_sse2, h264_weight4_sse2},
        {h264_weight16_sse2, h264_weight8_sse2, h264_weight4_sse2, h264_weight4_sse2},
        {h264_weight16_avx2, h264_weight8_avx2, h264_weight4_sse2, h264_weight4_sse2}),
    .biweight_luma = byLevel<H264BiweightFn, 4>(
        {h264_biweight16_c, h264_biweight8_c, h264_biweight4_c, h264_biweight4_c},
        {h264_biweight16_mmxext, h264_biweight8_mmxext, h264_biweight4_mmxext,
         h264_biweight4_mmxext},
        {h264_biweight16_sse2, h264_biweight8_sse2, h264_biweight4_sse2, h264_biweight4_sse2},
        {h264_biweight16_sse2, h264_biweight8_sse2, h264_biweight4_sse2, h264_biweight4_sse2},
        {h264_biweight16_avx2, h264_biweight8_avx2, h264_biweight4_sse2, h264_biweight4_sse2}),
    .weight_chroma = byLevel<H264WeightFn, 4>(
        {h264_weight8_c, h264_weight4_c, h264_weight4_c, h264_weight4_c},
        {h264_weight8_mmxext, h264_weight4_mmxext, h264_weight4_mmxext, h264_weight4_mmxext},
        {h264_weight8_sse2, h264_weight4_sse2, h264_weight4_sse2, h264_weight4_sse2},
        {h264_weight8_sse2, h264_weight4_sse2, h264_weight4_sse2, h264_weight4_sse2},
        {h264_weight8_avx2, h264_weight4_sse2, h264_weight4_sse2, h264_weight4_sse2}),
    .biweight_chroma = byLevel<H264BiweightFn, 4>(
        {h264_biweight8_c, h264_biweight4_c, h264_biweight4_c, h264_biweight4_c},
        {h264_biweight8_mmxext, h264_biweight4_mmxext, h264_biweight4_mmxext,
         h264_biweight4_mmxext},
        {h264_biweight8_sse2, h264_biweight4_sse2, h264_biweight4_sse2, h264_biweight4_sse2},
        {h264_biweight8_sse2, h264_biweight4_sse2, h264_biweight4_sse2, h264_biweight4_sse2},
        {h264_biweight8_avx2, h264_biweight4_sse2, h264_biweight4_sse2, h264_biweight4_sse2}),
    .add_luma =
        byLevel<H264AddFn, 3>({h264_add4x4_c, h264_add8x8_c, h264_add16x16_c},
                              {h264_add4x4_mmxext, h264_add8x8_mmxext, h264_add16x16_mmxext},
                              {h264_add4x4_sse2, h264_add8x8_sse2, h264_add16x16_sse2},
                              {h264_add4x4_sse2, h264_add8x8_sse2, h264_add16x16_sse2},
                              {h264_add4x4_sse2, h264_add8x8_avx2, h264_add16x16_avx2}),
    .add_chroma =
        byLevel<H264AddFn, 3>({h264_add4x4_c, h264_add_chroma8x8_c, h264_add16x16_c},
                              {h264_add4x4_mmxext, h264_add_chroma8x8_mmxext, h264_add16x16_mmxext},
                              {h264_add4x4_sse2, h264_add_chroma8x8_sse2, h264_add16x16_sse2},
                              {h264_add4x4_sse2, h264_add_chroma8x8_sse2, h264_add16x16_sse2},
                              {h264_add4x4_sse2, h264_add_chroma8x8_avx2, h264_add16x16_avx2}),
    .copy_luma = byLevel<H264CopyLumaFn, 1>({h264_copy_luma16_c}, {h264_copy_luma16_mmxext},
                                            {h264_copy_luma16_sse2}),
    .copy_chroma = byLevel<H264CopyChromaFn, 1>({h264_copy_chroma8_c}, {h264_copy_chroma8_mmxext},
                                                {h264_copy_chroma8_sse2}),
    .deblock_luma = byLevel<H264DeblockFn, 6>(
        {h264_deblock_luma_v_normal_c, h264_deblock_luma_v_strong_c, h264_deblock_luma_h_normal_c,
         h264_deblock_luma_h_strong_c, h264_deblock_luma_v8_normal_c,
         h264_deblock_luma_v8_strong_c},
        {h264_deblock_luma_v_normal_mmxext, h264_deblock_luma_v_strong_mmxext,
         h264_deblock_luma_h_normal_mmxext, h264_deblock_luma_h_strong_mmxext,
         h264_deblock_luma_v8_normal_mmxext, h264_deblock_luma_v8_strong_mmxext},
        {h264_deblock_luma_v_normal_sse2, h264_deblock_luma_v_strong_sse2,
         h264_deblock_luma_h_normal_sse2, h264_deblock_luma_h_strong_sse2,
         h264_deblock_luma_v8_normal_sse2, h264_deblock_luma_v8_strong_sse2},
        {h264_deblock_luma_v_normal_sse2, h264_deblock_luma_v_strong_sse2,
         h264_deblock_luma_h_normal_sse2, h264_deblock_luma_h_strong_sse2,
         h264_deblock_luma_v8_normal_sse2, h264_deblock_luma_v8_strong_sse2},
        {h264_deblock_luma_v_normal_avx2, h264_deblock_luma_v_strong_avx2,
         h264_deblock_luma_h_normal_avx2, h264_deblock_luma_h_strong_avx2,
         h264_deblock_luma_v8_normal_sse2, h264_deblock_luma_v8_strong_sse2}),
    .deblock_chroma = byLevel<H264DeblockFn, 6>(
        {h264_deblock_chroma_v_normal_c, h264_deblock_chroma_v_strong_c,
         h264_deblock_chroma_h_normal_c, h264_deblock_chroma_h_strong_c,
         h264_deblock_chroma_v4_normal_c, h264_deblock_chroma_v4_strong_c},
        {h264_deblock_chroma_v_normal_mmxext, h264_deblock_chroma_v_strong_mmxext,
         h264_deblock_chroma_h_normal_mmxext, h264_deblock_chroma_h_strong_mmxext,
         h264_deblock_chroma_v4_normal_mmxext, h264_deblock_chroma_v4_strong_mmxext},
        {h264_deblock_chroma_v_normal_sse2, h264_deblock_chroma_v_strong_sse2,
         h264_deblock_chroma_h_normal_sse2, h264_deblock_chroma_h_strong_sse2,
         h264_deblock_chroma_v4_normal_sse2, h264_deblock_chroma_v4_strong_sse2}),
    .deblock_chroma_pair = byLevel<H264DeblockPairFn, 4>(
        {h264_deblock_chroma_pair_v_normal_c, h264_deblock_chroma_pair_v_strong_c,
         h264_deblock_chroma_pair_h_normal_c, h264_deblock_chroma_pair_h_strong_c},
        {h264_deblock_chroma_pair_v_normal_mmxext, h264_deblock_chroma_pair_v_strong_mmxext,
         h264_deblock_chroma_pair_h_normal_mmxext, h264_deblock_chroma_pair_h_strong_mmxext},
        {h264_deblock_chroma_pair_v_normal_sse2, h264_deblock_chroma_pair_v_strong_sse2,
         h264_deblock_chroma_pair_h_normal_sse2, h264_deblock_chroma_pair_h_strong_sse2},
        {h264_deblock_chroma_pair_v_normal_sse2, h264_deblock_chroma_pair_v_strong_sse2,
         h264_deblock_chroma_pair_h_normal_sse2, h264_deblock_chroma_pair_h_strong_sse2},
        {h264_deblock_chroma_pair_v_normal_avx2, h264_deblock_chroma_pair_v_strong_avx2,
         h264_deblock_chroma_pair_h_normal_avx2, h264_deblock_chroma_pair_h_strong_avx2}),
};
