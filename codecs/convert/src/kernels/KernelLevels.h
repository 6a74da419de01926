// The primitives of each SIMD level as the kernel templates take them: one struct per level,
// passed as a template argument, so one walker serves every level.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "ConvertJob.h"
#include "rows/RowArgs.h"
#include "rows/RowPrimitives.h"

namespace colconv_kernels {

using RowConverter = void (*)(const ColconvRowArgs*);
using RowPairConverter = void (*)(const ColconvRowPairArgs*);
using DepthReducer = void (*)(const ColconvPlaneRowArgs*, int32_t depth);
using ChromaUpsampler = void (*)(const ColconvUpsampleArgs*);
using LineAverager = void (*)(const ColconvLine3Args*);
using LineInterpolator = void (*)(const ColconvTap3Args*);
using PlaneRow = void (*)(const ColconvPlaneRowArgs*);
using PlaneAverager = void (*)(const ColconvLineArgs*);
using PlaneInterpolator = void (*)(const ColconvTapArgs*);

// One level's primitives: the depth reducer, the chroma upsampler and the filter weights, the
// three-plane average and four-tap interpolation, the one-plane copy, average and chroma
// downsampling, and the row converter of every destination. The MMX-ext level filters with the
// MMX upsampler and copies with the MMX copy row.
// `pairOf(row)`: the level's row pair of that row converter (two rows on one chroma row, the bytes
// of two calls of the row), or null where the level has none.
#define COLCONV_LEVEL_ROWS(suffix)                                   \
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
  static constexpr LineAverager average3 = colconv_row_average3_c;
  static constexpr LineInterpolator interpolate3 = colconv_row_interpolate3_c;
  static constexpr PlaneRow copy = colconv_row_copy_c;
  static constexpr PlaneAverager average = colconv_row_average_c;
  static constexpr PlaneAverager downsample = colconv_row_downsample_chroma_c;
  static constexpr PlaneInterpolator interpolate = colconv_row_interpolate_c;
  COLCONV_LEVEL_ROWS(c)
  static constexpr RowPairConverter pairOf(RowConverter) { return nullptr; }
};
struct LevelMmx {
  static constexpr int8_t level = kLevelMmx;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_mmx;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_mmx;
  static constexpr LineAverager average3 = colconv_row_average3_mmx;
  static constexpr LineInterpolator interpolate3 = colconv_row_interpolate3_mmx;
  static constexpr PlaneRow copy = colconv_row_copy_mmx;
  static constexpr PlaneAverager average = colconv_row_average_mmx;
  static constexpr PlaneAverager downsample = colconv_row_downsample_chroma_mmx;
  static constexpr PlaneInterpolator interpolate = colconv_row_interpolate_mmx;
  COLCONV_LEVEL_ROWS(mmx)
  static constexpr RowPairConverter pairOf(RowConverter) { return nullptr; }
};
struct LevelMmxExt {
  static constexpr int8_t level = kLevelMmxExt;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_mmxext;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_mmx;
  static constexpr LineAverager average3 = colconv_row_average3_mmxext;
  static constexpr LineInterpolator interpolate3 = colconv_row_interpolate3_mmxext;
  static constexpr PlaneRow copy = colconv_row_copy_mmx;
  static constexpr PlaneAverager average = colconv_row_average_mmxext;
  static constexpr PlaneAverager downsample = colconv_row_downsample_chroma_mmxext;
  static constexpr PlaneInterpolator interpolate = colconv_row_interpolate_mmxext;
  COLCONV_LEVEL_ROWS(mmxext)
  static constexpr RowPairConverter pairOf(RowConverter) { return nullptr; }
};
struct LevelSse2 {
  static constexpr int8_t level = kLevelSse2;
  static constexpr DepthReducer reduce = colconv_row_reduce_depth_sse2;
  static constexpr ChromaUpsampler upsample = colconv_row_upsample_chroma_sse2;
  static constexpr LineAverager average3 = colconv_row_average3_sse2;
  static constexpr LineInterpolator interpolate3 = colconv_row_interpolate3_sse2;
  static constexpr PlaneRow copy = colconv_row_copy_sse2;
  static constexpr PlaneAverager average = colconv_row_average_sse2;
  static constexpr PlaneAverager downsample = colconv_row_downsample_chroma_sse2;
  static constexpr PlaneInterpolator interpolate = colconv_row_interpolate_sse2;
  COLCONV_LEVEL_ROWS(sse2)
  static constexpr RowPairConverter pairOf(RowConverter row) {
    return row == bgr4   ? colconv_row_pair_to_bgr4_sse2
           : row == argb ? colconv_row_pair_to_argb_sse2
           : row == bgr3 ? colconv_row_pair_to_bgr3_sse2
           : row == r565 ? colconv_row_pair_to_r565_sse2
           : row == r555 ? colconv_row_pair_to_r555_sse2
           : row == r32c ? colconv_row_pair_to_r32c_sse2
           : row == r24c ? colconv_row_pair_to_r24c_sse2
                         : nullptr;
  }
};

#undef COLCONV_LEVEL_ROWS

constexpr uint8_t modeBits(std::initializer_list<int> modes) {
  uint8_t bits = 0;
  for (int m : modes) bits = static_cast<uint8_t>(bits | 1u << m);
  return bits;
}

template <class T, size_t... N>
constexpr std::array<T, (N + ...)> join(const std::array<T, N>&... parts) {
  std::array<T, (N + ...)> all{};
  size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
}

}  // namespace colconv_kernels
