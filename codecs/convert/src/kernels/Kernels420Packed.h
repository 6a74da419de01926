// The kernels of planar 4:2:0 sources (source class 0) into the packed YUV and RGB destinations
// (UYVY, UyVy, YUY2, YuYv, VUYA, AYUV, BGR4, R32C, ARGB, BGR3, R565, R555, R24C) in all seven
// modes at every level: the walkers of Walk420.h bound to each level's rows. AYUV and VUYA
// serve modes 4 and 5 with the walkers of modes 0 and 1 (4:4:4 keeps each chroma sample whole).
// R24C has real R24C kernels at every level, so it gives the same colours whichever level runs.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/KernelLevels.h"
#include "kernels/Walk420.h"

namespace colconv_kernels {

// The seven kernels of a destination whose modes 4 and 5 filter the chroma.
template <class Level, RowConverter Row>
constexpr std::array<ColconvKernelInstance, 7> filteredKernels(int8_t dst) {
  return {{
      {Level::level, 0, dst, modeBits({0}), colconv_walk_420_progressive<Row, Level>},
      {Level::level, 0, dst, modeBits({1}), colconv_walk_420_interlaced<Row, Level>},
      {Level::level, 0, dst, modeBits({4}), colconv_walk_420_progressive_filtered<Row, Level>},
      {Level::level, 0, dst, modeBits({5}), colconv_walk_420_interlaced_filtered<Row, Level>},
      {Level::level, 0, dst, modeBits({6}), colconv_walk_420_fieldswap<Row, Level>},
      {Level::level, 0, dst, modeBits({2}), colconv_walk_420_interpolate<Row, Level>},
      {Level::level, 0, dst, modeBits({3}), colconv_walk_420_blend<Row, Level>},
  }};
}

// The five kernels of a 4:4:4 destination, whose modes 4 and 5 are modes 0 and 1.
template <class Level, RowConverter Row>
constexpr std::array<ColconvKernelInstance, 5> wholeChromaKernels(int8_t dst) {
  return {{
      {Level::level, 0, dst, modeBits({0, 4}), colconv_walk_420_progressive<Row, Level>},
      {Level::level, 0, dst, modeBits({1, 5}), colconv_walk_420_interlaced<Row, Level>},
      {Level::level, 0, dst, modeBits({6}), colconv_walk_420_fieldswap<Row, Level>},
      {Level::level, 0, dst, modeBits({2}), colconv_walk_420_interpolate<Row, Level>},
      {Level::level, 0, dst, modeBits({3}), colconv_walk_420_blend<Row, Level>},
  }};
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
static_assert(kKernels420Packed.size() == 4 * (11 * 7 + 2 * 5));

}  // namespace colconv_kernels
