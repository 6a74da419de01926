// The kernels of planar 4:2:2 sources (source class 1) into the packed YUV and RGB destinations
// (UYVY, UyVy, YUY2, YuYv, VUYA, AYUV, BGR4, R32C, ARGB, BGR3, R565, R555, R24C) in all seven
// modes at every level: the walkers of Walk422.h bound to each level's rows. Modes 0, 1, 4 and
// 5 share the direct walker; 6, 3 and 2 have one each. R24C has real R24C kernels at every
// level, so it gives the same colours whichever level runs.
#pragma once

#include <array>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/KernelLevels.h"
#include "kernels/Walk422.h"

namespace colconv_kernels {

// The four kernels of one destination at one level.
template <class Level, RowConverter Row>
constexpr std::array<ColconvKernelInstance, 4> kernels422(int8_t dst) {
  return {{
      {Level::level, 1, dst, modeBits({0, 1, 4, 5}), colconv_walk_422_direct<Row, Level>},
      {Level::level, 1, dst, modeBits({6}), colconv_walk_422_fieldswap<Row, Level>},
      {Level::level, 1, dst, modeBits({3}), colconv_walk_422_blend<Row, Level>},
      {Level::level, 1, dst, modeBits({2}), colconv_walk_422_interpolate<Row, Level>},
  }};
}

template <class L>
constexpr auto levelKernels422() {
  return join(kernels422<L, L::uyvy>(kColconvUYVY), kernels422<L, L::UyVy>(kColconvUyVy),
              kernels422<L, L::yuy2>(kColconvYUY2), kernels422<L, L::YuYv>(kColconvYuYv),
              kernels422<L, L::vuya>(kColconvVUYA), kernels422<L, L::ayuv>(kColconvAYUV),
              kernels422<L, L::bgr4>(kColconvBGR4), kernels422<L, L::r32c>(kColconvR32C),
              kernels422<L, L::argb>(kColconvARGB), kernels422<L, L::bgr3>(kColconvBGR3),
              kernels422<L, L::r565>(kColconvR565), kernels422<L, L::r555>(kColconvR555),
              kernels422<L, L::r24c>(kColconvR24C));
}

inline constexpr auto kKernels422Packed =
    join(levelKernels422<LevelPlain>(), levelKernels422<LevelMmx>(), levelKernels422<LevelMmxExt>(),
         levelKernels422<LevelSse2>());
static_assert(kKernels422Packed.size() == 4 * 13 * 4);

}  // namespace colconv_kernels
