// YUV to RGB rows of the MMX, MMX-ext and SSE2 levels: the arithmetic of RgbChannels.h, the
// layouts of RgbPackers.h and the walk of PixelRowEngine.h. The MMX-ext rows store as the MMX
// rows do (ordinary stores are the faster, see docs/design/convert.md). Set 1 writes the plain
// bytes for every input; set 2 adds the rounded negated green term (see RowPrimitives.h for the
// six pairs where that differs from the plain row).
//
// The SSE2 row runs its AVX2 form (RgbRowsAvx2.cpp, the same bytes) where the processor word
// has kColconvCpuAvx2, else its 128-bit form (_xmm); so does the SSE2 row pair, whose SSE2 form
// is the SSE2 row twice.
#include "convert/CpuFeatures.h"
#include "rows/PixelRowEngine.h"
#include "rows/RgbPackers.h"
#include "rows/RowPrimitives.h"

using colconv_rows::IoMmx;
using colconv_rows::IoSse2;
using colconv_rows::packPixelRow;

namespace {

bool avx2Rows() { return (colconv_detect_cpu() & kColconvCpuAvx2) != 0; }

// Both rows of a pair by one row converter.
void eachRow(const ColconvRowPairArgs* a, void (*row)(const ColconvRowArgs*)) {
  for (int i = 0; i < 2; ++i) {
    const ColconvRowArgs one{a->luma[i], a->u, a->v, a->dst[i], a->count};
    row(&one);
  }
}

}  // namespace

#define COLCONV_RGB_ROWS(name, Format)                                  \
  void colconv_row_to_##name##_mmx(const ColconvRowArgs* a) {           \
    packPixelRow<IoMmx, colconv_rows::Format>(a);                       \
  }                                                                     \
  void colconv_row_to_##name##_mmxext(const ColconvRowArgs* a) {        \
    packPixelRow<IoMmx, colconv_rows::Format>(a);                       \
  }                                                                     \
  void colconv_row_to_##name##_xmm(const ColconvRowArgs* a) {           \
    packPixelRow<IoSse2, colconv_rows::Format>(a);                      \
  }                                                                     \
  void colconv_row_to_##name##_sse2(const ColconvRowArgs* a) {          \
    if (avx2Rows())                                                     \
      colconv_row_to_##name##_avx2(a);                                  \
    else                                                                \
      colconv_row_to_##name##_xmm(a);                                   \
  }                                                                     \
  void colconv_row_pair_to_##name##_sse2(const ColconvRowPairArgs* a) { \
    if (avx2Rows())                                                     \
      colconv_row_pair_to_##name##_avx2(a);                             \
    else                                                                \
      eachRow(a, colconv_row_to_##name##_xmm);                          \
  }

COLCONV_RGB_ROWS(bgr4, Bgr4)
COLCONV_RGB_ROWS(argb, Argb)
COLCONV_RGB_ROWS(bgr3, Bgr3)
COLCONV_RGB_ROWS(r565, R565)
COLCONV_RGB_ROWS(r555, R555)
COLCONV_RGB_ROWS(r32c, R32c)
COLCONV_RGB_ROWS(r24c, R24c)
