// YUV to RGB rows of the MMX, MMX-ext and SSE2 levels: the arithmetic of RgbChannels.h, the
// layouts of RgbPackers.h and the walk of PixelRowEngine.h. The MMX-ext rows store as the MMX
// rows do (ordinary stores are the faster, see docs/design/convert.md). Set 1 writes the plain
// bytes for every input; set 2 adds the rounded negated green term (see RowPrimitives.h for the
// six pairs where that differs from the plain row).
//
// The SSE2 row runs its AVX2 form (RgbRowsAvx2.cpp, the same bytes) where the processor word
// has kColconvCpuAvx2, else its 128-bit form (_sse2_xmm); so does the SSE2 row pair (two rows on one
// chroma row, the chroma terms of each step computed once for both).
#include "cpu/CpuFeatures.h"
#include "rows/PixelRowEngine.h"
#include "rows/RgbPackers.h"
#include "rows/RowPrimitives.h"

using colconv_rows::IoMmx;
using colconv_rows::IoSse2;
using colconv_rows::packPixelRow;

namespace {

bool avx2Rows() { return (colconv_detect_cpu() & kColconvCpuAvx2) != 0; }

// The SSE2 form of a row pair: whole steps of 16 pixels with the chroma terms computed once for
// both rows, the rest of each row by the SSE2 row's walk from there.
template <class Format>
void packRowPairXmm(const ColconvRowPairArgs* a) {
  using Channels = typename Format::ChannelSet;
  constexpr std::ptrdiff_t kBpp = Format::kBytesPerPixel;
  const __m128i zero = _mm_setzero_si128();
  const std::ptrdiff_t whole = (a->count >> 1) & ~std::ptrdiff_t(7);
  for (std::ptrdiff_t k = 0; k < whole; k += 8) {
    const auto chroma = Channels::template chroma<colconv_rows::Xmm>(
        _mm_unpacklo_epi8(colconv_rows::load8(a->u + k), zero),
        _mm_unpacklo_epi8(colconv_rows::load8(a->v + k), zero));
    for (int i = 0; i < 2; ++i) {
      __m128i y = IoSse2::load(a->luma[i] + 2 * k);
      colconv_rows::keepInRegister(y);
      __m128i out[kBpp];
      Format::PixelPacker::template pack<colconv_rows::Xmm>(
          Channels::template pixels<colconv_rows::Xmm>(y, chroma), out);
      uint8_t* const d = a->dst[i] + 2 * k * kBpp;
      for (int j = 0; j < kBpp; ++j) IoSse2::store(d + 16 * j, out[j]);
    }
  }
  if (2 * whole >= a->count) return;
  for (int i = 0; i < 2; ++i) {
    const ColconvRowArgs rest{a->luma[i] + 2 * whole, a->u + whole, a->v + whole,
                              a->dst[i] + 2 * whole * kBpp,
                              static_cast<int32_t>(a->count - 2 * whole)};
    packPixelRow<IoSse2, Format>(&rest);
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
  void colconv_row_to_##name##_sse2_xmm(const ColconvRowArgs* a) {      \
    packPixelRow<IoSse2, colconv_rows::Format>(a);                      \
  }                                                                     \
  void colconv_row_to_##name##_sse2(const ColconvRowArgs* a) {          \
    if (avx2Rows())                                                     \
      colconv_row_to_##name##_sse2_avx2(a);                             \
    else                                                                \
      colconv_row_to_##name##_sse2_xmm(a);                              \
  }                                                                     \
  void colconv_row_pair_to_##name##_sse2(const ColconvRowPairArgs* a) { \
    if (avx2Rows())                                                     \
      colconv_row_pair_to_##name##_sse2_avx2(a);                        \
    else                                                                \
      packRowPairXmm<colconv_rows::Format>(a);                          \
  }

COLCONV_RGB_ROWS(bgr4, Bgr4)
COLCONV_RGB_ROWS(argb, Argb)
COLCONV_RGB_ROWS(bgr3, Bgr3)
COLCONV_RGB_ROWS(r565, R565)
COLCONV_RGB_ROWS(r555, R555)
COLCONV_RGB_ROWS(r32c, R32c)
COLCONV_RGB_ROWS(r24c, R24c)
