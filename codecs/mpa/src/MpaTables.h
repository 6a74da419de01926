// The tables of MPEG audio Layers I and II: the Layer II bit allocation tables with their
// quantisation classes, and the synthesis window.
#pragma once

#include <array>
#include <cstdint>

namespace sentrava::mpa {

// One quantisation of Layer II (ISO/IEC 11172-3 Table 3-B.4): the number of levels, the bits of
// one code word (of the three samples' joint code word when grouped), and the number of bits t
// of one sample's code, with C = 2^t / levels and D = (2^t + 1 - levels) / 2^t.
struct MpaQuantClass {
  int32_t levels;
  int32_t bits;
  bool grouped;
  int32_t sampleBits;
  double c;
  double d;
};

// The class of `levels` levels whose code word has `bits` bits.
constexpr MpaQuantClass mpaQuantClass(int32_t levels, int32_t bits, bool grouped) {
  int32_t t = 1;
  while ((1 << t) < levels) ++t;
  const double full = double(1 << t);
  return {levels, bits, grouped, t, full / levels, (full + 1 - levels) / full};
}

// The classes of Table 3-B.4 by their number of levels (constant, so that the requantised
// values of the short codes are tabulated at compile time).
inline constexpr int kMpaQuantClassCount = 17;
inline constexpr MpaQuantClass kMpaQuantClasses[kMpaQuantClassCount] = {
    mpaQuantClass(3, 5, true),       mpaQuantClass(5, 7, true),
    mpaQuantClass(7, 3, false),      mpaQuantClass(9, 10, true),
    mpaQuantClass(15, 4, false),     mpaQuantClass(31, 5, false),
    mpaQuantClass(63, 6, false),     mpaQuantClass(127, 7, false),
    mpaQuantClass(255, 8, false),    mpaQuantClass(511, 9, false),
    mpaQuantClass(1023, 10, false),  mpaQuantClass(2047, 11, false),
    mpaQuantClass(4095, 12, false),  mpaQuantClass(8191, 13, false),
    mpaQuantClass(16383, 14, false), mpaQuantClass(32767, 15, false),
    mpaQuantClass(65535, 16, false)};

// A Layer II allocation table: per subband the width of the allocation field (nbal, 0 from
// sblimit on) and, for allocation index k >= 1, the index of its class in kMpaQuantClasses.
struct MpaAllocTable {
  int32_t sblimit;
  uint8_t nbal[32];
  uint8_t quant[32][16];
};

// ISO/IEC 11172-3 Tables 3-B.2a to 3-B.2d and ISO/IEC 13818-3 Table B.1.
extern const MpaAllocTable kMpaAllocTableA;
extern const MpaAllocTable kMpaAllocTableB;
extern const MpaAllocTable kMpaAllocTableC;
extern const MpaAllocTable kMpaAllocTableD;
extern const MpaAllocTable kMpaAllocTableLsf;

// The synthesis window D of ISO/IEC 11172-3 Table 3-B.3, 512 coefficients in the standard's
// order.
extern const std::array<double, 512> kMpaSynthesisWindow;

}  // namespace sentrava::mpa
