// The kernels of planar 4:2:0 sources (source class 0) into the packed YUV and RGB destinations
// (UYVY, UyVy, YUY2, YuYv, VUYA, AYUV, BGR4, R32C, ARGB, BGR3, R565, R555, R24C) in modes 0, 1,
// 4, 5 and 6 at every level: the walkers of Walk420.h bound to each level's rows. AYUV and VUYA
// serve modes 4 and 5 with the walkers of modes 0 and 1 (4:4:4 keeps each chroma sample whole).
// R24C has real R24C kernels at every level, so it gives the same colours whichever level runs.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/Walk420.h"
#include "rows/RowPrimitives.h"

namespace colconv_kernels {

// One level's primitives: the depth reducer, the chroma upsampler and the filter weights, and
// the row converter of every destination. The MMX-ext level filters with the MMX upsampler.
#define COLCONV_420_ROWS(suffix)                                     \
  static constexpr RowConverter uyvy = colconv_row_to_uyvy_##suffix; \
  static constexpr RowConverter UyVy = colconv_row_to_UyVy_##suffix; \
  static constexpr RowConverter yuy2 = colconv_row_to_yuy2_##suffix; \
  static constexpr RowConverter YuYv = colconv_row_to_YuYv_##suffix; \
  static constexpr RowConverter vuya = colconv_row_to_vuya_##suffix; \
  static constexpr RowConverter ayuv = colconv_row_to_ayuv_##suffix; \
  static constexpr RowConverter bgr4 = colconv_row_to_bgr4_##suffix; \
  static constexpr RowConverter r32c = colconv_row_to_r32c_##suffix; \
  static constexpr RowConverter argb = colconv_row_to_argb_##suffix; \
  static constexpr RowConverter bgr3 = colconv_row_to_bgr3_##suffix; \
  static constexpr RowConverter r565 = colconv_row_to_r565_##suffix; \
  static constexpr RowConverter r555 = colconv_row_to_r555_##suffix; \
  static constexpr RowConverter r24c = colconv_row_to_r24c_##suffix; \
  static constexpr const ColconvUpsampleWeights* weights = &colconv_upsample_weights;

struct LevelPlain {
  static constexpr int8_t level = kLevelPlain;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_c;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_c;
  COLCONV_420_ROWS(c)
};
struct LevelMmx {
  static constexpr int8_t level = kLevelMmx;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_mmx;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_mmx;
  COLCONV_420_ROWS(mmx)
};
struct LevelMmxExt {
  static constexpr int8_t level = kLevelMmxExt;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_mmxext;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_mmx;
  COLCONV_420_ROWS(mmxext)
};
struct LevelSse2 {
  static constexpr int8_t level = kLevelSse2;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_sse2;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_sse2;
  COLCONV_420_ROWS(sse2)
};

#undef COLCONV_420_ROWS

constexpr uint8_t modeBits(std::initializer_list<int> modes) {
  uint8_t bits = 0;
  for (int m : modes) bits = static_cast<uint8_t>(bits | 1u << m);
  return bits;
}

// The five kernels of a destination whose modes 4 and 5 filter the chroma.
template <class Level, RowConverter Row>
constexpr std::array<ColconvKernelInstance, 5> filteredKernels(int8_t dst) {
  return {{
      {Level::level, 0, dst, modeBits({0}), colconv_walk_420_progressive<Row, Level>},
      {Level::level, 0, dst, modeBits({1}), colconv_walk_420_interlaced<Row, Level>},
      {Level::level, 0, dst, modeBits({4}), colconv_walk_420_progressive_filtered<Row, Level>},
      {Level::level, 0, dst, modeBits({5}), colconv_walk_420_interlaced_filtered<Row, Level>},
      {Level::level, 0, dst, modeBits({6}), colconv_walk_420_fieldswap<Row, Level>},
  }};
}

// The three kernels of a 4:4:4 destination, whose modes 4 and 5 are modes 0 and 1.
template <class Level, RowConverter Row>
constexpr std::array<ColconvKernelInstance, 3> wholeChromaKernels(int8_t dst) {
  return {{
      {Level::level, 0, dst, modeBits({0, 4}), colconv_walk_420_progressive<Row, Level>},
      {Level::level, 0, dst, modeBits({1, 5}), colconv_walk_420_interlaced<Row, Level>},
      {Level::level, 0, dst, modeBits({6}), colconv_walk_420_fieldswap<Row, Level>},
  }};
}

template <class T, size_t... N>
constexpr std::array<T, (N + ...)> join(const std::array<T, N>&... parts) {
  std::array<T, (N + ...)> all{};
  size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
}

template <class L>
constexpr auto levelKernels() {
  return join(filteredKernels<L, L::uyvy>(kColconvUYVY), filteredKernels<L, L::UyVy>(kColconvUyVy),
              filteredKernels<L, L::yuy2>(kColconvYUY2), filteredKernels<L, L::YuYv>(kColconvYuYv),
              wholeChromaKernels<L, L::vuya>(kColconvVUYA),
              wholeChromaKernels<L, L::ayuv>(kColconvAYUV),
              filteredKernels<L, L::bgr4>(kColconvBGR4), filteredKernels<L, L::r32c>(kColconvR32C),
              filteredKernels<L, L::argb>(kColconvARGB), filteredKernels<L, L::bgr3>(kColconvBGR3),
              filteredKernels<L, L::r565>(kColconvR565), filteredKernels<L, L::r555>(kColconvR555),
              filteredKernels<L, L::r24c>(kColconvR24C));
}

inline constexpr auto kKernels420Packed =
    join(levelKernels<LevelPlain>(), levelKernels<LevelMmx>(), levelKernels<LevelMmxExt>(),
         levelKernels<LevelSse2>());
static_assert(kKernels420Packed.size() == 4 * (11 * 5 + 2 * 3));

}  // namespace colconv_kernels
