// Chroma interpolation kernels of level 3 (SSSE3), 4:2:0 records: the bilinear sum of each
// output sample as two byte-pair multiply-adds (pmaddubsw), A·s00 + B·s10 from the row and
// C·s01 + D·s11 from the row below, on the samples interleaved with their right (or lower)
// neighbours. A pair sum is at most 64 · 255, so no multiply-add saturates and the 16-bit sums
// equal the plain kernels' 32-bit ones. Both planes of a 4- or 2-wide block share a register.
// Every load and store stays inside the plain kernel's footprint: width + 1 columns and
// rows + 1 rows of each source, `width` bytes of each destination row. Built with -mssse3; the
// table reaches these only where the processor word reports SSSE3.

#include <tmmintrin.h>

#include <cstddef>

#include "SimdOps.h"
#include "h264dsp/H264ChromaMc.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

// The weight pair (first, second) as bytes repeated over the register, for pmaddubsw.
SENTRAVA_SIMD_INLINE __m128i weightPair(int first, int second) {
  return _mm_set1_epi16(static_cast<int16_t>((second << 8) | first));
}

// W samples of a plane interleaved with the W samples `step` bytes on: s0, t0, s1, t1, ...
template <int W>
SENTRAVA_SIMD_INLINE __m128i pairs(const uint8_t* s, ptrdiff_t step) {
  return _mm_unpacklo_epi8(loadBytes<W>(s), loadBytes<W>(s + step));
}

// The pairs of a W-wide block of both planes (2W <= 8): Cb's in the low half, Cr's above.
template <int W>
SENTRAVA_SIMD_INLINE __m128i pairsBoth(const uint8_t* cb, const uint8_t* cr, ptrdiff_t step) {
  if constexpr (W == 8) {
    return pairs<8>(cb, step);
  } else {
    return _mm_unpacklo_epi64(pairs<W>(cb, step), pairs<W>(cr, step));
  }
}

// (sum + 32) >> 6 as bytes in the low lanes.
SENTRAVA_SIMD_INLINE __m128i finish(__m128i sum) {
  const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
  return _mm_packus_epi16(v, v);
}

template <int W, bool Avg>
SENTRAVA_SIMD_INLINE void store(uint8_t* cb, uint8_t* cr, __m128i bytes) {
  if constexpr (W == 8) {
    if constexpr (Avg) bytes = _mm_avg_epu8(bytes, loadBytes<8>(cb));
    storeBytes<8>(cb, bytes);
  } else {
    // Width 4: Cb's four results, then Cr's. Width 2: Cb's two in bytes 0 and 1, Cr's in bytes
    // 4 and 5 (each plane's pairs took four lanes), brought together.
    __m128i both = bytes;
    if constexpr (W == 2) both = _mm_unpacklo_epi16(bytes, _mm_srli_si128(bytes, 4));
    if constexpr (Avg) {
      const __m128i old = W == 4 ? _mm_unpacklo_epi32(loadBytes<4>(cb), loadBytes<4>(cr))
                                 : _mm_unpacklo_epi16(loadBytes<2>(cb), loadBytes<2>(cr));
      both = _mm_avg_epu8(both, old);
    }
    storeBytes<W>(cb, both);
    storeBytes<W>(cr, _mm_srli_si128(both, W));
  }
}

// One plane of an 8-wide block (Cr ignored) or both planes of a narrower one.
template <int W, bool Avg>
SENTRAVA_SIMD_INLINE void filter(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                                 ptrdiff_t stride, int rows, int a, int b, int c, int d) {
  if (d != 0) {
    // Four taps: the pairs of a row serve it as the upper row and the row before as the lower.
    const __m128i ab = weightPair(a, b), cd = weightPair(c, d);
    __m128i upper = pairsBoth<W>(sCb, sCr, 1);
    for (int y = 0; y < rows; ++y) {
      sCb += stride;
      sCr += stride;
      const __m128i lower = pairsBoth<W>(sCb, sCr, 1);
      const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(upper, ab), _mm_maddubs_epi16(lower, cd));
      store<W, Avg>(dCb, dCr, finish(sum));
      upper = lower;
      dCb += kStride;
      dCr += kStride;
    }
    return;
  }
  // Two taps (D = xy is 0, so x or y is): along the row (C = 0) or down the column (B = 0).
  const ptrdiff_t step = b != 0 ? 1 : stride;
  const __m128i weights = weightPair(a, b | c);
  for (int y = 0; y < rows; ++y) {
    const __m128i sum = _mm_maddubs_epi16(pairsBoth<W>(sCb, sCr, step), weights);
    store<W, Avg>(dCb, dCr, finish(sum));
    sCb += stride;
    sCr += stride;
    dCb += kStride;
    dCr += kStride;
  }
}

template <int W, bool Avg>
void chromaBlock(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                 int32_t srcStride, int32_t rows, const ChromaWeights* weights) {
  const ptrdiff_t stride = srcStride;
  const int a = weights->a[0], b = weights->b[0], c = weights->c[0], d = weights->d[0];
  if (a == 64) {  // the integer position: a copy
    for (int y = 0; y < rows; ++y, sCb += stride, sCr += stride, dCb += kStride, dCr += kStride) {
      __m128i cb = loadBytes<W>(sCb), cr = loadBytes<W>(sCr);
      if constexpr (Avg) {
        cb = _mm_avg_epu8(cb, loadBytes<W>(dCb));
        cr = _mm_avg_epu8(cr, loadBytes<W>(dCr));
      }
      storeBytes<W>(dCb, cb);
      storeBytes<W>(dCr, cr);
    }
    return;
  }
  if constexpr (W == 8) {
    filter<8, Avg>(dCb, dCb, sCb, sCb, stride, rows, a, b, c, d);
    filter<8, Avg>(dCr, dCr, sCr, sCr, stride, rows, a, b, c, d);
  } else {
    filter<W, Avg>(dCb, dCr, sCb, sCr, stride, rows, a, b, c, d);
  }
}

}  // namespace

// clang-format off
#define H264_CHROMA_SSSE3(mode, avg, width)                                                      \
  void h264_chroma_##mode##width##_ssse3(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,        \
                                         const uint8_t* sCr, int32_t st, int32_t r,             \
                                         const ChromaWeights* w) {                              \
    chromaBlock<width, avg>(dCb, dCr, sCb, sCr, st, r, w);                                       \
  }
// clang-format on

H264_CHROMA_SSSE3(put, false, 8)
H264_CHROMA_SSSE3(put, false, 4)
H264_CHROMA_SSSE3(put, false, 2)
H264_CHROMA_SSSE3(avg, true, 8)
H264_CHROMA_SSSE3(avg, true, 4)
H264_CHROMA_SSSE3(avg, true, 2)
