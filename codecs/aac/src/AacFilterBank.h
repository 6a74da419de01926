// Filter bank: inverse MDCT (2048 or 8 x 256 points) through a complex FFT of a quarter of its
// length with pre- and post-twiddles from tables, sine and Kaiser-Bessel-derived windows,
// overlap-add with the previous frame.
#pragma once

#include <cstdint>
#include <memory>

#include "AacFft.h"
#include "AacKernels.h"

namespace sentrava::aac {

struct AacChannel;

struct ImdctSetup {
  int n = 0;                // 2048 or 256
  float* work = nullptr;    // 2048 floats: the FFT's two buffers
  float* output = nullptr;  // 2048 floats
  const AacKernels* kernels = nullptr;
  bool ownsBuffers = false;
  ~ImdctSetup();
};

// The long setup owns the buffers; the short one shares them. Null when allocation fails. Both
// use the best kernel level.
std::unique_ptr<ImdctSetup> createLongSetup();
std::unique_ptr<ImdctSetup> createShortSetup(const ImdctSetup& longSetup);

// 2048 points from 1024 coefficients, or eight blocks of 256 from eight windows of 128, into
// setup.output (every sample; the filter bank itself works from the halves, see AacKernels.h).
// -1 for missing arguments or buffers.
int imdct(const float* spectrum, ImdctSetup& setup);
// Transform, window and overlap-add one channel into its timeOut.
int filterBank(AacChannel& ch, ImdctSetup& longSetup, ImdctSetup& shortSetup);

// The rising half of a window: shape 0 sine, 1 KBD; long (1024 values) or short (128).
const float* windowHalf(int shape, bool shortWindow);
// The falling half in time order: windowHalf(shape, shortWindow) backwards.
const float* windowFall(int shape, bool shortWindow);

// The kernels' bodies (AacFilterBankKernels.h) over a vector type; AacKernels.cpp holds the
// levels.
template <class V>
void imdctBlock(const float* spectrum, float* u, float* work, int n);
template <class V>
void imdctOverlapLong(const float* spectrum, float* out, float* overlap, float* work,
                      const float* rise, const float* fall);
template <class V>
void overlapAddFrame(const float* u, float* out, float* overlap, int sequence,
                     const OverlapWindows* windows);

}  // namespace sentrava::aac
