// The walk of the SIMD rows that turn one luma row and two half-width chroma rows into packed
// pixels: whole steps of 16 pixels, then one of 8, then single pixel pairs at the end of the
// row.
//
// A Format supplies
//   kBytesPerPixel;
//   pack(y, u, v, out): 16 luma bytes and 8 bytes of each chroma row (for an 8-pixel step only
//     the low halves count) to kBytesPerPixel vectors holding the 16 pixels in memory order;
//   Pair: the scalar pixel-pair writer of the same bytes.
//
// A Walk sets what does not change the bytes written: the order of the whole steps, how many a
// loop iteration takes, and how far ahead the source is prefetched. The rows use kRowWalk; the
// benchmark times the others (docs/design/convert.md, "Instruction choices").
#pragma once

#include <xmmintrin.h>

#include <cstddef>

#include "rows/PixelFormulas.h"
#include "rows/RowArgs.h"
#include "rows/SimdIo.h"

namespace colconv_rows {

struct Walk {
  int stepsPerIteration = 1;  // whole 16-pixel steps a loop iteration takes
  bool backward = false;      // whole steps from the end of the row to its start
  int prefetchPixels = 0;     // prefetch the source this many pixels ahead; 0: none
};

inline constexpr Walk kRowWalk{1, false, 0};

template <class Io, class Format, Walk W = kRowWalk>
void packPixelRow(const ColconvRowArgs* args) {
  constexpr std::ptrdiff_t kBpp = Format::kBytesPerPixel;
  // Local copies: the stores may alias the record, which would reload it every step.
  const uint8_t* const luma = args->luma;
  const uint8_t* const u = args->u;
  const uint8_t* const v = args->v;
  uint8_t* const dst = args->dst;
  const std::ptrdiff_t width = args->count;
  // Steps are counted in pixel pairs k: luma 2k, chroma k, destination 2k pixels.
  auto step = [&](std::ptrdiff_t k) {
    if (W.prefetchPixels) {
      _mm_prefetch(reinterpret_cast<const char*>(luma + 2 * k + W.prefetchPixels), _MM_HINT_T0);
      if (k % 64 == 0) {
        _mm_prefetch(reinterpret_cast<const char*>(u + k + W.prefetchPixels / 2), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(v + k + W.prefetchPixels / 2), _MM_HINT_T0);
      }
    }
    __m128i out[kBpp];
    __m128i y = Io::load(luma + 2 * k);
    keepInRegister(y);
    Format::pack(y, load8(u + k), load8(v + k), out);
    uint8_t* d = dst + 2 * k * kBpp;
#pragma GCC unroll 4
    for (int i = 0; i < kBpp; ++i) Io::store(d + 16 * i, out[i]);
  };
  constexpr std::ptrdiff_t kIteration = 8 * W.stepsPerIteration;
  const std::ptrdiff_t pairs = width >> 1;
  static_assert((kIteration & (kIteration - 1)) == 0, "whole steps by a mask");
  const std::ptrdiff_t whole = pairs & ~(kIteration - 1);
  if (W.backward) {
    for (std::ptrdiff_t k = whole - kIteration; k >= 0; k -= kIteration)
#pragma GCC unroll 4
      for (int s = W.stepsPerIteration - 1; s >= 0; --s) step(k + 8 * s);
  } else {
    for (std::ptrdiff_t k = 0; k < whole; k += kIteration)
#pragma GCC unroll 4
      for (int s = 0; s < W.stepsPerIteration; ++s) step(k + 8 * s);
  }
  std::ptrdiff_t k = whole;
  for (; k + 8 <= pairs; k += 8) step(k);
  if (k + 4 <= pairs) {
    __m128i out[kBpp];
    Format::pack(load8(luma + 2 * k), load4(u + k), load4(v + k), out);
    storeBytes<Io>(dst + 2 * k * kBpp, out, int(8 * kBpp));
    k += 4;
  }
  if (k < pairs) putPairs<typename Format::Pair>(luma, u, v, dst, int32_t(k), int32_t(pairs));
}

// The pair loop of the plain rows.
template <class Pair>
void packPixelRowPlain(const ColconvRowArgs* args) {
  putPairs<Pair>(args->luma, args->u, args->v, args->dst, 0, args->count / 2);
}

}  // namespace colconv_rows
