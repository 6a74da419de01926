// Luma interpolation kernels of level 4 (AVX2) for blocks 16 and 8 samples wide, and the
// per-position entries of those widths: the arithmetic of the SSE2 kernels (H264LumaMcSimd.cpp)
// on sixteen samples per operation, two output rows packed and stored together (every height of
// a 16- or 8-wide block is even); an 8-wide block carries two rows in one register, the first in
// the low 128 bits. 8-wide blocks take SSE2's copies, 4-wide blocks all of SSE2's kernels. Every load and store stays inside the plain kernel's footprint: source columns
// -2 .. width + 2 and rows -2 .. rows + 2, `width` destination bytes per row and the
// intermediate entries 0 .. width + 4. Built with -mavx2; the table reaches these only where the
// processor word reports AVX2.

#include <immintrin.h>

#include <cstddef>

#include "LumaEntry.h"
#include "SimdOps.h"
#include "h264dsp/H264LumaMc.h"

namespace {

constexpr int kStride = 64;  // destination, scratch and intermediate rows
constexpr int kRowEntries = kH264IntermediateRowEntries;

// Sixteen samples widened to 16-bit lanes.
SENTRAVA_SIMD_INLINE __m256i wide(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
SENTRAVA_SIMD_INLINE __m256i words(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SENTRAVA_SIMD_INLINE __m128i bytes16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// E - 5F + 20G + 20H - 5I + J as ((G + H)·4 - (F + I))·5 + (E + J).
SENTRAVA_SIMD_INLINE __m256i sixTap(__m256i e, __m256i f, __m256i g, __m256i h, __m256i i,
                                    __m256i j) {
  __m256i v =
      _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(g, h), 2), _mm256_add_epi16(f, i));
  v = _mm256_add_epi16(v, _mm256_slli_epi16(v, 2));
  return _mm256_add_epi16(v, _mm256_add_epi16(e, j));
}

// (sum + 16) >> 5, still in words (the pack clips).
SENTRAVA_SIMD_INLINE __m256i halfWords(__m256i sum) {
  return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5);
}

// Clip1((a - 5b + 20c + 512) >> 10) from six intermediate sums, as the SSE2 kernels compute it.
SENTRAVA_SIMD_INLINE __m256i centreWords(__m256i t0, __m256i t1, __m256i t2, __m256i t3, __m256i t4,
                                         __m256i t5) {
  const __m256i a = _mm256_add_epi16(t0, t5), b = _mm256_add_epi16(t1, t4),
                c = _mm256_add_epi16(t2, t3);
  __m256i u = _mm256_sub_epi16(_mm256_srai_epi16(_mm256_sub_epi16(a, b), 2), b);
  u = _mm256_srai_epi16(_mm256_adds_epi16(u, c), 2);
  return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(u, c), _mm256_set1_epi16(32)), 6);
}

// Two rows of sixteen words packed to bytes: the first row in the low 16 bytes.
SENTRAVA_SIMD_INLINE __m256i packRows(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// Stores two packed rows, averaged with the destination in the avg forms.
template <bool Avg>
SENTRAVA_SIMD_INLINE void finishRows(uint8_t* dst, __m256i rows) {
  __m128i first = _mm256_castsi256_si128(rows), second = _mm256_extracti128_si256(rows, 1);
  if constexpr (Avg) {
    first = _mm_avg_epu8(first, bytes16(dst));
    second = _mm_avg_epu8(second, bytes16(dst + kStride));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + kStride), second);
}

// Blends two packed rows with two rows of a second block.
SENTRAVA_SIMD_INLINE __m256i blendRows(__m256i rows, const uint8_t* blend, int32_t blendStride) {
  const __m256i other = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes16(blend)),
                                                bytes16(blend + blendStride), 1);
  return _mm256_avg_epu8(rows, other);
}

SENTRAVA_SIMD_INLINE __m256i horizontalRow(const uint8_t* s) {
  return halfWords(
      sixTap(wide(s - 2), wide(s - 1), wide(s), wide(s + 1), wide(s + 2), wide(s + 3)));
}

// Horizontal half sample b, optionally blended with a second block.
template <bool Avg, bool Blend>
SENTRAVA_SIMD_INLINE void horizontal(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                                     int32_t srcStride, int32_t blendStride, int32_t rows) {
  for (int y = 0; y < rows; y += 2) {
    __m256i v = packRows(horizontalRow(src), horizontalRow(src + srcStride));
    if constexpr (Blend) v = blendRows(v, blend, blendStride);
    finishRows<Avg>(dst, v);
    src += 2 * static_cast<ptrdiff_t>(srcStride);
    blend += 2 * static_cast<ptrdiff_t>(blendStride);
    dst += 2 * kStride;
  }
}

// Vertical half sample h, optionally blended: six source rows in registers, two output rows a
// step.
template <bool Avg, bool Blend>
SENTRAVA_SIMD_INLINE void vertical(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                                   int32_t srcStride, int32_t blendStride, int32_t rows) {
  const ptrdiff_t stride = srcStride;
  const uint8_t* s = src - 2 * stride;
  __m256i r0 = wide(s), r1 = wide(s + stride), r2 = wide(s + 2 * stride);
  __m256i r3 = wide(s + 3 * stride), r4 = wide(s + 4 * stride);
  s += 5 * stride;
  for (int y = 0; y < rows; y += 2) {
    const __m256i r5 = wide(s), r6 = wide(s + stride);
    const __m256i first = halfWords(sixTap(r0, r1, r2, r3, r4, r5));
    const __m256i second = halfWords(sixTap(r1, r2, r3, r4, r5, r6));
    __m256i v = packRows(first, second);
    if constexpr (Blend) v = blendRows(v, blend, blendStride);
    finishRows<Avg>(dst, v);
    r0 = r2;
    r1 = r3;
    r2 = r4;
    r3 = r5;
    r4 = r6;
    s += 2 * stride;
    blend += 2 * static_cast<ptrdiff_t>(blendStride);
    dst += 2 * kStride;
  }
}

// The vertical six-tap sums of sixteen columns from source column `column` (entries
// column + 2 on).
SENTRAVA_SIMD_INLINE void verticalSums(int16_t* intermediates, const uint8_t* src,
                                       int32_t srcStride, int32_t rows, int column) {
  const ptrdiff_t stride = srcStride;
  const uint8_t* s = src + column - 2 * stride;
  __m256i r0 = wide(s), r1 = wide(s + stride), r2 = wide(s + 2 * stride);
  __m256i r3 = wide(s + 3 * stride), r4 = wide(s + 4 * stride);
  s += 5 * stride;
  int16_t* t = intermediates + column + 2;
  for (int y = 0; y < rows; ++y, s += stride, t += kRowEntries) {
    const __m256i r5 = wide(s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t), sixTap(r0, r1, r2, r3, r4, r5));
    r0 = r1;
    r1 = r2;
    r2 = r3;
    r3 = r4;
    r4 = r5;
  }
}

SENTRAVA_SIMD_INLINE __m256i centreRow(const int16_t* t) {
  return centreWords(words(t), words(t + 1), words(t + 2), words(t + 3), words(t + 4),
                     words(t + 5));
}

// Centre sample j: entries 0 .. 15 (columns -2 .. 13) and 5 .. 20 (columns 3 .. 18) of the
// intermediate rows, then the horizontal pass over them.
template <bool Avg>
void hvKernel(uint8_t* dst, int16_t* intermediates, const uint8_t* src, int32_t srcStride,
              int32_t rows) {
  verticalSums(intermediates, src, srcStride, rows, -2);
  verticalSums(intermediates, src, srcStride, rows, 3);
  const int16_t* t = intermediates;
  for (int y = 0; y < rows; y += 2, t += 2 * kRowEntries, dst += 2 * kStride)
    finishRows<Avg>(dst, packRows(centreRow(t), centreRow(t + kRowEntries)));
}

// (j + Clip1((v + 16) >> 5) + 1) >> 1 from the j block and the intermediates of a column.
template <bool Avg>
void hvBlendKernel(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                   int32_t rows) {
  for (int y = 0; y < rows; y += 2) {
    const __m256i v =
        packRows(halfWords(words(intermediates)), halfWords(words(intermediates + kRowEntries)));
    finishRows<Avg>(dst, blendRows(v, jBlock, kStride));
    dst += 2 * kStride;
    jBlock += 2 * kStride;
    intermediates += 2 * kRowEntries;
  }
}

// ---- 8-wide blocks: two rows a register ----

// Eight samples of two rows widened: the first row's words in the low 128 bits.
SENTRAVA_SIMD_INLINE __m256i wide8x2(const uint8_t* first, const uint8_t* second) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
  return _mm256_cvtepu8_epi16(_mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(second))));
}

// Eight bytes of two rows: the first row in the low 64 bits.
SENTRAVA_SIMD_INLINE __m128i bytes8x2(const uint8_t* first, const uint8_t* second) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(second)));
}

// Two rows of eight words (the first in the low 128 bits) packed to bytes, the first row in the
// low 64 bits.
SENTRAVA_SIMD_INLINE __m128i pack8x2(__m256i words) {
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Stores two 8-wide rows, averaged with the destination in the avg forms.
template <bool Avg>
SENTRAVA_SIMD_INLINE void finishRows8(uint8_t* dst, __m128i rows) {
  if constexpr (Avg) rows = _mm_avg_epu8(rows, bytes8x2(dst, dst + kStride));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), rows);
  _mm_storeh_pd(reinterpret_cast<double*>(dst + kStride), _mm_castsi128_pd(rows));
}

// Horizontal half sample b of two 8-wide rows, optionally blended with a second block.
template <bool Avg, bool Blend>
SENTRAVA_SIMD_INLINE void horizontal8(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                                      int32_t srcStride, int32_t blendStride, int32_t rows) {
  const ptrdiff_t stride = srcStride;
  for (int y = 0; y < rows; y += 2) {
    const uint8_t* s = src;
    const uint8_t* t = src + stride;
    __m128i v = pack8x2(halfWords(sixTap(wide8x2(s - 2, t - 2), wide8x2(s - 1, t - 1),
                                         wide8x2(s, t), wide8x2(s + 1, t + 1),
                                         wide8x2(s + 2, t + 2), wide8x2(s + 3, t + 3))));
    if constexpr (Blend) v = _mm_avg_epu8(v, bytes8x2(blend, blend + blendStride));
    finishRows8<Avg>(dst, v);
    src += 2 * stride;
    blend += 2 * static_cast<ptrdiff_t>(blendStride);
    dst += 2 * kStride;
  }
}

// One row of eight samples widened to words.
SENTRAVA_SIMD_INLINE __m128i words8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
// Rows a and a + 1 in one register.
SENTRAVA_SIMD_INLINE __m256i pairOf(__m128i a, __m128i next) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), next, 1);
}

// Vertical half sample h of an 8-wide block, optionally blended: the pairs of rows (y - 2,
// y - 1) .. (y + 3, y + 4) in registers, two new source rows a step of two output rows.
template <bool Avg, bool Blend>
SENTRAVA_SIMD_INLINE void vertical8(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                                    int32_t srcStride, int32_t blendStride, int32_t rows) {
  const ptrdiff_t stride = srcStride;
  const uint8_t* s = src - 2 * stride;
  const __m128i w0 = words8(s), w1 = words8(s + stride), w2 = words8(s + 2 * stride);
  const __m128i w3 = words8(s + 3 * stride);
  __m128i last = words8(s + 4 * stride);
  __m256i p0 = pairOf(w0, w1), p1 = pairOf(w1, w2), p2 = pairOf(w2, w3), p3 = pairOf(w3, last);
  s += 5 * stride;
  for (int y = 0; y < rows; y += 2) {
    const __m128i a = words8(s), b = words8(s + stride);
    const __m256i p4 = pairOf(last, a), p5 = pairOf(a, b);
    __m128i v = pack8x2(halfWords(sixTap(p0, p1, p2, p3, p4, p5)));
    if constexpr (Blend) v = _mm_avg_epu8(v, bytes8x2(blend, blend + blendStride));
    finishRows8<Avg>(dst, v);
    p0 = p2;
    p1 = p3;
    p2 = p4;
    p3 = p5;
    last = b;
    s += 2 * stride;
    blend += 2 * static_cast<ptrdiff_t>(blendStride);
    dst += 2 * kStride;
  }
}

// The vertical six-tap sums of eight columns from source column `column` (entries column + 2
// on) of two rows a step: the first row's sums to its intermediate row, the second's to the next.
SENTRAVA_SIMD_INLINE void verticalSums8(int16_t* intermediates, const uint8_t* src,
                                        int32_t srcStride, int32_t rows, int column) {
  const ptrdiff_t stride = srcStride;
  const uint8_t* s = src + column - 2 * stride;
  const __m128i w0 = words8(s), w1 = words8(s + stride), w2 = words8(s + 2 * stride);
  const __m128i w3 = words8(s + 3 * stride);
  __m128i last = words8(s + 4 * stride);
  __m256i p0 = pairOf(w0, w1), p1 = pairOf(w1, w2), p2 = pairOf(w2, w3), p3 = pairOf(w3, last);
  s += 5 * stride;
  int16_t* t = intermediates + column + 2;
  for (int y = 0; y < rows; y += 2, s += 2 * stride, t += 2 * kRowEntries) {
    const __m128i a = words8(s), b = words8(s + stride);
    const __m256i p4 = pairOf(last, a), p5 = pairOf(a, b);
    const __m256i sums = sixTap(p0, p1, p2, p3, p4, p5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm256_castsi256_si128(sums));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + kRowEntries), _mm256_extracti128_si256(sums, 1));
    p0 = p2;
    p1 = p3;
    p2 = p4;
    p3 = p5;
    last = b;
  }
}

// Eight intermediate entries of a row and of the row after it in one register.
SENTRAVA_SIMD_INLINE __m256i words8x2(const int16_t* t) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + kRowEntries)), 1);
}

// Centre sample j of an 8-wide block: entries 0 .. 7 (columns -2 .. 5) and 5 .. 12 (columns
// 3 .. 10) of the intermediate rows, then the horizontal pass over them, two rows a step.
template <bool Avg>
void hvKernel8(uint8_t* dst, int16_t* intermediates, const uint8_t* src, int32_t srcStride,
               int32_t rows) {
  verticalSums8(intermediates, src, srcStride, rows, -2);
  verticalSums8(intermediates, src, srcStride, rows, 3);
  const int16_t* t = intermediates;
  for (int y = 0; y < rows; y += 2, t += 2 * kRowEntries, dst += 2 * kStride) {
    const __m256i v = centreWords(words8x2(t), words8x2(t + 1), words8x2(t + 2), words8x2(t + 3),
                                  words8x2(t + 4), words8x2(t + 5));
    finishRows8<Avg>(dst, pack8x2(v));
  }
}

// (j + Clip1((v + 16) >> 5) + 1) >> 1 of an 8-wide block, two rows a step.
template <bool Avg>
void hvBlendKernel8(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                    int32_t rows) {
  for (int y = 0; y < rows; y += 2) {
    const __m128i v = pack8x2(halfWords(words8x2(intermediates)));
    finishRows8<Avg>(dst, _mm_avg_epu8(v, bytes8x2(jBlock, jBlock + kStride)));
    dst += 2 * kStride;
    jBlock += 2 * kStride;
    intermediates += 2 * kRowEntries;
  }
}

}  // namespace

// ---- the named kernels -----------------------------------------------------------------------

// clang-format off
#define H264_LUMA_AVX2_KERNELS(mode, avg)                                                          \
  void h264_luma_##mode##_h16_avx2(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {        \
    horizontal<avg, false>(d, s, s, st, 0, r);                                                    \
  }                                                                                               \
  void h264_luma_##mode##_v16_avx2(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {        \
    vertical<avg, false>(d, s, s, st, 0, r);                                                      \
  }                                                                                               \
  void h264_luma_##mode##_hblend16_avx2(uint8_t* d, const uint8_t* s, const uint8_t* b,          \
                                        int32_t st, int32_t bst, int32_t r) {                    \
    horizontal<avg, true>(d, s, b, st, bst, r);                                                   \
  }                                                                                               \
  void h264_luma_##mode##_vblend16_avx2(uint8_t* d, const uint8_t* s, const uint8_t* b,          \
                                        int32_t st, int32_t bst, int32_t r) {                    \
    vertical<avg, true>(d, s, b, st, bst, r);                                                     \
  }                                                                                               \
  void h264_luma_##mode##_hv16_avx2(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st,        \
                                    int32_t r) {                                                 \
    hvKernel<avg>(d, t, s, st, r);                                                                \
  }                                                                                               \
  void h264_luma_##mode##_hvblend16_avx2(uint8_t* d, const uint8_t* j, const int16_t* t,         \
                                         int32_t r) {                                            \
    hvBlendKernel<avg>(d, j, t, r);                                                               \
  }
// clang-format on

H264_LUMA_AVX2_KERNELS(put, false)
H264_LUMA_AVX2_KERNELS(avg, true)

// clang-format off
#define H264_LUMA_AVX2_KERNELS8(mode, avg)                                                         \
  void h264_luma_##mode##_h8_avx2(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {         \
    horizontal8<avg, false>(d, s, s, st, 0, r);                                                   \
  }                                                                                               \
  void h264_luma_##mode##_v8_avx2(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {         \
    vertical8<avg, false>(d, s, s, st, 0, r);                                                     \
  }                                                                                               \
  void h264_luma_##mode##_hblend8_avx2(uint8_t* d, const uint8_t* s, const uint8_t* b,           \
                                       int32_t st, int32_t bst, int32_t r) {                     \
    horizontal8<avg, true>(d, s, b, st, bst, r);                                                  \
  }                                                                                               \
  void h264_luma_##mode##_vblend8_avx2(uint8_t* d, const uint8_t* s, const uint8_t* b,           \
                                       int32_t st, int32_t bst, int32_t r) {                     \
    vertical8<avg, true>(d, s, b, st, bst, r);                                                    \
  }                                                                                               \
  void h264_luma_##mode##_hv8_avx2(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st,         \
                                   int32_t r) {                                                  \
    hvKernel8<avg>(d, t, s, st, r);                                                               \
  }                                                                                               \
  void h264_luma_##mode##_hvblend8_avx2(uint8_t* d, const uint8_t* j, const int16_t* t,          \
                                        int32_t r) {                                             \
    hvBlendKernel8<avg>(d, j, t, r);                                                              \
  }
// clang-format on

H264_LUMA_AVX2_KERNELS8(put, false)
H264_LUMA_AVX2_KERNELS8(avg, true)

// ---- the kernel set and the 16-wide per-position entries ---------------------------------------

namespace {

// The copies of a 16-wide row are one 16-byte move at every level from SSE2 on; the narrower
// widths are SSE2's kernels.
#define H264_LUMA_AVX2_SET(mode)                                                                   \
  H264LumaKernels {                                                                                \
    h264_luma_##mode##_copy16_sse2, h264_luma_##mode##_h16_avx2, h264_luma_##mode##_hblend16_avx2, \
        h264_luma_##mode##_v16_avx2, h264_luma_##mode##_vblend16_avx2,                             \
        h264_luma_##mode##_hv16_avx2, h264_luma_##mode##_hvblend16_avx2                            \
  }
#define H264_LUMA_SSE2_SET(mode, width)                                               \
  H264LumaKernels {                                                                   \
    h264_luma_##mode##_copy##width##_sse2, h264_luma_##mode##_h##width##_sse2,        \
        h264_luma_##mode##_hblend##width##_sse2, h264_luma_##mode##_v##width##_sse2,  \
        h264_luma_##mode##_vblend##width##_sse2, h264_luma_##mode##_hv##width##_sse2, \
        h264_luma_##mode##_hvblend##width##_sse2                                      \
  }

// 8-wide blocks: the AVX2 kernels with SSE2's copy.
#define H264_LUMA_AVX2_SET8(mode)                                                                \
  H264LumaKernels {                                                                              \
    h264_luma_##mode##_copy8_sse2, h264_luma_##mode##_h8_avx2, h264_luma_##mode##_hblend8_avx2,  \
        h264_luma_##mode##_v8_avx2, h264_luma_##mode##_vblend8_avx2, h264_luma_##mode##_hv8_avx2, \
        h264_luma_##mode##_hvblend8_avx2                                                         \
  }

constexpr h264dsp::LumaKernelSet kAvx2 = {{
    {{H264_LUMA_AVX2_SET(put), H264_LUMA_AVX2_SET8(put), H264_LUMA_SSE2_SET(put, 4)}},
    {{H264_LUMA_AVX2_SET(avg), H264_LUMA_AVX2_SET8(avg), H264_LUMA_SSE2_SET(avg, 4)}},
}};
#undef H264_LUMA_AVX2_SET8
#undef H264_LUMA_SSE2_SET
#undef H264_LUMA_AVX2_SET

}  // namespace

constinit const h264dsp::LumaKernelSet h264_luma_kernels_avx2 = kAvx2;

// clang-format off
#define H264_LUMA_AVX2_LEVEL_DEF(set)                                                             \
  H264_LUMA_GROUP_DEF(set, avx2, put, 16, 0, false)                                               \
  H264_LUMA_GROUP_DEF(set, avx2, put, 8, 1, false)                                                \
  H264_LUMA_GROUP_DEF(set, avx2, avg, 16, 0, true)                                                \
  H264_LUMA_GROUP_DEF(set, avx2, avg, 8, 1, true)
// clang-format on

H264_LUMA_AVX2_LEVEL_DEF(kAvx2)
