// The kernels of planar 4:2:0 sources (source class 0) into the packed YUV and RGB destinations
// (UYVY, UyVy, YUY2, YuYv, VUYA, AYUV, BGR4, R32C, ARGB, BGR3, R565, R555, R24C) in modes 0, 1,
// 4, 5 and 6 at every level: the walkers of Walk420.h bound to each level's rows. AYUV and VUYA
// serve modes 4 and 5 with the walkers of modes 0 and 1 (4:4:4 keeps each chroma sample whole).
// R24C has real R24C kernels at every level, so it gives the same colours whichever level runs.
#pragma once

#include <initializer_list>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/Walk420.h"
#include "rows/RowPrimitives.h"

namespace colconv_kernels {

// The depth reducer, the chroma upsampler and the filter weights of each level. The MMX-ext
// level filters with the MMX upsampler.
struct LevelPlain {
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_c;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_c;
  static constexpr const ColconvUpsampleWeights* weights = &colconv_upsample_weights;
};
struct LevelMmx {
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_mmx;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_mmx;
  static constexpr const ColconvUpsampleWeights* weights = &colconv_upsample_weights;
};
struct LevelMmxExt {
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_mmxext;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_mmx;
  static constexpr const ColconvUpsampleWeights* weights = &colconv_upsample_weights;
};
struct LevelSse2 {
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_sse2;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_sse2;
  static constexpr const ColconvUpsampleWeights* weights = &colconv_upsample_weights;
};

constexpr uint8_t modeBits(std::initializer_list<int> modes) {
  uint8_t bits = 0;
  for (int m : modes) bits = static_cast<uint8_t>(bits | 1u << m);
  return bits;
}

// The five kernels of a destination whose modes 4 and 5 filter the chroma.
#define COLCONV_420_FILTERED(level, dst, Row, Level)                                             \
  ColconvKernelInstance{level, 0, dst, modeBits({0}), colconv_walk_420_progressive<Row, Level>}, \
      ColconvKernelInstance{level, 0, dst, modeBits({1}),                                        \
                            colconv_walk_420_interlaced<Row, Level>},                            \
      ColconvKernelInstance{level, 0, dst, modeBits({4}),                                        \
                            colconv_walk_420_progressive_filtered<Row, Level>},                  \
      ColconvKernelInstance{level, 0, dst, modeBits({5}),                                        \
                            colconv_walk_420_interlaced_filtered<Row, Level>},                   \
      ColconvKernelInstance {                                                                    \
    level, 0, dst, modeBits({6}), colconv_walk_420_fieldswap<Row, Level>                         \
  }

// The three kernels of a 4:4:4 destination: modes 4 and 5 are modes 0 and 1.
#define COLCONV_420_UNFILTERED(level, dst, Row, Level)                   \
  ColconvKernelInstance{level, 0, dst, modeBits({0, 4}),                 \
                        colconv_walk_420_progressive<Row, Level>},       \
      ColconvKernelInstance{level, 0, dst, modeBits({1, 5}),             \
                            colconv_walk_420_interlaced<Row, Level>},    \
      ColconvKernelInstance {                                            \
    level, 0, dst, modeBits({6}), colconv_walk_420_fieldswap<Row, Level> \
  }

#define COLCONV_420_LEVEL(level, Level, suffix)                                         \
  COLCONV_420_FILTERED(level, kColconvUYVY, colconv_row_to_uyvy_##suffix, Level),       \
      COLCONV_420_FILTERED(level, kColconvUyVy, colconv_row_to_UyVy_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvYUY2, colconv_row_to_yuy2_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvYuYv, colconv_row_to_YuYv_##suffix, Level),   \
      COLCONV_420_UNFILTERED(level, kColconvVUYA, colconv_row_to_vuya_##suffix, Level), \
      COLCONV_420_UNFILTERED(level, kColconvAYUV, colconv_row_to_ayuv_##suffix, Level), \
      COLCONV_420_FILTERED(level, kColconvBGR4, colconv_row_to_bgr4_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvR32C, colconv_row_to_r32c_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvARGB, colconv_row_to_argb_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvBGR3, colconv_row_to_bgr3_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvR565, colconv_row_to_r565_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvR555, colconv_row_to_r555_##suffix, Level),   \
      COLCONV_420_FILTERED(level, kColconvR24C, colconv_row_to_r24c_##suffix, Level)

inline constexpr ColconvKernelInstance kKernels420Packed[] = {
    COLCONV_420_LEVEL(kLevelPlain, LevelPlain, c),
    COLCONV_420_LEVEL(kLevelMmx, LevelMmx, mmx),
    COLCONV_420_LEVEL(kLevelMmxExt, LevelMmxExt, mmxext),
    COLCONV_420_LEVEL(kLevelSse2, LevelSse2, sse2),
};

#undef COLCONV_420_LEVEL
#undef COLCONV_420_UNFILTERED
#undef COLCONV_420_FILTERED

}  // namespace colconv_kernels
