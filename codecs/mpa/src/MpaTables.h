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

inline constexpr int kMpaQuantClassCount = 17;
extern const MpaQuantClass kMpaQuantClasses[kMpaQuantClassCount];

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
