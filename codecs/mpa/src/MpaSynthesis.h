// The synthesis subband filter of ISO/IEC 11172-3 Annex A: per slot of 32 subband samples a
// 32-point cosine transform into the history of the last 16 slots per channel, then the window
// D. The kernels (MpaKernels.h) do a frame's slots of one channel at a time.
#pragma once

#include <cstdint>

#include "MpaKernels.h"

namespace sentrava::mpa {

struct MpaSynthesis {
  // cos(i * pi / 64), i = 0..31, from the angle rounded to single precision and rounded to
  // single precision (TspOs::cosf), held as doubles.
  double cosTable[32];
  // The factors 1 / (2 cos((2k + 1) pi / 2N)) of the even/odd split of an N-point transform,
  // for N = 32, 16, 8, 4, 2 (16 + 8 + 4 + 2 + 1 values), taken from cosTable.
  double splitFactors[31];
  // The kernels of the best level the machine has (MpaKernels.h).
  const MpaKernels* kernels;
  // Per channel the transforms of the last 16 slots and the scratch of a frame's
  // (MpaKernels.h); this history is the standard's ring of 512 values (16 slots of 32) in
  // another order: the ring's offset + 32 m + n holds X[n] of the slot m slots back.
  double history[2][32 * kMpaHistoryStride];

  // Builds the tables and chooses the kernels (once per context).
  void init();
  // Empties the history.
  void reset();
  // Synthesises `slots` slots of `channel` from `samples` (32 rows of kMpaSlotStride slots):
  // 32 signed 16-bit values per slot in machine byte order (32768 y rounded with
  // floor(x + 0.5), clipped), sample j of slot s at out + (32 s + j) * strideBytes.
  void frame(int channel, const double* samples, int slots, uint8_t* out, int strideBytes);
};

// X[n] = sum_k s[k] cos(n (2k + 1) pi / 64), n = 0..31, with `factors` as in MpaSynthesis.
void mpaCosineTransform32(const double* s, double* x, const double* factors);

}  // namespace sentrava::mpa
