// The kernels of planar 4:2:2 sources (source class 1) into planar 8-bit destinations at every
// level: I420 and YV12 (index 0) in modes 0 and 4, 1, 2 and 5 (fields), 6 and 3; I422 and YV16
// (index 1) in modes 0 to 5 (a copy) and 6; index 2 as index 0 with the chroma planes exchanged
// in the job (the entry never selects it: no FourCC names it).
#pragma once

#include <array>

#include "ConvertJob.h"
#include "convert/PixelFormats.h"
#include "kernels/KernelLevels.h"
#include "kernels/Planar422.h"

namespace colconv_kernels {

template <class L>
constexpr std::array<ColconvKernelInstance, 10> planar422Kernels() {
  constexpr int8_t idx2 = 2;
  return {{
      {L::level, 1, idx2, modeBits({0, 4}), colconv_walk_idx2<colconv_planar422_to_420<L>>},
      {L::level, 1, idx2, modeBits({1, 2, 5}),
       colconv_walk_idx2<colconv_planar422_to_420_fields<L>>},
      {L::level, 1, idx2, modeBits({6}), colconv_walk_idx2<colconv_planar422_to_420_swap<L>>},
      {L::level, 1, idx2, modeBits({3}), colconv_walk_idx2<colconv_planar422_to_420_blend<L>>},
      {L::level, 1, kColconvI420, modeBits({0, 4}), colconv_planar422_to_420<L>},
      {L::level, 1, kColconvI420, modeBits({1, 2, 5}), colconv_planar422_to_420_fields<L>},
      {L::level, 1, kColconvI420, modeBits({6}), colconv_planar422_to_420_swap<L>},
      {L::level, 1, kColconvI420, modeBits({3}), colconv_planar422_to_420_blend<L>},
      {L::level, 1, kColconvI422, modeBits({0, 1, 2, 3, 4, 5}), colconv_planar422_to_422<L>},
      {L::level, 1, kColconvI422, modeBits({6}), colconv_planar422_to_422_swap<L>},
  }};
}

inline constexpr auto kKernels422Planar =
    join(planar422Kernels<LevelPlain>(), planar422Kernels<LevelMmx>(),
         planar422Kernels<LevelMmxExt>(), planar422Kernels<LevelSse2>());

}  // namespace colconv_kernels
