// Filter bank: inverse MDCT (2048 or 8 x 256 points) through an FFT of a quarter of its length,
// sine and Kaiser-Bessel-derived windows, overlap-add with the previous frame.
#pragma once

#include <cstdint>
#include <memory>

namespace sentrava::aac {

struct AacChannel;

struct ImdctSetup {
  int n = 0;                         // 2048 or 256
  float stepCos = 0, stepSin = 0;    // (cos, sin)(2 pi / n)
  float startCos = 0, startSin = 0;  // (cos, sin)(2 pi / (8 n))
  float* work = nullptr;             // 512 (re, im) pairs
  float* output = nullptr;           // 2048 floats
  bool ownsBuffers = false;
  ~ImdctSetup();
};

// The long setup owns the buffers; the short one shares them. Null when allocation fails.
std::unique_ptr<ImdctSetup> createLongSetup();
std::unique_ptr<ImdctSetup> createShortSetup(const ImdctSetup& longSetup);

// In-place FFT over interleaved (re, im) pairs; direction +1 uses exp(+i 2 pi n k / points).
void fft(float* data, int points, int direction);
// 2048 points from 1024 coefficients, or eight blocks of 256 from eight windows of 128, into
// setup.output. -1 for missing arguments or buffers.
int imdct(const float* spectrum, ImdctSetup& setup);
// Transform, window and overlap-add one channel into its timeOut.
int filterBank(AacChannel& ch, ImdctSetup& longSetup, ImdctSetup& shortSetup);

// The rising half of a window: shape 0 sine, 1 KBD; long (1024 values) or short (128).
const float* windowHalf(int shape, bool shortWindow);

}  // namespace sentrava::aac
