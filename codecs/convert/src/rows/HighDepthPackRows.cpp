// Y210, Y216 and v210 rows from top-aligned 16-bit samples. The Y210 rows store as the pixel
// rows do: ordinary stores, the MMX-ext rows as the MMX ones (docs/design/convert.md).
#include "cpu/CpuFeatures.h"
#include "rows/PixelFormulas.h"
#include "rows/RowPrimitives.h"
#include "rows/SimdIo.h"
#include "rows/V210Groups.h"
#include "rows/Y210Row.h"

#include <emmintrin.h>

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

namespace colconv_rows {
namespace {

// The v210 words are the samples in Cb Y Cr Y order (the stream s0, s1, ...), three to a word:
// word m = s[3m] >> 6 | s[3m + 1] << 4 | s[3m + 2] << 14. One group of six pixels (four words)
// from the stream's 32-bit pairs f0..f3 (`lo`, fk = s[2k] | s[2k + 1] << 16) and f4, f5 (lanes 0
// and 1 of `hi`): the first samples [s0, s3, s6, s9] are the low, high, low, high halves of
// [f0, f1, f3, f4], the second [s1, s4, s7, s10] the high, low, high, low halves of
// [f0, f2, f3, f5], the third [s2, s5, s8, s11] the low, high, low, high halves of [f1, f2, f4, f5].
inline __m128i v210Group(__m128i lo, __m128i hi) {
  const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
  const __m128 f3f4 = _mm_shuffle_ps(l, h, _MM_SHUFFLE(0, 0, 3, 3));  // f3 f3 f4 f4
  const __m128 f3f5 = _mm_shuffle_ps(l, h, _MM_SHUFFLE(1, 1, 3, 3));  // f3 f3 f5 f5
  const __m128i first = _mm_castps_si128(_mm_shuffle_ps(l, f3f4, _MM_SHUFFLE(2, 0, 1, 0)));
  const __m128i second = _mm_castps_si128(_mm_shuffle_ps(l, f3f5, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i third = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(1, 0, 2, 1)));
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  // Halves wanted low, high, low, high: the two halves of lanes 1 and 3 exchanged.
  const auto lowHighLowHigh = [&](__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 1, 0));
    return _mm_and_si128(_mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 1, 0)), low16);
  };
  // High, low, high, low: lanes 0 and 2 exchanged.
  const auto highLowHighLow = [&](__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 2, 0, 1));
    return _mm_and_si128(_mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 2, 0, 1)), low16);
  };
  return _mm_or_si128(_mm_or_si128(_mm_srli_epi32(lowHighLowHigh(first), 6),
                                   _mm_slli_epi32(highLowHighLow(second), 4)),
                      _mm_slli_epi32(lowHighLowHigh(third), 14));
}

// Twelve pixels (two groups, 32 bytes) an iteration while 16 luma and 8 chroma samples can be
// loaded inside the row, each loaded vector passed through `prep` first; returns the pixels done.
template <class Prep, class Group>
int32_t v210Pairs(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint32_t* out,
                  int32_t width, Prep prep, Group group) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 12, out += 8) {
    const __m128i y0 = prep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    const __m128i y1 = prep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 8)));
    const __m128i cb = prep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
    const __m128i cr = prep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
    __m128i first, second;
    v210TwoGroups<Xmm>(y0, y1, cb, cr, group, &first, &second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), second);
  }
  return x;
}

}  // namespace
}  // namespace colconv_rows

// The rest of the row, with the partial group, by the plain row from there.
void colconv_row_to_v210_simd(const ColconvRowArgs* args) {
  const auto* y = reinterpret_cast<const uint16_t*>(args->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(args->u);
  const auto* v = reinterpret_cast<const uint16_t*>(args->v);
  auto* out = reinterpret_cast<uint32_t*>(args->dst);
  const int32_t x = v210Pairs(
      y, u, v, out, args->count, [](__m128i w) { return w; }, v210Group);
  if (x == args->count) return;
  const ColconvRowArgs rest{reinterpret_cast<const uint8_t*>(y + x),
                            reinterpret_cast<const uint8_t*>(u + x / 2),
                            reinterpret_cast<const uint8_t*>(v + x / 2),
                            reinterpret_cast<uint8_t*>(out + x / 6 * 4), args->count - x};
  colconv_row_to_v210_c(&rest);
}

// Each loaded vector aligned as colconv_row_align16_* aligns for a 10-bit output and taken down to
// its 10 bits, then packed by the multiply-add group; the rest of the row (fewer than 16 pixels)
// aligned into rows of its own and packed by the plain row.
void colconv_row_align_to_v210_simd(const ColconvRowArgs* args, int32_t srcDepth) {
  const auto* y = reinterpret_cast<const uint16_t*>(args->luma);
  const auto* u = reinterpret_cast<const uint16_t*>(args->u);
  const auto* v = reinterpret_cast<const uint16_t*>(args->v);
  auto* out = reinterpret_cast<uint32_t*>(args->dst);
  // Aligned to the top of 16 bits and down to 10: the sample the plain row packs.
  const __m128i shift = _mm_cvtsi32_si128(16 - srcDepth);
  const int32_t width = args->count;
  const int32_t x = v210Pairs(
      y, u, v, out, width, [shift](__m128i w) { return v210Sample10<Xmm>(w, shift); },
      v210CleanGroup<Xmm>);
  if (x == width) return;
  const int32_t restWidth = width - x, restChroma = width / 2 - x / 2;
  alignas(16) uint16_t restY[16], restU[8], restV[8];
  for (int32_t i = 0; i < restWidth; ++i) restY[i] = alignSample(y[x + i], srcDepth, 10);
  for (int32_t i = 0; i < restChroma; ++i) {
    restU[i] = alignSample(u[x / 2 + i], srcDepth, 10);
    restV[i] = alignSample(v[x / 2 + i], srcDepth, 10);
  }
  const ColconvRowArgs rest{reinterpret_cast<const uint8_t*>(restY),
                            reinterpret_cast<const uint8_t*>(restU),
                            reinterpret_cast<const uint8_t*>(restV),
                            reinterpret_cast<uint8_t*>(out + x / 6 * 4), restWidth};
  colconv_row_to_v210_c(&rest);
}

void colconv_row_align_to_v210_sse2(const ColconvRowArgs* args, int32_t srcDepth) {
  if (colconv_detect_cpu() & kColconvCpuAvx2)
    colconv_row_align_to_v210_sse2_avx2(args, srcDepth);
  else
    colconv_row_align_to_v210_simd(args, srcDepth);
}
