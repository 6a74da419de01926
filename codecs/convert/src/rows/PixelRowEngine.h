// The walk of the SIMD rows that turn one luma row and two half-width chroma rows into packed
// pixels: 16 pixels a step, then 8, then single pixel pairs at the end of the row.
//
// A Format supplies
//   kBytesPerPixel;
//   pack(y, u, v, out): 16 luma bytes and 8 bytes of each chroma row (for an 8-pixel step only
//     the low halves count) to kBytesPerPixel vectors holding the 16 pixels in memory order;
//   Pair: the scalar pixel-pair writer of the same bytes.
#pragma once

#include "rows/PixelFormulas.h"
#include "rows/RowArgs.h"
#include "rows/SimdIo.h"

namespace colconv_rows {

template <class Io, class Format>
void packPixelRowWith(const ColconvRowArgs* args) {
  constexpr int kBpp = Format::kBytesPerPixel;
  const int32_t width = args->count;
  __m128i out[kBpp];
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    Format::pack(Io::load(args->luma + x), load8(args->u + x / 2), load8(args->v + x / 2), out);
    uint8_t* d = args->dst + x * kBpp;
    for (int i = 0; i < kBpp; ++i) Io::store(d + 16 * i, out[i]);
  }
  if (x + 8 <= width) {
    Format::pack(load8(args->luma + x), load4(args->u + x / 2), load4(args->v + x / 2), out);
    storeBytes<Io>(args->dst + x * kBpp, out, 8 * kBpp);
    x += 8;
  }
  putPairs<typename Format::Pair>(args->luma, args->u, args->v, args->dst, x / 2, width / 2);
}

// Whole steps of a 16-byte aligned destination row start on 16-byte boundaries, so a level
// with 8-byte non-temporal stores may use 16-byte ones there.
template <class Io, class Format>
void packPixelRow(const ColconvRowArgs* args) {
  if (reinterpret_cast<uintptr_t>(args->dst) % 16 == 0)
    packPixelRowWith<typename Io::WhenAligned, Format>(args);
  else
    packPixelRowWith<Io, Format>(args);
}

// The pair loop of the plain rows.
template <class Pair>
void packPixelRowPlain(const ColconvRowArgs* args) {
  putPairs<Pair>(args->luma, args->u, args->v, args->dst, 0, args->count / 2);
}

}  // namespace colconv_rows
