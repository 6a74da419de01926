// Y210, Y216 and v210 rows from top-aligned 16-bit samples. The Y210 rows store as the pixel
// rows do: ordinary stores, the MMX-ext rows as the MMX ones (docs/design/convert.md).
#include "rows/RowPrimitives.h"
#include "rows/SimdIo.h"
#include "rows/Y210Row.h"

namespace colconv_rows {
namespace {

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
void colconv_row_to_y210_mmxext(const ColconvRowArgs* a) { y210Row<IoMmx>(a); }
void colconv_row_to_y216_mmxext(const ColconvRowArgs* a) { y210Row<IoMmx>(a); }
void colconv_row_to_y210_sse2(const ColconvRowArgs* a) { y210Row<IoSse2>(a); }
void colconv_row_to_y216_sse2(const ColconvRowArgs* a) { y210Row<IoSse2>(a); }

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
