// Luma interpolation on 16-bit samples (SSE2): four samples per operation in 32-bit lanes, the
// results packed to 16 bits with signed saturation and clamped to 0 .. max. Every load and
// store stays inside the footprint of the 8-bit kernels (in samples).

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "SimdOps.h"
#include "h264dsp/H264Deep.h"

namespace {

using namespace h264dsp::simd;

constexpr int kRow = 32;                                // destination samples per row
constexpr int kTmpRow = kH264Intermediate32RowEntries;  // intermediate entries per row

// Four samples widened to 32-bit lanes.
SENTRAVA_SIMD_INLINE __m128i load4(const uint16_t* p) {
  return _mm_unpacklo_epi16(loadBytes<8>(reinterpret_cast<const uint8_t*>(p)), _mm_setzero_si128());
}
SENTRAVA_SIMD_INLINE __m128i load4(const int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
SENTRAVA_SIMD_INLINE __m128i loadSamples(const uint16_t* p) {
  return loadBytes<8>(reinterpret_cast<const uint8_t*>(p));
}
SENTRAVA_SIMD_INLINE void storeSamples(uint16_t* p, __m128i v) {
  storeBytes<8>(reinterpret_cast<uint8_t*>(p), v);
}

SENTRAVA_SIMD_INLINE __m128i sixTap(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i,
                                    __m128i j) {
  __m128i v = _mm_sub_epi32(_mm_slli_epi32(_mm_add_epi32(g, h), 2), _mm_add_epi32(f, i));
  v = _mm_add_epi32(v, _mm_slli_epi32(v, 2));
  return _mm_add_epi32(v, _mm_add_epi32(e, j));
}

// Four 32-bit values saturated to 16 bits and clamped to 0 .. max, in the low four words.
SENTRAVA_SIMD_INLINE __m128i clampWords(__m128i v, __m128i max) {
  const __m128i w = _mm_packs_epi32(v, v);
  return _mm_min_epi16(_mm_max_epi16(w, _mm_setzero_si128()), max);
}

SENTRAVA_SIMD_INLINE __m128i halfSample(__m128i sum, __m128i max) {
  return clampWords(_mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(16)), 5), max);
}

template <bool Avg>
SENTRAVA_SIMD_INLINE void finish(uint16_t* dst, __m128i words) {
  if constexpr (Avg) words = _mm_avg_epu16(words, loadSamples(dst));
  storeSamples(dst, words);
}

SENTRAVA_SIMD_INLINE const uint16_t* advance(const uint16_t* p, ptrdiff_t bytes) {
  return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p) + bytes);
}

template <int W, bool Avg>
void copyKernel(uint16_t* dst, const uint16_t* src, int32_t stride, int32_t rows) {
  for (int y = 0; y < rows; ++y, dst += kRow, src = advance(src, stride))
    for (int x = 0; x < W; x += 4) finish<Avg>(dst + x, loadSamples(src + x));
}

template <int W, bool Avg, bool Blend>
void horizontal(uint16_t* dst, const uint16_t* src, const uint16_t* blend, int32_t stride,
                int32_t blendStride, int32_t rows, const int16_t* maxVec) {
  const __m128i max = _mm_load_si128(reinterpret_cast<const __m128i*>(maxVec));
  for (int y = 0; y < rows;
       ++y, dst += kRow, src = advance(src, stride), blend = advance(blend, blendStride)) {
    for (int x = 0; x < W; x += 4) {
      const uint16_t* s = src + x;
      __m128i v = halfSample(
          sixTap(load4(s - 2), load4(s - 1), load4(s), load4(s + 1), load4(s + 2), load4(s + 3)),
          max);
      if constexpr (Blend) v = _mm_avg_epu16(v, loadSamples(blend + x));
      finish<Avg>(dst + x, v);
    }
  }
}

template <int W, bool Avg, bool Blend>
void vertical(uint16_t* dst, const uint16_t* src, const uint16_t* blend, int32_t stride,
              int32_t blendStride, int32_t rows, const int16_t* maxVec) {
  const __m128i max = _mm_load_si128(reinterpret_cast<const __m128i*>(maxVec));
  for (int x = 0; x < W; x += 4) {
    const uint16_t* s = advance(src + x, -2 * static_cast<ptrdiff_t>(stride));
    __m128i r0 = load4(s), r1 = load4(advance(s, stride)), r2 = load4(advance(s, 2 * stride));
    __m128i r3 = load4(advance(s, 3 * stride)), r4 = load4(advance(s, 4 * stride));
    s = advance(s, 5 * static_cast<ptrdiff_t>(stride));
    uint16_t* d = dst + x;
    const uint16_t* b = blend + x;
    for (int y = 0; y < rows; ++y, s = advance(s, stride), d += kRow, b = advance(b, blendStride)) {
      const __m128i r5 = load4(s);
      __m128i v = halfSample(sixTap(r0, r1, r2, r3, r4, r5), max);
      if constexpr (Blend) v = _mm_avg_epu16(v, loadSamples(b));
      finish<Avg>(d, v);
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  }
}

// The vertical sums of 4 entries from entry k (source column k - 2).
SENTRAVA_SIMD_INLINE void verticalSums(int32_t* tmp, const uint16_t* src, int32_t stride,
                                       int32_t rows, int k) {
  const uint16_t* s = advance(src - 2 + k, -2 * static_cast<ptrdiff_t>(stride));
  __m128i r0 = load4(s), r1 = load4(advance(s, stride)), r2 = load4(advance(s, 2 * stride));
  __m128i r3 = load4(advance(s, 3 * stride)), r4 = load4(advance(s, 4 * stride));
  s = advance(s, 5 * static_cast<ptrdiff_t>(stride));
  int32_t* t = tmp + k;
  for (int y = 0; y < rows; ++y, s = advance(s, stride), t += kTmpRow) {
    const __m128i r5 = load4(s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), sixTap(r0, r1, r2, r3, r4, r5));
    r0 = r1;
    r1 = r2;
    r2 = r3;
    r3 = r4;
    r4 = r5;
  }
}

template <int W, bool Avg>
void hvKernel(uint16_t* dst, int32_t* tmp, const uint16_t* src, int32_t stride, int32_t rows,
              const int16_t* maxVec) {
  constexpr int kEntries = W + 5;
  int k = 0;
  for (; k + 4 <= kEntries; k += 4) verticalSums(tmp, src, stride, rows, k);
  if (k < kEntries) verticalSums(tmp, src, stride, rows, kEntries - 4);
  const __m128i max = _mm_load_si128(reinterpret_cast<const __m128i*>(maxVec));
  const int32_t* t = tmp;
  for (int y = 0; y < rows; ++y, t += kTmpRow, dst += kRow) {
    for (int x = 0; x < W; x += 4) {
      const int32_t* e = t + x;
      const __m128i a = _mm_add_epi32(load4(e), load4(e + 5));
      const __m128i b = _mm_add_epi32(load4(e + 1), load4(e + 4));
      const __m128i c = _mm_add_epi32(load4(e + 2), load4(e + 3));
      // ((((a - b) >> 2) - b + c) >> 2) + c + 32) >> 6 = (a - 5b + 20c + 512) >> 10.
      __m128i u = _mm_add_epi32(_mm_sub_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 2), b), c);
      u = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(u, 2), c), _mm_set1_epi32(32));
      finish<Avg>(dst + x, clampWords(_mm_srai_epi32(u, 6), max));
    }
  }
}

template <int W, bool Avg>
void hvBlendKernel(uint16_t* dst, const uint16_t* jBlock, const int32_t* tmp, int32_t rows,
                   const int16_t* maxVec) {
  const __m128i max = _mm_load_si128(reinterpret_cast<const __m128i*>(maxVec));
  for (int y = 0; y < rows; ++y, dst += kRow, jBlock += kRow, tmp += kTmpRow) {
    for (int x = 0; x < W; x += 4) {
      const __m128i v = halfSample(load4(tmp + x), max);
      finish<Avg>(dst + x, _mm_avg_epu16(v, loadSamples(jBlock + x)));
    }
  }
}

}  // namespace

// clang-format off
#define H264_LUMA16_DEF(mode, avg, width)                                                          \
  void h264_luma16_##mode##_copy##width##_sse2(uint16_t* d, const uint16_t* s, int32_t st,        \
                                               int32_t r) {                                       \
    copyKernel<width, avg>(d, s, st, r);                                                          \
  }                                                                                               \
  void h264_luma16_##mode##_h##width##_sse2(uint16_t* d, const uint16_t* s, int32_t st,           \
                                            int32_t r, const int16_t* m) {                        \
    horizontal<width, avg, false>(d, s, s, st, 0, r, m);                                          \
  }                                                                                               \
  void h264_luma16_##mode##_v##width##_sse2(uint16_t* d, const uint16_t* s, int32_t st,           \
                                            int32_t r, const int16_t* m) {                        \
    vertical<width, avg, false>(d, s, s, st, 0, r, m);                                            \
  }                                                                                               \
  void h264_luma16_##mode##_hblend##width##_sse2(uint16_t* d, const uint16_t* s,                  \
                                                 const uint16_t* b, int32_t st, int32_t bst,      \
                                                 int32_t r, const int16_t* m) {                   \
    horizontal<width, avg, true>(d, s, b, st, bst, r, m);                                         \
  }                                                                                               \
  void h264_luma16_##mode##_vblend##width##_sse2(uint16_t* d, const uint16_t* s,                  \
                                                 const uint16_t* b, int32_t st, int32_t bst,      \
                                                 int32_t r, const int16_t* m) {                   \
    vertical<width, avg, true>(d, s, b, st, bst, r, m);                                           \
  }                                                                                               \
  void h264_luma16_##mode##_hv##width##_sse2(uint16_t* d, int32_t* t, const uint16_t* s,          \
                                             int32_t st, int32_t r, const int16_t* m) {           \
    hvKernel<width, avg>(d, t, s, st, r, m);                                                      \
  }                                                                                               \
  void h264_luma16_##mode##_hvblend##width##_sse2(uint16_t* d, const uint16_t* j,                 \
                                                  const int32_t* t, int32_t r, const int16_t* m) {\
    hvBlendKernel<width, avg>(d, j, t, r, m);                                                     \
  }
// clang-format on

H264_LUMA16_DEF(put, false, 16)
H264_LUMA16_DEF(put, false, 8)
H264_LUMA16_DEF(put, false, 4)
H264_LUMA16_DEF(avg, true, 16)
H264_LUMA16_DEF(avg, true, 8)
H264_LUMA16_DEF(avg, true, 4)
