// The test side of the 4:2:2 walkers and of the 4:2:0 deinterlacing walkers: which source rows
// make each destination row, written by row number from the conversion rules (not from the
// walkers' loops), and the 8-bit rows and destination bytes that follow from them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "TestPicture.h"

namespace colconv_test {

// How one destination row is made from source rows: luma `rows` and `chroma` rows of both
// chroma planes (for a 4:2:2 source the same rows).
struct Row422 {
  enum Kind { Unwritten, Direct, Blend, Taps } kind = Unwritten;
  std::array<int, 4> rows{};  // Direct: rows[0]; Blend: rows[0], rows[1]; Taps: all four
  std::array<int, 4> chroma{};
};

// The rows of destination rows 0 .. height - 1 in `mode`; `fieldParity` chooses mode 2's kept
// field.
std::vector<Row422> reference422Rows(int mode, int height, int fieldParity);

// The rows of destination rows 0 .. height - 1 of a 4:2:0 source in mode 2 (kept field
// `fieldParity`) or mode 3.
std::vector<Row422> reference420DeinterlaceRows(int mode, int height, int fieldParity);

// The 8-bit planes of a planar 4:2:2 source (I422 or YV16 at 8 bits, W209 to W212 deeper) or
// 4:2:0 source (I420, YV12, W009 to W012), reduced the plain way, Cb and Cr by the source's own
// plane order.
struct Planes422 {
  int width = 0, height = 0, chromaRows = 0;
  std::vector<uint8_t> y, u, v;  // height rows of width, and chromaRows rows of width / 2
};
Planes422 planes422Of(const Picture& source, int depth);
Planes422 planes420Of(const Picture& source, int depth);

// The destination bytes of a conversion by the rows above: rows not written keep `before`'s
// bytes. `simdGreen` gives the second coefficient set the SIMD levels' green.
std::vector<uint8_t> reference422Conversion(int dstIndex, const std::vector<Row422>& rows,
                                            const Planes422& s, const std::vector<uint8_t>& before,
                                            bool simdGreen);

// Conversion flags of a mode, with mode 2's kept field.
uint32_t flags422(int mode, int fieldParity);

}  // namespace colconv_test
