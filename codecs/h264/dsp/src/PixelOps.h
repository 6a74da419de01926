// Small sample operations shared by the plain kernels.
#pragma once

#include <cstdint>
#include <cstring>

namespace h264dsp {

// Rows of the macroblock work area and of every prediction block are 64 bytes apart.
inline constexpr int kWorkStride = 64;

// Clip1 for 8-bit samples.
inline int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// (a + b + 1) >> 1: ties go to the larger value.
inline int roundedAverage(int a, int b) { return (a + b + 1) >> 1; }

// (a + 2b + c + 2) >> 2: the three-tap smoothing of the intra and deblocking filters.
inline int threeTap(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// A 32-bit word with the byte value in each of its four bytes.
inline uint32_t splat4(int value) { return 0x01010101u * static_cast<uint8_t>(value); }

inline void store32(uint8_t* dst, uint32_t word) { std::memcpy(dst, &word, 4); }

inline uint32_t load32(const uint8_t* src) {
  uint32_t word;
  std::memcpy(&word, src, 4);
  return word;
}

}  // namespace h264dsp
