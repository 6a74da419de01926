// Chroma interpolation kernels of level 4 (AVX2), 4:2:0 records, blocks 8 samples wide: level
// 3's byte-pair multiply-adds (pmaddubsw, A·s00 + B·s10 from a row and C·s01 + D·s11 from the row
// below) on both planes at once, Cb's row in the low 128 bits of a register and Cr's in the high
// ones, where level 3 takes a plane at a time. Narrower blocks keep level 3's members. Every load
// and store stays inside the plain kernel's footprint: 9 columns and rows + 1 rows of each
// source, 8 bytes of each destination row. Built with -mavx2; the table reaches these only where
// the processor word reports AVX2.

#include <immintrin.h>

#include <cstddef>

#include "SimdOps.h"
#include "h264dsp/H264ChromaMc.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

// The weight pair (first, second) as bytes repeated over the register, for pmaddubsw.
SENTRAVA_SIMD_INLINE __m256i weightPair(int first, int second) {
  return _mm256_set1_epi16(static_cast<int16_t>((second << 8) | first));
}

// 8 samples of each plane interleaved with the 8 samples `step` bytes on: Cb's s0, t0, s1, t1,
// ... in the low half, Cr's in the high half.
SENTRAVA_SIMD_INLINE __m256i pairsBoth(const uint8_t* cb, const uint8_t* cr, ptrdiff_t step) {
  const __m128i b = _mm_unpacklo_epi8(loadBytes<8>(cb), loadBytes<8>(cb + step));
  const __m128i r = _mm_unpacklo_epi8(loadBytes<8>(cr), loadBytes<8>(cr + step));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(b), r, 1);
}

// (sum + 32) >> 6 as bytes: Cb's 8 results, then Cr's.
SENTRAVA_SIMD_INLINE __m128i finish(__m256i sum) {
  const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(32)), 6);
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <bool Avg>
SENTRAVA_SIMD_INLINE void store(uint8_t* cb, uint8_t* cr, __m128i bytes) {
  if constexpr (Avg)
    bytes = _mm_avg_epu8(bytes, _mm_unpacklo_epi64(loadBytes<8>(cb), loadBytes<8>(cr)));
  storeBytes<8>(cb, bytes);
  storeBytes<8>(cr, _mm_srli_si128(bytes, 8));
}

template <bool Avg>
void chroma8(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr, int32_t srcStride,
             int32_t rows, const ChromaWeights* weights) {
  const ptrdiff_t stride = srcStride;
  const int a = weights->a[0], b = weights->b[0], c = weights->c[0], d = weights->d[0];
  if (a == 64) {  // the integer position: a copy
    for (int y = 0; y < rows; ++y, sCb += stride, sCr += stride, dCb += kStride, dCr += kStride)
      store<Avg>(dCb, dCr, _mm_unpacklo_epi64(loadBytes<8>(sCb), loadBytes<8>(sCr)));
    return;
  }
  if (d != 0) {
    // Four taps: the pairs of a row serve it as the upper row and the row before as the lower.
    const __m256i ab = weightPair(a, b), cd = weightPair(c, d);
    __m256i upper = pairsBoth(sCb, sCr, 1);
    for (int y = 0; y < rows; ++y) {
      sCb += stride;
      sCr += stride;
      const __m256i lower = pairsBoth(sCb, sCr, 1);
      const __m256i sum =
          _mm256_add_epi16(_mm256_maddubs_epi16(upper, ab), _mm256_maddubs_epi16(lower, cd));
      store<Avg>(dCb, dCr, finish(sum));
      upper = lower;
      dCb += kStride;
      dCr += kStride;
    }
    return;
  }
  // Two taps (D = xy is 0, so x or y is): along the row (C = 0) or down the column (B = 0).
  const ptrdiff_t step = b != 0 ? 1 : stride;
  const __m256i pair = weightPair(a, b | c);
  for (int y = 0; y < rows; ++y, sCb += stride, sCr += stride, dCb += kStride, dCr += kStride)
    store<Avg>(dCb, dCr, finish(_mm256_maddubs_epi16(pairsBoth(sCb, sCr, step), pair)));
}

}  // namespace

void h264_chroma_put8_avx2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                           const uint8_t* srcCr, int32_t srcStride, int32_t rows,
                           const ChromaWeights* weights) {
  chroma8<false>(dstCb, dstCr, srcCb, srcCr, srcStride, rows, weights);
}
void h264_chroma_avg8_avx2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                           const uint8_t* srcCr, int32_t srcStride, int32_t rows,
                           const ChromaWeights* weights) {
  chroma8<true>(dstCb, dstCr, srcCb, srcCr, srcStride, rows, weights);
}
