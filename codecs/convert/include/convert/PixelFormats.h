// The converter's numbers for pixel formats: a format index (0 to 30) per FourCC, with bits
// per pixel and bits per sample.
#pragma once

#include <cstdint>

enum ColconvFormat : int32_t {
  kColconvI420 = 0,        // also YV12
  kColconvI422 = 1,        // also YV16
  kColconvUnnamed420 = 2,  // a three-plane 4:2:0 layout that no FourCC reaches
  kColconvUYVY = 3,
  kColconvUyVy = 4,  // UYVY order, samples limited to the legal range
  kColconvYUY2 = 5,  // also YUYV
  kColconvYuYv = 6,  // YUY2 order, samples limited to the legal range
  kColconvVUYA = 7,
  kColconvAYUV = 8,
  kColconvBGR4 = 9,  // also BGRA
  kColconvR32C = 10,
  kColconvARGB = 11,  // also argb
  kColconvBGR3 = 12,
  kColconvR565 = 13,
  kColconvR555 = 14,
  kColconvP210 = 15,
  kColconvP216 = 16,
  kColconvY210 = 17,
  kColconvY216 = 18,
  kColconvP010 = 19,
  kColconvP016 = 20,
  kColconvV210 = 21,
  kColconvR24C = 22,
  kColconvW009 = 23,  // W009..W012: 4:2:0, 9 to 12 bits in 16-bit words
  kColconvW012 = 26,
  kColconvW209 = 27,  // W209..W212: 4:2:2, 9 to 12 bits in 16-bit words
  kColconvW212 = 30,
};

inline constexpr int kColconvFormatCount = 31;
inline constexpr int kColconvDestinationCount = 23;  // destinations are indices 0 to 22

// The format index of a FourCC, or -1 for a FourCC the converter does not know. Exact and
// case-sensitive ("YuYv" is not "YUY2"; "argb" and "ARGB" are both listed).
int32_t colconv_fourcc_index(uint32_t fourcc);

// Bits per pixel and bits per sample, indexed by format index.
extern const uint8_t colconv_format_bits[kColconvFormatCount];
extern const uint8_t colconv_format_depth[kColconvFormatCount];
