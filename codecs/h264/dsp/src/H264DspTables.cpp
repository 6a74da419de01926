// The kernel tables. Levels 1 and 2 hold the plain members until SIMD members replace them.

#include "h264dsp/H264DspTables.h"

#include <cstddef>

#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264Deblock.h"
#include "h264dsp/H264Intra.h"
#include "h264dsp/H264LumaMc.h"
#include "h264dsp/H264Transform.h"
#include "h264dsp/H264Weight.h"

namespace {

// One group of members repeated for every kernel level.
template <class Fn, std::size_t N>
constexpr std::array<Fn, kH264KernelLevels * N> atEveryLevel(const std::array<Fn, N>& group) {
  std::array<Fn, kH264KernelLevels * N> table{};
  for (int level = 0; level < kH264KernelLevels; ++level) {
    for (std::size_t i = 0; i < N; ++i) table[level * N + i] = group[i];
  }
  return table;
}

// The 96 plain per-position entries: put 16, put 8, put 4, avg 16, avg 8, avg 4, each group in
// position order t = 4·yFrac + xFrac.
constexpr std::array<H264LumaMcFn, 96> kPlainLumaMc = {
    h264_luma_put16_mc00_c, h264_luma_put16_mc10_c, h264_luma_put16_mc20_c, h264_luma_put16_mc30_c,
    h264_luma_put16_mc01_c, h264_luma_put16_mc11_c, h264_luma_put16_mc21_c, h264_luma_put16_mc31_c,
    h264_luma_put16_mc02_c, h264_luma_put16_mc12_c, h264_luma_put16_mc22_c, h264_luma_put16_mc32_c,
    h264_luma_put16_mc03_c, h264_luma_put16_mc13_c, h264_luma_put16_mc23_c, h264_luma_put16_mc33_c,
    h264_luma_put8_mc00_c,  h264_luma_put8_mc10_c,  h264_luma_put8_mc20_c,  h264_luma_put8_mc30_c,
    h264_luma_put8_mc01_c,  h264_luma_put8_mc11_c,  h264_luma_put8_mc21_c,  h264_luma_put8_mc31_c,
    h264_luma_put8_mc02_c,  h264_luma_put8_mc12_c,  h264_luma_put8_mc22_c,  h264_luma_put8_mc32_c,
    h264_luma_put8_mc03_c,  h264_luma_put8_mc13_c,  h264_luma_put8_mc23_c,  h264_luma_put8_mc33_c,
    h264_luma_put4_mc00_c,  h264_luma_put4_mc10_c,  h264_luma_put4_mc20_c,  h264_luma_put4_mc30_c,
    h264_luma_put4_mc01_c,  h264_luma_put4_mc11_c,  h264_luma_put4_mc21_c,  h264_luma_put4_mc31_c,
    h264_luma_put4_mc02_c,  h264_luma_put4_mc12_c,  h264_luma_put4_mc22_c,  h264_luma_put4_mc32_c,
    h264_luma_put4_mc03_c,  h264_luma_put4_mc13_c,  h264_luma_put4_mc23_c,  h264_luma_put4_mc33_c,
    h264_luma_avg16_mc00_c, h264_luma_avg16_mc10_c, h264_luma_avg16_mc20_c, h264_luma_avg16_mc30_c,
    h264_luma_avg16_mc01_c, h264_luma_avg16_mc11_c, h264_luma_avg16_mc21_c, h264_luma_avg16_mc31_c,
    h264_luma_avg16_mc02_c, h264_luma_avg16_mc12_c, h264_luma_avg16_mc22_c, h264_luma_avg16_mc32_c,
    h264_luma_avg16_mc03_c, h264_luma_avg16_mc13_c, h264_luma_avg16_mc23_c, h264_luma_avg16_mc33_c,
    h264_luma_avg8_mc00_c,  h264_luma_avg8_mc10_c,  h264_luma_avg8_mc20_c,  h264_luma_avg8_mc30_c,
    h264_luma_avg8_mc01_c,  h264_luma_avg8_mc11_c,  h264_luma_avg8_mc21_c,  h264_luma_avg8_mc31_c,
    h264_luma_avg8_mc02_c,  h264_luma_avg8_mc12_c,  h264_luma_avg8_mc22_c,  h264_luma_avg8_mc32_c,
    h264_luma_avg8_mc03_c,  h264_luma_avg8_mc13_c,  h264_luma_avg8_mc23_c,  h264_luma_avg8_mc33_c,
    h264_luma_avg4_mc00_c,  h264_luma_avg4_mc10_c,  h264_luma_avg4_mc20_c,  h264_luma_avg4_mc30_c,
    h264_luma_avg4_mc01_c,  h264_luma_avg4_mc11_c,  h264_luma_avg4_mc21_c,  h264_luma_avg4_mc31_c,
    h264_luma_avg4_mc02_c,  h264_luma_avg4_mc12_c,  h264_luma_avg4_mc22_c,  h264_luma_avg4_mc32_c,
    h264_luma_avg4_mc03_c,  h264_luma_avg4_mc13_c,  h264_luma_avg4_mc23_c,  h264_luma_avg4_mc33_c,
};

}  // namespace

constinit const H264DspTables h264_dsp_tables = {
    .idct4 = atEveryLevel<H264IdctFn, 2>({h264_idct4_c, h264_idct4_dc_c}),
    .idct8 = atEveryLevel<H264IdctFn, 2>({h264_idct8_c, h264_idct8_dc_c}),
    .intra4x4 = {h264_intra4x4_vertical_c, h264_intra4x4_horizontal_c, h264_intra4x4_dc_c,
                 h264_intra4x4_diag_down_left_c, h264_intra4x4_diag_down_right_c,
                 h264_intra4x4_vertical_right_c, h264_intra4x4_horizontal_down_c,
                 h264_intra4x4_vertical_left_c, h264_intra4x4_horizontal_up_c,
                 h264_intra4x4_dc_left_c, h264_intra4x4_dc_top_c, h264_intra4x4_dc_128_c},
    .intra8x8 = {h264_intra8x8_vertical_c, h264_intra8x8_horizontal_c, h264_intra8x8_dc_c,
                 h264_intra8x8_diag_down_left_c, h264_intra8x8_diag_down_right_c,
                 h264_intra8x8_vertical_right_c, h264_intra8x8_horizontal_down_c,
                 h264_intra8x8_vertical_left_c, h264_intra8x8_horizontal_up_c,
                 h264_intra8x8_dc_left_c, h264_intra8x8_dc_top_c, h264_intra8x8_dc_128_c},
    .intra16x16 = {h264_intra16x16_dc_c, h264_intra16x16_horizontal_c, h264_intra16x16_vertical_c,
                   h264_intra16x16_plane_c, h264_intra16x16_dc_left_c, h264_intra16x16_dc_top_c,
                   h264_intra16x16_dc_128_c},
    .intra_chroma = {h264_intra_chroma_dc_c, h264_intra_chroma_horizontal_c,
                     h264_intra_chroma_vertical_c, h264_intra_chroma_plane_c,
                     h264_intra_chroma_dc_left_c, h264_intra_chroma_dc_top_c,
                     h264_intra_chroma_dc_128_c},
    .luma_mc = atEveryLevel(kPlainLumaMc),
    .chroma_mc = atEveryLevel<H264ChromaMcFn, 6>({h264_chroma_put8_c, h264_chroma_put4_c,
                                                  h264_chroma_put2_c, h264_chroma_avg8_c,
                                                  h264_chroma_avg4_c, h264_chroma_avg2_c}),
    .weight_luma = atEveryLevel<H264WeightFn, 4>(
        {h264_weight16_c, h264_weight8_c, h264_weight4_c, h264_weight4_c}),
    .biweight_luma = atEveryLevel<H264BiweightFn, 4>(
        {h264_biweight16_c, h264_biweight8_c, h264_biweight4_c, h264_biweight4_c}),
    .weight_chroma = atEveryLevel<H264WeightFn, 4>(
        {h264_weight8_c, h264_weight4_c, h264_weight4_c, h264_weight4_c}),
    .biweight_chroma = atEveryLevel<H264BiweightFn, 4>(
        {h264_biweight8_c, h264_biweight4_c, h264_biweight4_c, h264_biweight4_c}),
    .add_luma = atEveryLevel<H264AddFn, 3>({h264_add4x4_c, h264_add8x8_c, h264_add16x16_c}),
    .add_chroma =
        atEveryLevel<H264AddFn, 3>({h264_add4x4_c, h264_add_chroma8x8_c, h264_add16x16_c}),
    .copy_luma = atEveryLevel<H264CopyLumaFn, 1>({h264_copy_luma16_c}),
    .copy_chroma = atEveryLevel<H264CopyChromaFn, 1>({h264_copy_chroma8_c}),
    .deblock_luma = atEveryLevel<H264DeblockFn, 6>(
        {h264_deblock_luma_v_normal_c, h264_deblock_luma_v_strong_c, h264_deblock_luma_h_normal_c,
         h264_deblock_luma_h_strong_c, h264_deblock_luma_v8_normal_c,
         h264_deblock_luma_v8_strong_c}),
    .deblock_chroma = atEveryLevel<H264DeblockFn, 6>(
        {h264_deblock_chroma_v_normal_c, h264_deblock_chroma_v_strong_c,
         h264_deblock_chroma_h_normal_c, h264_deblock_chroma_h_strong_c,
         h264_deblock_chroma_v4_normal_c, h264_deblock_chroma_v4_strong_c}),
};
