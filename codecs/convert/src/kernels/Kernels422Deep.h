// The kernels of planar 4:2:2 sources (source class 1) into the high-bit-depth destinations
// (P210, P216, Y210, Y216, P010, P016, v210) at every level; each fills all seven modes.
#pragma once

#include <array>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/HighDepth422.h"
#include "kernels/KernelLevels.h"

namespace colconv_kernels {

template <class D>
constexpr std::array<ColconvKernelInstance, 7> deep422Kernels() {
  constexpr uint8_t all = 0x7F;
  return {{
      {D::level, 1, kColconvP210, all, colconv_422_to_p2xx<D, 10>},
      {D::level, 1, kColconvP216, all, colconv_422_to_p2xx<D, 16>},
      {D::level, 1, kColconvP010, all, colconv_422_to_p0xx<D, 10>},
      {D::level, 1, kColconvP016, all, colconv_422_to_p0xx<D, 16>},
      {D::level, 1, kColconvY210, all, colconv_422_to_packed16<D, D::toY210, false>},
      {D::level, 1, kColconvY216, all, colconv_422_to_packed16<D, D::toY216, false>},
      {D::level, 1, kColconvV210, all, colconv_422_to_packed16<D, D::toV210, true>},
  }};
}

inline constexpr auto kKernels422Deep =
    join(deep422Kernels<DeepPlain>(), deep422Kernels<DeepMmx>(), deep422Kernels<DeepMmxExt>(),
         deep422Kernels<DeepSse2>());

}  // namespace colconv_kernels
