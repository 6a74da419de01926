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

#include "rows/PixelFormulas.h"
#include "rows/RowArgs.h"
#include "rows/SimdIo.h"

namespace colconv_rows {

struct Walk {
  int stepsPerIteration = 1;  // whole 16-pixel steps a loop iteration takes
  bool backward = false;      // whole steps from the end of the row to its start
  int prefetchPixels = 0;     // prefetch the source this many pixels ahead; 0: none
};

inline constexpr Walk kRowWalk{2, false, 0};

template <class Io, class Format, Walk W = kRowWalk>
void packPixelRow(const ColconvRowArgs* args) {
  constexpr int kBpp = Format::kBytesPerPixel;
  // Local copies: the stores may alias the record, which would reload it every step.
  const uint8_t* const luma = args->luma;
  const uint8_t* const u = args->u;
  const uint8_t* const v = args->v;
  uint8_t* const dst = args->dst;
  const int32_t width = args->count;
  auto step = [&](int32_t x) {
    if (W.prefetchPixels) {
      _mm_prefetch(reinterpret_cast<const char*>(luma + x + W.prefetchPixels), _MM_HINT_T0);
      if (x % 128 == 0) {
        _mm_prefetch(reinterpret_cast<const char*>(u + (x + W.prefetchPixels) / 2), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(v + (x + W.prefetchPixels) / 2), _MM_HINT_T0);
      }
    }
    __m128i out[kBpp];
    Format::pack(Io::load(luma + x), load8(u + x / 2), load8(v + x / 2), out);
    uint8_t* d = dst + x * kBpp;
#pragma GCC unroll 4
    for (int i = 0; i < kBpp; ++i) Io::store(d + 16 * i, out[i]);
  };
  constexpr int32_t kIteration = 16 * W.stepsPerIteration;
  const int32_t whole = width / kIteration * kIteration;
  if (W.backward) {
    for (int32_t x = whole - kIteration; x >= 0; x -= kIteration)
#pragma GCC unroll 4
      for (int s = W.stepsPerIteration - 1; s >= 0; --s) step(x + 16 * s);
  } else {
    for (int32_t x = 0; x < whole; x += kIteration)
#pragma GCC unroll 4
      for (int s = 0; s < W.stepsPerIteration; ++s) step(x + 16 * s);
  }
  int32_t x = whole;
  for (; x + 16 <= width; x += 16) step(x);
  if (x + 8 <= width) {
    __m128i out[kBpp];
    Format::pack(load8(luma + x), load4(u + x / 2), load4(v + x / 2), out);
    storeBytes<Io>(dst + x * kBpp, out, 8 * kBpp);
    x += 8;
  }
  putPairs<typename Format::Pair>(luma, u, v, dst, x / 2, width / 2);
}

// The pair loop of the plain rows.
template <class Pair>
void packPixelRowPlain(const ColconvRowArgs* args) {
  putPairs<Pair>(args->luma, args->u, args->v, args->dst, 0, args->count / 2);
}

}  // namespace colconv_rows
