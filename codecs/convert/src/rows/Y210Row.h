// The walk of the Y210/Y216 rows: words Y0, U, Y1, V of top-aligned 16-bit samples, 8 pixels a
// step, then 4, then single pairs. The count is the row's number of 16-bit output values (twice
// the width).
#pragma once

#include "rows/RowArgs.h"
#include "rows/SimdIo.h"

namespace colconv_rows {

// Y0, U, Y1, V words of pixel pairs [firstPair, pairs).
inline void y210Pairs(const ColconvRowArgs* a, int32_t firstPair, int32_t pairs) {
  const auto* y = reinterpret_cast<const uint16_t*>(a->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(a->u);
  const auto* v = reinterpret_cast<const uint16_t*>(a->v);
  auto* d = reinterpret_cast<uint16_t*>(a->dst);
  for (int32_t k = firstPair; k < pairs; ++k) {
    d[4 * k] = y[2 * k];
    d[4 * k + 1] = u[k];
    d[4 * k + 2] = y[2 * k + 1];
    d[4 * k + 3] = v[k];
  }
}

// 8 pixels a step (16 luma bytes, 8 bytes of each chroma row, 32 bytes out), then 4, then
// single pairs.
template <class Io>
void y210Row(const ColconvRowArgs* a) {
  const auto* y = reinterpret_cast<const uint16_t*>(a->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(a->u);
  const auto* v = reinterpret_cast<const uint16_t*>(a->v);
  auto* d = reinterpret_cast<uint16_t*>(a->dst);
  const int32_t width = a->count / 2;
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i luma = Io::load(y + x);
    keepInRegister(luma);
    const __m128i uv = _mm_unpacklo_epi16(load8(u + x / 2), load8(v + x / 2));
    Io::store(d + 2 * x, _mm_unpacklo_epi16(luma, uv));
    Io::store(d + 2 * x + 8, _mm_unpackhi_epi16(luma, uv));
  }
  if (x + 4 <= width) {
    const __m128i uv = _mm_unpacklo_epi16(load4(u + x / 2), load4(v + x / 2));
    Io::part16(d + 2 * x, _mm_unpacklo_epi16(load8(y + x), uv));
    x += 4;
  }
  y210Pairs(a, x / 2, width / 2);
}

}  // namespace colconv_rows
