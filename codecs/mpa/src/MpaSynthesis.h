// The synthesis subband filter of ISO/IEC 11172-3 Annex A: per slot of 32 subband samples a
// 32-point cosine transform into a ring of 512 values per channel, then the window D.
#pragma once

#include <cstdint>

namespace sentrava::mpa {

struct MpaSynthesis {
  // cos(i * pi / 64), i = 0..31, from the angle rounded to single precision and rounded to
  // single precision (TspOs::cosf), held as doubles.
  double cosTable[32];
  // The factors 1 / (2 cos((2k + 1) pi / 2N)) of the even/odd split of an N-point transform,
  // for N = 32, 16, 8, 4, 2 (16 + 8 + 4 + 2 + 1 values), taken from cosTable.
  double splitFactors[31];
  int32_t ringOffset;  // 0..511, a multiple of 32
  // The ring of 512 values per channel, held twice in a row (value i also at i + 512) so that
  // the window reads every run of it without wrapping.
  double ring[2][1024];
  // The same values in reverse order (reversed[c][1023 - i] = ring[c][i]), so that the window's
  // backward runs of the ring read forward too.
  double reversed[2][1024];

  // Builds the tables (once per context).
  void init();
  // Empties the rings.
  void reset();
  // One slot: moves the ring offset (before channel 0 only, `advance`), transforms the 32
  // subband samples of `channel` and stores 32 signed 16-bit values in machine byte order
  // (32768 * y, rounded with floor(x + 0.5), clipped) at out, out + strideBytes, ...
  void slot(int channel, bool advance, const double* subbands, uint8_t* out, int strideBytes);
};

// X[n] = sum_k s[k] cos(n (2k + 1) pi / 64), n = 0..31, with `factors` as in MpaSynthesis.
void mpaCosineTransform32(const double* s, double* x, const double* factors);

}  // namespace sentrava::mpa
