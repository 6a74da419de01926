// The kernels of planar 4:2:0 sources (source class 0) into planar and high-bit-depth
// destinations at every level: I420 and YV12 (index 0) and index 2 by mode (copy for 0, 1, 4
// and 5; field swap; field interpolation; line blend), and I422, P010, P016, P210, P216, Y210,
// Y216 and v210 with one walker for all seven modes.
#pragma once

#include <array>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/KernelLevels.h"
#include "kernels/Planar420.h"

namespace colconv_kernels {

template <class D>
constexpr std::array<ColconvKernelInstance, 16> planar420Kernels() {
  constexpr uint8_t all = 0x7F;
  constexpr int8_t i420 = kColconvI420, idx2 = 2;
  return {{
      {D::level, 0, i420, modeBits({0, 1, 4, 5}), colconv_walk_420_i420_progressive<D>},
      {D::level, 0, i420, modeBits({6}), colconv_walk_420_i420_fieldswap<D>},
      {D::level, 0, i420, modeBits({2}), colconv_walk_420_i420_interpolate<D>},
      {D::level, 0, i420, modeBits({3}), colconv_walk_420_i420_blend<D>},
      {D::level, 0, idx2, modeBits({0, 1, 4, 5}),
       colconv_walk_idx2<colconv_walk_420_i420_progressive<D>>},
      {D::level, 0, idx2, modeBits({6}), colconv_walk_idx2<colconv_walk_420_i420_fieldswap<D>>},
      {D::level, 0, idx2, modeBits({2}), colconv_walk_idx2<colconv_walk_420_i420_interpolate<D>>},
      {D::level, 0, idx2, modeBits({3}), colconv_walk_idx2<colconv_walk_420_i420_blend<D>>},
      {D::level, 0, kColconvI422, all, colconv_walk_420_i422_allmodes<D>},
      {D::level, 0, kColconvP010, all, colconv_walk_420_semiplanar<D, 10, false>},
      {D::level, 0, kColconvP016, all, colconv_walk_420_semiplanar<D, 16, false>},
      {D::level, 0, kColconvP210, all, colconv_walk_420_semiplanar<D, 10, true>},
      {D::level, 0, kColconvP216, all, colconv_walk_420_semiplanar<D, 16, true>},
      {D::level, 0, kColconvY210, all, colconv_walk_420_packed16<D, D::toY210, false>},
      {D::level, 0, kColconvY216, all, colconv_walk_420_packed16<D, D::toY216, false>},
      {D::level, 0, kColconvV210, all, colconv_walk_420_packed16<D, D::toV210, true>},
  }};
}

inline constexpr auto kKernels420Planar =
    join(planar420Kernels<DeepPlain>(), planar420Kernels<DeepMmx>(), planar420Kernels<DeepMmxExt>(),
         planar420Kernels<DeepSse2>());

}  // namespace colconv_kernels
