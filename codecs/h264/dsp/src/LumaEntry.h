// The per-position luma entries of every level: each composes the kernels of its level's
// H264LumaKernels set into the sample of one quarter-sample position (clause 8.4.2.2.1, samples
// G and a .. s). The first stage always uses the put kernels, the final kernel the group's mode.
#pragma once

#include <array>
#include <cstdint>

#include "h264dsp/H264LumaMc.h"

namespace h264dsp {

using LumaKernelSet = std::array<std::array<H264LumaKernels, 3>, 2>;  // [avg][size index]

// One scratch block: rows 64 bytes apart, 8 rows for width 4, 16 rows otherwise.
template <int SizeIndex>
struct alignas(64) LumaScratch {
  uint8_t bytes[SizeIndex == 2 ? 512 : 1024];
};

template <int SizeIndex>
struct alignas(64) LumaIntermediates {
  int16_t entries[(SizeIndex == 2 ? 512 : 1024) / 2];
};

// Position t = 4·yFrac + xFrac of one group of `Set`.
template <const LumaKernelSet& Set, int SizeIndex, bool Avg, int T>
inline void lumaEntry(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows) {
  constexpr const H264LumaKernels& K = Set[Avg ? 1 : 0][SizeIndex];
  constexpr const H264LumaKernels& P = Set[0][SizeIndex];
  constexpr int kScratchStride = 64;
  if constexpr (T == 0) {  // G
    K.copy(dst, src, stride, rows);
  } else if constexpr (T == 1 || T == 3) {  // a, c: b with G or H
    K.hblend(dst, src, src + (T == 3 ? 1 : 0), stride, stride, rows);
  } else if constexpr (T == 2) {  // b
    K.h(dst, src, stride, rows);
  } else if constexpr (T == 4 || T == 12) {  // d, n: h with G or M
    K.vblend(dst, src, src + (T == 12 ? stride : 0), stride, stride, rows);
  } else if constexpr (T == 8) {  // h
    K.v(dst, src, stride, rows);
  } else if constexpr (T == 10) {  // j
    LumaIntermediates<SizeIndex> tmp;
    K.hv(dst, tmp.entries, src, stride, rows);
  } else if constexpr (T == 5 || T == 7 || T == 13 || T == 15) {  // e, g, p, r: b or s with h or m
    LumaScratch<SizeIndex> vertical;
    P.v(vertical.bytes, src + ((T & 3) == 3 ? 1 : 0), stride, rows);
    K.hblend(dst, src + (T >= 12 ? stride : 0), vertical.bytes, stride, kScratchStride, rows);
  } else if constexpr (T == 6 || T == 14) {  // f, q: b or s with j
    LumaScratch<SizeIndex> centre;
    LumaIntermediates<SizeIndex> tmp;
    P.hv(centre.bytes, tmp.entries, src, stride, rows);
    K.hblend(dst, src + (T == 14 ? stride : 0), centre.bytes, stride, kScratchStride, rows);
  } else {  // i, k: j with h or m from the centre pass's own intermediates
    static_assert(T == 9 || T == 11);
    LumaScratch<SizeIndex> centre;
    LumaIntermediates<SizeIndex> tmp;
    P.hv(centre.bytes, tmp.entries, src, stride, rows);
    K.hvblend(dst, centre.bytes, tmp.entries + (T == 9 ? 2 : 3), rows);
  }
}

}  // namespace h264dsp

// Defines the 96 entries of one level from its kernel set.
// clang-format off
#define H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, x, y)                        \
  void h264_luma_##mode##width##_mc##x##y##_##level(uint8_t* dst, const uint8_t* src,          \
                                                    int32_t stride, int32_t rows) {             \
    h264dsp::lumaEntry<set, sizeIndex, avg, 4 * y + x>(dst, src, stride, rows);                 \
  }
#define H264_LUMA_GROUP_DEF(set, level, mode, width, sizeIndex, avg)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 0, 0)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 1, 0)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 2, 0)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 3, 0)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 0, 1)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 1, 1)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 2, 1)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 3, 1)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 0, 2)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 1, 2)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 2, 2)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 3, 2)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 0, 3)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 1, 3)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 2, 3)                              \
  H264_LUMA_ENTRY_DEF(set, level, mode, width, sizeIndex, avg, 3, 3)
#define H264_LUMA_LEVEL_DEF(set, level)                                                           \
  H264_LUMA_GROUP_DEF(set, level, put, 16, 0, false)                                              \
  H264_LUMA_GROUP_DEF(set, level, put, 8, 1, false)                                               \
  H264_LUMA_GROUP_DEF(set, level, put, 4, 2, false)                                               \
  H264_LUMA_GROUP_DEF(set, level, avg, 16, 0, true)                                               \
  H264_LUMA_GROUP_DEF(set, level, avg, 8, 1, true)                                                \
  H264_LUMA_GROUP_DEF(set, level, avg, 4, 2, true)
// clang-format on
