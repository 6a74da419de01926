// Fast transforms of the QMF banks: forward FFTs of 4 to 32 points and DCTs of types II, III
// and IV for sizes 2 to 64 (powers of two), all in place in 32-bit floats.
//
// Definitions (no scaling):
//   fft_pow2: X(k) = sum_j x(j) e^(-2 pi i jk/N) on N interleaved (re, im) pairs.
//   dct2:     X(k) = sum_n x(n) cos(pi (n + 1/2) k / N)
//   dct3:     X(k) = x(0) + sum_{n>=1} x(n) cos(pi n (k + 1/2) / N)
//   dct4:     X(k) = sum_n x(n) cos(pi (n + 1/2)(k + 1/2) / N)
#pragma once

namespace sentrava::aac {

// Pre- and post-rotation factors of the DCT-IV of each size, computed at compile time.
struct SbrTransformTables {
  // For size n (index log2 n, 2 to 64): n/2 complex pre-twiddles and n/2 post-twiddles.
  float preCos[7][32];
  float preSin[7][32];
  float postCos[7][32];
  float postSin[7][32];
  // FFT twiddles e^(-2 pi i k/32) for k = 0 to 15; smaller sizes use every 2nd, 4th ... entry.
  float fftCos[16];
  float fftSin[16];
};

const SbrTransformTables& sbrTransformTables();

// N = 4, 8, 16 or 32; any other N leaves the data unchanged.
void fft_pow2(float* data, int n);
void dct4(int n, float* data, const SbrTransformTables& tables);
void dct2(float* data, int n, const SbrTransformTables& tables);
void dct3(float* data, int n, const SbrTransformTables& tables);

}  // namespace sentrava::aac
