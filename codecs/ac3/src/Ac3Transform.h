// The inverse transform, windowing and overlap-add of ATSC A/52 clause 7.9.4: the 512-sample
// transform and the pair of 256-sample transforms, each a complex FFT (128 or two of 64 points)
// between the standard's pre- and post-twiddles, in double precision.
//
// A block's transform output is held unwindowed in one layout for both block lengths (so that
// outputs of channels with different block switching mix linearly): 256 values, Fr[64] Fi[64]
// describing the first half of the 512 time samples and Sr[64] Si[64] the second half.
#pragma once

#include <cstdint>

#include "Ac3Kernels.h"

namespace sentrava::ac3 {

struct Ac3Transform {
  double window[256];  // A/52 Table 7.33: the Kaiser-Bessel-derived window, alpha 5
  double preLong[128][2], preShort[64][2];  // (xcos, xsin) of the 512 and 256 transforms
  // FFT twiddles by stage: for a stage of butterflies `half` apart, e^(j pi k / half) for
  // k < half at index half + k (cos and sin apart).
  double twiddleCos[128], twiddleSin[128];
  uint8_t reverse128[128], reverse64[64];
  // The pre- and post-twiddles apart (cos and sin), for the vector levels.
  double preLongCos[128], preLongSin[128], preShortCos[64], preShortSin[64];
  // The window in four runs for the vector levels, j = 0 .. 63: w[2j], w[255 - 2j],
  // w[127 - 2j], w[128 + 2j] (derived from `window` by prepareWindow).
  double windowRuns[4][64];
  const Ac3Kernels* kernels;  // of the level chosen by init

  // Derives windowRuns from window (init does; again after a change of window).
  void prepareWindow();

  void init(Ac3KernelLevel level = ac3BestKernelLevel());
  // 256 coefficients to the unwindowed layout above.
  void inverseLong(const double* coefs, double* out) const {
    kernels->inverseLong(*this, coefs, out);
  }
  void inverseShortPair(const double* coefs, double* out) const {
    kernels->inverseShortPair(*this, coefs, out);
  }
  // 256 output samples 2 (window(first half of `current`) + window(`delay`)), clamped to -1.0 ..
  // 0.999999999, at out[0], out[stride], ...; `delay` becomes the second half of `current`.
  void overlap(const double* current, double* delay, double* out, int stride) const {
    kernels->overlap(*this, current, delay, out, stride);
  }
  // Six channels to the six slots of `out` (Ac3Kernels::overlapSix).
  void overlapSix(const double* const* current, double* const* delay, double* out) const {
    kernels->overlapSix(*this, current, delay, out);
  }
};

// The window of A/52 Table 7.33 recomputed from its definition.
void kaiserBesselDerivedWindow(double alpha, double* window256);

}  // namespace sentrava::ac3
