// The SSE2 level's v210 row from low-aligned 9- to 16-bit rows in its AVX2 form: the groups of
// V210Groups.h on 256-bit registers, each 128-bit lane packing twelve pixels as the SSE2 step
// does (lane 0 pixels 0 to 11, lane 1 pixels 12 to 23), so the bytes are those of
// colconv_row_align_to_v210_simd, which packs the rest of the row. Built for AVX2, and
// instantiated with the unnamed-namespace `Ymm` only (see RgbRowsAvx2.cpp).
#include <immintrin.h>

#include "rows/RowPrimitives.h"
#include "rows/V210Groups.h"
#include "rows/VecOpsAvx2.h"

namespace {

using colconv_rows::Ymm;

// Eight samples at `lo` in lane 0 and eight at `hi` in lane 1.
__m256i load2(const uint16_t* lo, const uint16_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

}  // namespace

void colconv_row_align_to_v210_sse2_avx2(const ColconvRowArgs* args, int32_t srcDepth) {
  const auto* y = reinterpret_cast<const uint16_t*>(args->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(args->u);
  const auto* v = reinterpret_cast<const uint16_t*>(args->v);
  auto* out = reinterpret_cast<uint32_t*>(args->dst);
  const __m128i shift = _mm_cvtsi32_si128(16 - srcDepth);
  const auto prep = [shift](__m256i w) { return colconv_rows::v210Sample10<Ymm>(w, shift); };
  const auto group = [](__m256i lo, __m256i hi) {
    return colconv_rows::v210CleanGroup<Ymm>(lo, hi);
  };
  const int32_t width = args->count;
  int32_t x = 0;
  // The last loads reach luma x + 27 and chroma x / 2 + 13.
  for (; x + 28 <= width; x += 24, out += 16) {
    const __m256i y0 = prep(load2(y + x, y + x + 12));
    const __m256i y1 = prep(load2(y + x + 8, y + x + 20));
    const __m256i cb = prep(load2(u + x / 2, u + x / 2 + 6));
    const __m256i cr = prep(load2(v + x / 2, v + x / 2 + 6));
    __m256i first, second;  // groups 0 and 2, 1 and 3
    colconv_rows::v210TwoGroups<Ymm>(y0, y1, cb, cr, group, &first, &second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
  if (x == width) return;
  const ColconvRowArgs rest{
      reinterpret_cast<const uint8_t*>(y + x), reinterpret_cast<const uint8_t*>(u + x / 2),
      reinterpret_cast<const uint8_t*>(v + x / 2), reinterpret_cast<uint8_t*>(out), width - x};
  colconv_row_align_to_v210_simd(&rest, srcDepth);
}
