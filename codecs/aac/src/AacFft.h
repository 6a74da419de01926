// Complex FFT of a power-of-two length from 1 to 1024 with exp(+i 2 pi n k / N), unscaled, over
// split arrays (real parts, then imaginary parts): Stockham radix-4 passes, decimation in
// frequency, from one buffer into the other, and one radix-2 pass last when log2 N is odd. The
// output comes out in natural order with no bit reversal. Twiddles come from tables computed in
// double precision once.
#pragma once

namespace sentrava::aac {

struct PlainVec;
struct Sse2Vec;

// Split complex arrays: re[0 .. points) and im[0 .. points) in one block of 2 * points floats.
// Transforms `a` using `b` as the other buffer; returns whichever holds the result (a or b).
template <class V>
float* fftSplit(float* a, float* b, int points);

// The same on interleaved (re, im) pairs in place; direction +1 uses exp(+i 2 pi n k / N),
// -1 exp(-i ...). Points a power of two up to 1024 (other lengths are left unchanged).
void fft(float* data, int points, int direction);

}  // namespace sentrava::aac
