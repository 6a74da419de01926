// Weighted sample prediction of the SIMD levels: the samples widened to 16-bit lanes; one list
// in 16-bit arithmetic with a saturating addition (exact after the clip, see weightKernel), two
// lists with the exact 32-bit products (a multiply-add of the interleaved pairs (x0, x1) against
// (w0, w1)), the rounding term added, the arithmetic shift, then packing with signed 16-bit and
// unsigned 8-bit saturation, which clips to 0 .. 255.
// Level 2 takes 8 samples per group, level 1 4 (the low 64 bits of a register).

#include <emmintrin.h>

#include "SimdOps.h"
#include "h264dsp/H264Weight.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

// The 32-bit results of one group of N samples, shifted, packed to N bytes.
template <int N>
SENTRAVA_SIMD_INLINE __m128i packResults(__m128i lo, __m128i hi, __m128i shift) {
  const __m128i words = _mm_packs_epi32(_mm_sra_epi32(lo, shift), _mm_sra_epi32(hi, shift));
  return _mm_packus_epi16(words, words);
}

// One list in 16-bit lanes: within the contract (8-bit samples, w and o in -128 .. 127, logWD
// 0 .. 7) the product fits (|x w| <= 32640), so does the rounding term o 2^logWD + 2^(logWD-1)
// (-16320 .. 16320), and where their saturating sum leaves 16 bits the exact result lies
// outside 0 .. 255 on the same side as the saturated one (32767 >> 7 is 255 still), so the
// byte clip gives the exact value.
template <int W, int N>
void weightKernel(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows) {
  constexpr int kStep = W < N ? W : N;
  const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(w));
  const __m128i rounding =
      _mm_set1_epi16(static_cast<int16_t>(o * (1 << logWD) + ((1 << logWD) >> 1)));
  const __m128i shift = _mm_cvtsi32_si128(logWD);
  for (int y = 0; y < rows; ++y, block += kStride) {
    for (int x = 0; x < W; x += kStep) {
      const __m128i samples = loadWords<kStep>(block + x);
      const __m128i v =
          _mm_sra_epi16(_mm_adds_epi16(_mm_mullo_epi16(samples, weight), rounding), shift);
      storeBytes<kStep>(block + x, _mm_packus_epi16(v, v));
    }
  }
}

template <int W, int N>
void biweightKernel(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0, int32_t w1,
                    int32_t oSum, int32_t rows) {
  constexpr int kStep = W < N ? W : N;
  const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) | static_cast<uint16_t>(w0)));
  const __m128i rounding = _mm_set1_epi32(((oSum + 1) | 1) * (1 << logWD));
  const __m128i shift = _mm_cvtsi32_si128(logWD + 1);
  for (int y = 0; y < rows; ++y, block0 += kStride, block1 += kStride) {
    for (int x = 0; x < W; x += kStep) {
      const __m128i a = loadWords<kStep>(block0 + x), b = loadWords<kStep>(block1 + x);
      const __m128i p0 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), rounding);
      const __m128i p1 = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), rounding);
      storeBytes<kStep>(block0 + x, packResults<kStep>(p0, p1, shift));
    }
  }
}

}  // namespace

// clang-format off
#define H264_WEIGHT_DEF(width, level, lanes)                                                      \
  void h264_weight##width##_##level(uint8_t* b, int32_t l, int32_t w, int32_t o, int32_t r) {    \
    weightKernel<width, lanes>(b, l, w, o, r);                                                   \
  }                                                                                              \
  void h264_biweight##width##_##level(uint8_t* b0, const uint8_t* b1, int32_t l, int32_t w0,     \
                                      int32_t w1, int32_t o, int32_t r) {                        \
    biweightKernel<width, lanes>(b0, b1, l, w0, w1, o, r);                                       \
  }
// clang-format on

H264_WEIGHT_DEF(16, mmxext, 4)
H264_WEIGHT_DEF(8, mmxext, 4)
H264_WEIGHT_DEF(4, mmxext, 4)
H264_WEIGHT_DEF(16, sse2, 8)
H264_WEIGHT_DEF(8, sse2, 8)
H264_WEIGHT_DEF(4, sse2, 8)
