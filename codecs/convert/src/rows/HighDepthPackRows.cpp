// Y210, Y216 and v210 rows from top-aligned 16-bit samples.
#include "rows/RowPrimitives.h"
#include "rows/SimdIo.h"

namespace colconv_rows {
namespace {

// Y0, U, Y1, V words of pixel pairs [firstPair, pairs).
void y210Pairs(const ColconvRowArgs* a, int32_t firstPair, int32_t pairs) {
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
    const __m128i luma = Io::load(y + x);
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

// Reads a[ia++], then b[ib++], then c[ic++]: one 32-bit word of three 10-bit samples.
inline uint32_t packWord(const uint16_t* a, const uint16_t* b, const uint16_t* c, int32_t& ia,
                         int32_t& ib, int32_t& ic) {
  const uint32_t sa = a[ia++];
  const uint32_t sb = b[ib++];
  const uint32_t sc = c[ic++];
  return (sa >> 6) | (sb << 4) | (sc << 14);
}

// The 32-bit word of three samples at running indices, each index limited to the last
// sample of its row.
uint32_t clampedWord(const uint16_t* a, int32_t& ia, int32_t lastA, const uint16_t* b, int32_t& ib,
                     int32_t lastB, const uint16_t* c, int32_t& ic, int32_t lastC) {
  const uint32_t sa = a[ia < lastA ? ia : lastA];
  ++ia;
  const uint32_t sb = b[ib < lastB ? ib : lastB];
  ++ib;
  const uint32_t sc = c[ic < lastC ? ic : lastC];
  ++ic;
  return (sa >> 6) | (sb << 4) | (sc << 14);
}

}  // namespace
}  // namespace colconv_rows

using namespace colconv_rows;

void colconv_row_to_y210_c(const ColconvRowArgs* a) { y210Pairs(a, 0, a->count / 4); }
void colconv_row_to_y216_c(const ColconvRowArgs* a) { colconv_row_to_y210_c(a); }
void colconv_row_to_y210_mmx(const ColconvRowArgs* a) { y210Row<IoMmx>(a); }
void colconv_row_to_y216_mmx(const ColconvRowArgs* a) { y210Row<IoMmx>(a); }
void colconv_row_to_y210_mmxext(const ColconvRowArgs* a) { y210Row<IoMmxExt>(a); }
void colconv_row_to_y216_mmxext(const ColconvRowArgs* a) { y210Row<IoMmxExt>(a); }
void colconv_row_to_y210_sse2(const ColconvRowArgs* a) { y210Row<IoSse2Stream>(a); }
void colconv_row_to_y216_sse2(const ColconvRowArgs* a) { y210Row<IoSse2Stream>(a); }

uint32_t colconv_v210_pack_word(const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                int32_t& ia, int32_t& ib, int32_t& ic) {
  return packWord(a, b, c, ia, ib, ic);
}

void colconv_row_to_v210_c(const ColconvRowArgs* args) {
  const auto* y = reinterpret_cast<const uint16_t*>(args->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(args->u);
  const auto* v = reinterpret_cast<const uint16_t*>(args->v);
  auto* out = reinterpret_cast<uint32_t*>(args->dst);
  const int32_t width = args->count;
  if (width < 2) return;  // a group needs at least one chroma pair
  int32_t i = 0, j = 0, k = 0;
  for (int32_t group = 0; group < width / 6; ++group, out += 4) {
    out[0] = packWord(u, y, v, j, i, k);
    out[1] = packWord(y, u, y, i, j, i);
    out[2] = packWord(v, y, u, k, i, j);
    out[3] = packWord(y, v, y, i, k, i);
  }
  if (width % 6 != 0) {
    // Positions beyond the row repeat its last luma sample and its last chroma pair.
    const int32_t lastY = width - 1, lastC = width / 2 - 1;
    out[0] = clampedWord(u, j, lastC, y, i, lastY, v, k, lastC);
    out[1] = clampedWord(y, i, lastY, u, j, lastC, y, i, lastY);
    out[2] = clampedWord(v, k, lastC, y, i, lastY, u, j, lastC);
    out[3] = clampedWord(y, i, lastY, v, k, lastC, y, i, lastY);
  }
}

void colconv_row_to_v210_simd(const ColconvRowArgs* args) { colconv_row_to_v210_c(args); }
