// Chroma interpolation kernels of the SIMD levels: the 4:2:0 and 4:2:2 record sets of levels 1
// and 2 and the position sets of level 1.
//
// Products and sums stay within unsigned 16-bit lanes (at most 64 · 255 + 32). Level 2 works on
// 8 samples per operation, level 1 on 4 (the low 64 bits of a vector register, no MMX state).
// Blocks narrower than half the lanes carry both planes in one register. Every load and store
// stays inside the plain kernel's footprint: width + 1 columns and rows + 1 rows of each
// source, `width` bytes of each destination row.

#include <emmintrin.h>

#include <cstddef>

#include "SimdOps.h"
#include "h264dsp/H264ChromaMc.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;

struct Weights {
  int a, b, c, d;
};

// W bytes of Cb followed by W bytes of Cr, widened to 16-bit lanes (W = 2 or 4).
template <int W>
SENTRAVA_SIMD_INLINE __m128i loadPairWords(const uint8_t* cb, const uint8_t* cr) {
  const __m128i both = W == 4 ? _mm_unpacklo_epi32(loadBytes<4>(cb), loadBytes<4>(cr))
                              : _mm_unpacklo_epi16(loadBytes<2>(cb), loadBytes<2>(cr));
  return _mm_unpacklo_epi8(both, _mm_setzero_si128());
}

template <int W>
SENTRAVA_SIMD_INLINE __m128i loadPairBytes(const uint8_t* cb, const uint8_t* cr) {
  return W == 4 ? _mm_unpacklo_epi32(loadBytes<4>(cb), loadBytes<4>(cr))
                : _mm_unpacklo_epi16(loadBytes<2>(cb), loadBytes<2>(cr));
}

template <int W, bool Avg>
SENTRAVA_SIMD_INLINE void storePair(uint8_t* cb, uint8_t* cr, __m128i bytes) {
  if constexpr (Avg) bytes = _mm_avg_epu8(bytes, loadPairBytes<W>(cb, cr));
  storeBytes<W>(cb, bytes);
  storeBytes<W>(cr, _mm_srli_si128(bytes, W));
}

template <int N, bool Avg>
SENTRAVA_SIMD_INLINE void storeRow(uint8_t* dst, __m128i bytes) {
  if constexpr (Avg) bytes = _mm_avg_epu8(bytes, loadBytes<N>(dst));
  storeBytes<N>(dst, bytes);
}

// (sum + round) >> Shift packed to bytes; the sums are below 2^15, so the shift may be signed.
template <int Shift>
SENTRAVA_SIMD_INLINE __m128i finishSum(__m128i sum) {
  const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1 << (Shift - 1))), Shift);
  return _mm_packus_epi16(v, v);
}

// The four-tap formula on one row group.
template <int Shift>
SENTRAVA_SIMD_INLINE __m128i fourTap(__m128i p00, __m128i p01, __m128i p10, __m128i p11, __m128i wa,
                                     __m128i wb, __m128i wc, __m128i wd) {
  const __m128i top = _mm_add_epi16(_mm_mullo_epi16(p00, wa), _mm_mullo_epi16(p01, wb));
  const __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(p10, wc), _mm_mullo_epi16(p11, wd));
  return finishSum<Shift>(_mm_add_epi16(top, bottom));
}

// One plane, columns [x, x + N) of a block at least N wide, or both planes of a W-wide block
// with 2W <= lanes (Paired). FourTap selects the formula; in the two-tap form `step` is the
// distance of the second sample (1 or the stride) and wb its weight.
template <int W, int N, bool Paired, bool Avg, int Shift, bool FourTap>
SENTRAVA_SIMD_INLINE void filterRows(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,
                                     const uint8_t* sCr, ptrdiff_t stride, int rows,
                                     const Weights& w, ptrdiff_t step) {
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(w.a));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(FourTap ? w.b : w.b | w.c));
  const __m128i wc = _mm_set1_epi16(static_cast<int16_t>(w.c));
  const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(w.d));
  auto load = [&](const uint8_t* cb, const uint8_t* cr) {
    if constexpr (Paired)
      return loadPairWords<W>(cb, cr);
    else
      return loadWords<N>(cb);
  };
  if constexpr (FourTap) {
    // The lower row of each output row is the upper row of the next.
    __m128i top = load(sCb, sCr), topRight = load(sCb + 1, sCr + 1);
    for (int y = 0; y < rows; ++y) {
      sCb += stride;
      sCr += stride;
      const __m128i bottom = load(sCb, sCr), bottomRight = load(sCb + 1, sCr + 1);
      const __m128i v = fourTap<Shift>(top, topRight, bottom, bottomRight, wa, wb, wc, wd);
      if constexpr (Paired)
        storePair<W, Avg>(dCb, dCr, v);
      else
        storeRow<N, Avg>(dCb, v);
      top = bottom;
      topRight = bottomRight;
      dCb += kStride;
      dCr += kStride;
    }
  } else {
    for (int y = 0; y < rows; ++y) {
      const __m128i r = finishSum<Shift>(_mm_add_epi16(
          _mm_mullo_epi16(load(sCb, sCr), wa), _mm_mullo_epi16(load(sCb + step, sCr + step), wb)));
      if constexpr (Paired)
        storePair<W, Avg>(dCb, dCr, r);
      else
        storeRow<N, Avg>(dCb, r);
      sCb += stride;
      sCr += stride;
      dCb += kStride;
      dCr += kStride;
    }
  }
}

template <int W, int N, bool Avg>
SENTRAVA_SIMD_INLINE void copyRows(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,
                                   const uint8_t* sCr, ptrdiff_t stride, int rows) {
  constexpr int kStep = W < N ? W : N;
  for (int y = 0; y < rows; ++y, sCb += stride, sCr += stride, dCb += kStride, dCr += kStride) {
    for (int x = 0; x < W; x += kStep) {
      storeRow<kStep, Avg>(dCb + x, loadBytes<kStep>(sCb + x));
      storeRow<kStep, Avg>(dCr + x, loadBytes<kStep>(sCr + x));
    }
  }
}

// One block of either chroma format: Shift 6 for 4:2:0 weights, 5 for 4:2:2 weights; N samples
// per operation.
template <int W, int N, bool Avg, int Shift>
void chromaBlock(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                 int32_t srcStride, int32_t rows, const Weights& w) {
  const ptrdiff_t stride = srcStride;
  if (w.a == 1 << Shift) {
    copyRows<W, N, Avg>(dCb, dCr, sCb, sCr, stride, rows);
    return;
  }
  constexpr bool kPaired = 2 * W <= N;
  const bool twoTap = W >= 4 && w.d == 0;
  const ptrdiff_t step = w.b != 0 ? 1 : stride;
  if constexpr (kPaired) {
    if (twoTap)
      filterRows<W, N, true, Avg, Shift, false>(dCb, dCr, sCb, sCr, stride, rows, w, step);
    else
      filterRows<W, N, true, Avg, Shift, true>(dCb, dCr, sCb, sCr, stride, rows, w, step);
  } else {
    constexpr int kStep = W < N ? W : N;
    for (int plane = 0; plane < 2; ++plane) {
      uint8_t* d = plane ? dCr : dCb;
      const uint8_t* s = plane ? sCr : sCb;
      for (int x = 0; x < W; x += kStep) {
        if (twoTap)
          filterRows<W, kStep, false, Avg, Shift, false>(d + x, d + x, s + x, s + x, stride, rows,
                                                         w, step);
        else
          filterRows<W, kStep, false, Avg, Shift, true>(d + x, d + x, s + x, s + x, stride, rows, w,
                                                        step);
      }
    }
  }
}

SENTRAVA_SIMD_INLINE Weights fromRecord(const ChromaWeights* r) {
  return {r->a[0], r->b[0], r->c[0], r->d[0]};
}

// The weights of a position: 4:2:0 A = 64 - 8x - 8y + xy, B = 8x - xy, C = 8y - xy, D = xy;
// 4:2:2 (y in quarters) A = 32 - 4x - 8y + xy, B = 4x - xy, C = 8y - xy, D = xy.
template <int Shift>
SENTRAVA_SIMD_INLINE Weights fromPosition(int x, int y) {
  const int xy = x * y;
  if constexpr (Shift == 6) return {64 - 8 * x - 8 * y + xy, 8 * x - xy, 8 * y - xy, xy};
  return {32 - 4 * x - 8 * y + xy, 4 * x - xy, 8 * y - xy, xy};
}

}  // namespace

// clang-format off
#define H264_CHROMA_RECORD(prefix, level, lanes, shift, mode, avg, width)                        \
  void prefix##_##mode##width##_##level(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,         \
                                        const uint8_t* sCr, int32_t st, int32_t r,              \
                                        const ChromaWeights* w) {                               \
    chromaBlock<width, lanes, avg, shift>(dCb, dCr, sCb, sCr, st, r, fromRecord(w));            \
  }
#define H264_CHROMA_POSITION(prefix, level, lanes, shift, mode, avg, width)                      \
  void prefix##_##mode##width##_##level(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,         \
                                        const uint8_t* sCr, int32_t st, int32_t r, int32_t x,   \
                                        int32_t y) {                                            \
    chromaBlock<width, lanes, avg, shift>(dCb, dCr, sCb, sCr, st, r, fromPosition<shift>(x, y)); \
  }
#define H264_CHROMA_SET(DEF, prefix, level, lanes, shift)                                         \
  DEF(prefix, level, lanes, shift, put, false, 8)                                                 \
  DEF(prefix, level, lanes, shift, put, false, 4)                                                 \
  DEF(prefix, level, lanes, shift, put, false, 2)                                                 \
  DEF(prefix, level, lanes, shift, avg, true, 8)                                                  \
  DEF(prefix, level, lanes, shift, avg, true, 4)                                                  \
  DEF(prefix, level, lanes, shift, avg, true, 2)
// clang-format on

H264_CHROMA_SET(H264_CHROMA_RECORD, h264_chroma, mmxext, 4, 6)
H264_CHROMA_SET(H264_CHROMA_RECORD, h264_chroma, sse2, 8, 6)
H264_CHROMA_SET(H264_CHROMA_RECORD, h264_chroma422, mmxext, 4, 5)
H264_CHROMA_SET(H264_CHROMA_RECORD, h264_chroma422, sse2, 8, 5)
H264_CHROMA_SET(H264_CHROMA_POSITION, h264_chroma_xy, mmxext, 4, 6)
H264_CHROMA_SET(H264_CHROMA_POSITION, h264_chroma422_xy, mmxext, 4, 5)
