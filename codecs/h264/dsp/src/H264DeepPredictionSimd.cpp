// Weighted prediction and chroma interpolation on 16-bit samples (SSE2), four samples per
// operation with 32-bit products: the weights by the signed 16 × 16 multiply's two halves or a
// multiply-add of interleaved pairs, the results saturated to 16 bits and clamped.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "SimdOps.h"
#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264Deep.h"

namespace {

using namespace h264dsp::simd;

constexpr int kRow = 32;  // samples per 64-byte row

// N = 2 or 4 samples as 16-bit words in the low lanes.
template <int N>
SENTRAVA_SIMD_INLINE __m128i loadSamples(const uint16_t* p) {
  return loadBytes<2 * N>(reinterpret_cast<const uint8_t*>(p));
}
template <int N>
SENTRAVA_SIMD_INLINE void storeSamples(uint16_t* p, __m128i v) {
  storeBytes<2 * N>(reinterpret_cast<uint8_t*>(p), v);
}

SENTRAVA_SIMD_INLINE __m128i clampWords(__m128i v32, __m128i ceiling) {
  const __m128i w = _mm_packs_epi32(v32, v32);
  return _mm_min_epi16(_mm_max_epi16(w, _mm_setzero_si128()), ceiling);
}

SENTRAVA_SIMD_INLINE __m128i loadCeiling(const int16_t* ceiling) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(ceiling));
}

}  // namespace

void h264_weight_u16_sse2(uint16_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows,
                          int32_t width, const int16_t* ceiling) {
  const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(w));
  const __m128i rounding = _mm_set1_epi32(o * (1 << logWD) + ((1 << logWD) >> 1));
  const __m128i shift = _mm_cvtsi32_si128(logWD);
  const __m128i top = loadCeiling(ceiling);
  for (int y = 0; y < rows; ++y, block += kRow) {
    int x = 0;
    do {
      const __m128i s = loadSamples<4>(block + x);
      const __m128i p = _mm_unpacklo_epi16(_mm_mullo_epi16(s, weight), _mm_mulhi_epi16(s, weight));
      storeSamples<4>(block + x, clampWords(_mm_sra_epi32(_mm_add_epi32(p, rounding), shift), top));
      x += 4;
    } while (x < width);
  }
}

void h264_biweight_u16_sse2(uint16_t* block0, const uint16_t* block1, int32_t logWD, int32_t w0,
                            int32_t w1, int32_t oSum, int32_t rows, int32_t width,
                            const int16_t* ceiling) {
  const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16) | static_cast<uint16_t>(w0)));
  const __m128i rounding = _mm_set1_epi32(((oSum + 1) | 1) * (1 << logWD));
  const __m128i shift = _mm_cvtsi32_si128(logWD + 1);
  const __m128i top = loadCeiling(ceiling);
  for (int y = 0; y < rows; ++y, block0 += kRow, block1 += kRow) {
    int x = 0;
    do {
      const __m128i pairs =
          _mm_unpacklo_epi16(loadSamples<4>(block0 + x), loadSamples<4>(block1 + x));
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(pairs, weights), rounding);
      storeSamples<4>(block0 + x, clampWords(_mm_sra_epi32(sum, shift), top));
      x += 4;
    } while (x < width);
  }
}

namespace {

SENTRAVA_SIMD_INLINE const uint16_t* advance(const uint16_t* p, ptrdiff_t bytes) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p) + bytes);
}

// One plane of a W-wide block, N samples per operation (N = 2 or 4).
template <int W, bool Avg, int Shift, int Ceiling>
void chromaPlane(uint16_t* dst, const uint16_t* src, int32_t stride, int32_t rows,
                 const ChromaWeights* w) {
  constexpr int N = W < 4 ? W : 4;
  if (w->a[0] == 1 << Shift) {
    for (int y = 0; y < rows; ++y, dst += kRow, src = advance(src, stride))
      for (int x = 0; x < W; x += N) {
        __m128i v = loadSamples<N>(src + x);
        if constexpr (Avg) v = _mm_avg_epu16(v, loadSamples<N>(dst + x));
        storeSamples<N>(dst + x, v);
      }
    return;
  }
  // Pairs (A, B) and (C, D) for the multiply-adds of (P00, P01) and (P10, P11).
  const __m128i ab = _mm_unpacklo_epi16(_mm_set1_epi16(static_cast<int16_t>(w->a[0])),
                                        _mm_set1_epi16(static_cast<int16_t>(w->b[0])));
  const __m128i cd = _mm_unpacklo_epi16(_mm_set1_epi16(static_cast<int16_t>(w->c[0])),
                                        _mm_set1_epi16(static_cast<int16_t>(w->d[0])));
  const __m128i rounding = _mm_set1_epi32(1 << (Shift - 1));
  const __m128i ceiling = _mm_set1_epi16(Ceiling);
  for (int y = 0; y < rows; ++y, dst += kRow, src = advance(src, stride)) {
    const uint16_t* below = advance(src, stride);
    for (int x = 0; x < W; x += N) {
      const __m128i top = _mm_unpacklo_epi16(loadSamples<N>(src + x), loadSamples<N>(src + x + 1));
      const __m128i bottom =
          _mm_unpacklo_epi16(loadSamples<N>(below + x), loadSamples<N>(below + x + 1));
      const __m128i sum = _mm_add_epi32(
          _mm_add_epi32(_mm_madd_epi16(top, ab), _mm_madd_epi16(bottom, cd)), rounding);
      __m128i v = clampWords(_mm_srli_epi32(sum, Shift), ceiling);
      if constexpr (Avg) v = _mm_avg_epu16(v, loadSamples<N>(dst + x));
      storeSamples<N>(dst + x, v);
    }
  }
}

template <int W, bool Avg, int Shift, int Ceiling>
void chromaBlock(uint16_t* dCb, uint16_t* dCr, const uint16_t* sCb, const uint16_t* sCr,
                 int32_t stride, int32_t rows, const ChromaWeights* w) {
  chromaPlane<W, Avg, Shift, Ceiling>(dCb, sCb, stride, rows, w);
  chromaPlane<W, Avg, Shift, Ceiling>(dCr, sCr, stride, rows, w);
}

}  // namespace

// clang-format off
#define H264_CHROMA16_DEF(prefix, shift, ceiling)                                                   \
  void prefix##_put8_sse2(uint16_t* a, uint16_t* b, const uint16_t* c, const uint16_t* d,          \
                          int32_t st, int32_t r, const ChromaWeights* w) {                         \
    chromaBlock<8, false, shift, ceiling>(a, b, c, d, st, r, w);                                   \
  }                                                                                                \
  void prefix##_put4_sse2(uint16_t* a, uint16_t* b, const uint16_t* c, const uint16_t* d,          \
                          int32_t st, int32_t r, const ChromaWeights* w) {                         \
    chromaBlock<4, false, shift, ceiling>(a, b, c, d, st, r, w);                                   \
  }                                                                                                \
  void prefix##_put2_sse2(uint16_t* a, uint16_t* b, const uint16_t* c, const uint16_t* d,          \
                          int32_t st, int32_t r, const ChromaWeights* w) {                         \
    chromaBlock<2, false, shift, ceiling>(a, b, c, d, st, r, w);                                   \
  }                                                                                                \
  void prefix##_avg8_sse2(uint16_t* a, uint16_t* b, const uint16_t* c, const uint16_t* d,          \
                          int32_t st, int32_t r, const ChromaWeights* w) {                         \
    chromaBlock<8, true, shift, ceiling>(a, b, c, d, st, r, w);                                    \
  }                                                                                                \
  void prefix##_avg4_sse2(uint16_t* a, uint16_t* b, const uint16_t* c, const uint16_t* d,          \
                          int32_t st, int32_t r, const ChromaWeights* w) {                         \
    chromaBlock<4, true, shift, ceiling>(a, b, c, d, st, r, w);                                    \
  }                                                                                                \
  void prefix##_avg2_sse2(uint16_t* a, uint16_t* b, const uint16_t* c, const uint16_t* d,          \
                          int32_t st, int32_t r, const ChromaWeights* w) {                         \
    chromaBlock<2, true, shift, ceiling>(a, b, c, d, st, r, w);                                    \
  }
// clang-format on

H264_CHROMA16_DEF(h264_chroma_9bit, 6, 511)
H264_CHROMA16_DEF(h264_chroma422_9bit, 5, 511)
H264_CHROMA16_DEF(h264_chroma_10bit, 6, 1023)
H264_CHROMA16_DEF(h264_chroma422_10bit, 5, 1023)
