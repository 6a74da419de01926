// The test side of the 4:2:0 walkers: which source rows feed each destination row in modes 0, 1,
// 4, 5 and 6, the six-tap filter and the pixel formulas, written from the conversion rules
// themselves (not from the walkers), and a harness that runs one kernel of the table at a chosen
// level on test pictures with the job the entry would make.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "TestPicture.h"

namespace colconv_test {

inline constexpr int kWalkModes[5] = {0, 1, 4, 5, 6};

// Conversion flags that select each mode.
uint32_t flagsOfMode(int mode);

// Where one destination row comes from. Unfiltered modes: chroma row `chroma`; filtered modes:
// the six chroma rows of `window`, in slot order.
struct RowSource {
  bool written = false;
  int luma = -1;
  int chroma = -1;
  bool filtered = false;
  std::array<int, 6> window{};
};

// The rows of every destination row 0 .. height - 1 of a mode.
std::vector<RowSource> referenceRows(int mode, int height);

// The six-tap filter on one sample per slot: the two groups of three clamped separately.
uint8_t referenceFilter(const std::array<int, 6>& s);

// 8-bit samples of a source picture (reduced the plain way when deeper), by row and column.
struct Samples8 {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u,
      v;  // y: height rows of width; u, v: (height + 1) / 2 rows of width / 2
  uint8_t luma(int r, int x) const { return y[size_t(r) * width + x]; }
  uint8_t cb(int c, int k) const { return u[size_t(c) * (width / 2) + k]; }
  uint8_t cr(int c, int k) const { return v[size_t(c) * (width / 2) + k]; }
};
Samples8 samplesOf(const Picture& source, int depth);

// One destination pixel pair from Y0, Y1, Cb, Cr, by the formulas of the destination format
// (the plain green for the second coefficient set, or with `simdGreen` the SIMD levels' green,
// one higher at the six half-way chroma pairs); `bytes` receives 2 * bytesPerPixel bytes.
void referencePair(int dstIndex, uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr, uint8_t* bytes,
                   bool simdGreen = false);
int bytesPerPixelOf(int dstIndex);

// The destination bytes the reference gives: rows not written keep `before`'s bytes. With a
// `pairStep` above 1 only the row pairs 2k, 2k + 1 with k a multiple of it are worked out (the
// others keep `before`'s bytes too).
std::vector<uint8_t> referenceConversion(int dstIndex, int mode, const Samples8& s,
                                         const std::vector<uint8_t>& before, int pairStep = 1);

// A destination picture for dstIndex, filled with `fill` (a pattern when fill is negative).
Picture destinationFor(int dstIndex, uint32_t width, int32_t height, int32_t stride = 0,
                       bool bottomUp = false);

// Runs the table's kernel of (level, the source's class, dstIndex, mode) on the pictures with the
// job that the entry's plan makes of them (`flags` select the mode, by default flagsOfMode), on
// this thread, with a scratch block of its own.
void runKernel(int level, int dstIndex, int mode, const Picture& dst, const Picture& src,
               uint32_t flags = ~0u);

// The destination indices of the walkers: 3 to 14 and 22.
std::vector<int> walkDestinations();
const char* fourccOf(int dstIndex);

}  // namespace colconv_test
