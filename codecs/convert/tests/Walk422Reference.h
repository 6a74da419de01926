// The test side of the 4:2:2 walkers: which source rows make each destination row in every
// mode, written by row number from the conversion rules (not from the walkers' loops), and the
// 8-bit rows and destination bytes that follow from them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "TestPicture.h"

namespace colconv_test {

// How one destination row is made from source rows (the same rows in all three planes).
struct Row422 {
  enum Kind { Unwritten, Direct, Blend, Taps } kind = Unwritten;
  std::array<int, 4> rows{};  // Direct: rows[0]; Blend: rows[0], rows[1]; Taps: all four
};

// The rows of destination rows 0 .. height - 1 in `mode`; `fieldParity` chooses mode 2's kept
// field.
std::vector<Row422> reference422Rows(int mode, int height, int fieldParity);

// The 8-bit planes of a planar 4:2:2 source (I422 or YV16 at 8 bits, W209 to W212 deeper),
// reduced the plain way, Cb and Cr by the source's own plane order.
struct Planes422 {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;  // height rows of width, and of width / 2
};
Planes422 planes422Of(const Picture& source, int depth);

// The destination bytes of a conversion by the rows above: rows not written keep `before`'s
// bytes. `simdGreen` gives the second coefficient set the SIMD levels' green.
std::vector<uint8_t> reference422Conversion(int dstIndex, const std::vector<Row422>& rows,
                                            const Planes422& s, const std::vector<uint8_t>& before,
                                            bool simdGreen);

// Conversion flags of a mode, with mode 2's kept field.
uint32_t flags422(int mode, int fieldParity);

}  // namespace colconv_test
