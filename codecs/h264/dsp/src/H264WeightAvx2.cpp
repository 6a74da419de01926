// Weighted sample prediction of level 4 (AVX2) for blocks 16 and 8 samples wide: the arithmetic
// of the SSE2 kernels (H264WeightSimd.cpp) on sixteen 16-bit lanes, a 16-wide row or two 8-wide
// rows a register. One list: the product, a saturating addition of the rounding and offset term
// and the arithmetic shift in 16 bits (exact after the byte clip within the contract, as at
// level 2); two lists: the exact 32-bit products of the interleaved pairs, then signed 16-bit and
// unsigned 8-bit saturation. Every height is even (the partition heights and their halves), so
// the kernels take two rows a step; each touches exactly `width` bytes of each row. Built with
// -mavx2; the table reaches these only where the processor word reports AVX2. 4-wide blocks
// keep the SSE2 kernels.

#include <immintrin.h>


#include "SimdOps.h"
#include "h264dsp/H264Weight.h"

namespace {

constexpr int kStride = 64;

// Sixteen bytes widened to sixteen words.
SENTRAVA_SIMD_INLINE __m256i wide16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight bytes of two rows widened: the first row's words in the low 128 bits.
SENTRAVA_SIMD_INLINE __m256i wide8x2(const uint8_t* first, const uint8_t* second) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
  const __m128i both = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(second)));
  return _mm256_cvtepu8_epi16(both);
}

// Two 16-wide rows of words packed to bytes and stored.
SENTRAVA_SIMD_INLINE void storeRows16(uint8_t* dst, __m256i first, __m256i second) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + kStride), _mm256_extracti128_si256(bytes, 1));
}

// Two 8-wide rows of words (the first in the low 128 bits) packed to bytes and stored.
SENTRAVA_SIMD_INLINE void storeRows8(uint8_t* dst, __m256i words) {
  const __m256i bytes = _mm256_packus_epi16(words, words);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(bytes));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + kStride), _mm256_extracti128_si256(bytes, 1));
}

struct OneList {
  __m256i weight, rounding;
  __m128i shift;
  OneList(int32_t logWD, int32_t w, int32_t o)
      : weight(_mm256_set1_epi16(static_cast<int16_t>(w))),
        rounding(_mm256_set1_epi16(static_cast<int16_t>(o * (1 << logWD) + ((1 << logWD) >> 1)))),
        shift(_mm_cvtsi32_si128(logWD)) {}
  SENTRAVA_SIMD_INLINE __m256i operator()(__m256i samples) const {
    return _mm256_sra_epi16(_mm256_adds_epi16(_mm256_mullo_epi16(samples, weight), rounding),
                            shift);
  }
};

struct TwoLists {
  __m256i weights, rounding;
  __m128i shift;
  TwoLists(int32_t logWD, int32_t w0, int32_t w1, int32_t oSum)
      : weights(_mm256_set1_epi32(static_cast<int32_t>(
            (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) | static_cast<uint16_t>(w0)))),
        rounding(_mm256_set1_epi32(((oSum + 1) | 1) * (1 << logWD))),
        shift(_mm_cvtsi32_si128(logWD + 1)) {}
  // Words of the results, lane for lane with the inputs' words.
  SENTRAVA_SIMD_INLINE __m256i operator()(__m256i a, __m256i b) const {
    const __m256i lo = _mm256_sra_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), rounding), shift);
    const __m256i hi = _mm256_sra_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), rounding), shift);
    return _mm256_packs_epi32(lo, hi);
  }
};

}  // namespace

void h264_weight16_avx2(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows) {
  const OneList f(logWD, w, o);
  for (int y = 0; y < rows; y += 2, block += 2 * kStride)
    storeRows16(block, f(wide16(block)), f(wide16(block + kStride)));
}

void h264_weight8_avx2(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows) {
  const OneList f(logWD, w, o);
  for (int y = 0; y < rows; y += 2, block += 2 * kStride)
    storeRows8(block, f(wide8x2(block, block + kStride)));
}

void h264_biweight16_avx2(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0,
                          int32_t w1, int32_t oSum, int32_t rows) {
  const TwoLists f(logWD, w0, w1, oSum);
  for (int y = 0; y < rows; y += 2, block0 += 2 * kStride, block1 += 2 * kStride)
    storeRows16(block0, f(wide16(block0), wide16(block1)),
                f(wide16(block0 + kStride), wide16(block1 + kStride)));
}

void h264_biweight8_avx2(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0,
                         int32_t w1, int32_t oSum, int32_t rows) {
  const TwoLists f(logWD, w0, w1, oSum);
  for (int y = 0; y < rows; y += 2, block0 += 2 * kStride, block1 += 2 * kStride)
    storeRows8(block0, f(wide8x2(block0, block0 + kStride), wide8x2(block1, block1 + kStride)));
}
