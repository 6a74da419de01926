// The flag vocabulary of H264MbInfo::flags and subMbType.
#pragma once

#include <cstdint>

enum : uint32_t {
  kMbINxN = 0x1,  // I_NxN (Intra 4x4, or Intra 8x8 with kMbTransform8x8)
  kMbI16x16 = 0x2,
  kMbIPcm = 0x4,
  kMbPart16x16 = 0x8,  // also the 8x8 sub-macroblock shape
  kMbPart16x8 = 0x10,  // 8x4 in subMbType
  kMbPart8x16 = 0x20,  // 4x8 in subMbType
  kMbPart8x8 = 0x40,   // 4x4 in subMbType
  kMbP0L0 = 0x80,
  kMbP1L0 = 0x100,
  kMbP0L1 = 0x200,
  kMbP1L1 = 0x400,
  kMbRef0 = 0x800,
  kMbSkip = 0x1000,
  kMbDirect = 0x2000,
  kMbTransform8x8 = 0x4000,
  kMbField = 0x8000,
  kMbInterFailed = 0x4000000,
  kMbIntraMask = kMbINxN | kMbI16x16 | kMbIPcm,
  kMbMotionMask = 0x3078,
};

// Whether a macroblock record (H264MbInfo) is intra.
template <class Mb>
constexpr bool isIntra(const Mb* m) {
  return (m->flags & kMbIntraMask) != 0;
}
