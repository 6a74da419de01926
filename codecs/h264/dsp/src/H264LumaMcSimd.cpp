// Luma interpolation kernels of the SIMD levels and their per-position entries.
//
// Both levels run the same arithmetic in signed 16-bit lanes: level 2 (SSE2) on 8 samples per
// operation, level 1 (MMX-ext) on 4 samples per operation in the low 64 bits of a vector
// register, so no MMX state is left behind. Every load and store stays inside the footprint of
// the plain kernel: source columns -2 .. width + 2 and rows -2 .. rows + 2, the destination's
// `width` bytes per row and the intermediate entries 0 .. width + 4.

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "LumaEntry.h"
#include "SimdOps.h"
#include "h264dsp/H264LumaMc.h"

namespace {

using namespace h264dsp::simd;

constexpr int kStride = 64;  // destination, scratch and intermediate rows
constexpr int kRowEntries = kH264IntermediateRowEntries;

// E - 5F + 20G + 20H - 5I + J as ((G + H)·4 - (F + I))·5 + (E + J); within 16 bits for 8-bit
// samples (-2550 .. 10710).
SENTRAVA_SIMD_INLINE __m128i sixTap(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i,
                                    __m128i j) {
  __m128i v = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(g, h), 2), _mm_add_epi16(f, i));
  v = _mm_add_epi16(v, _mm_slli_epi16(v, 2));
  return _mm_add_epi16(v, _mm_add_epi16(e, j));
}

// Clip1((sum + 16) >> 5) as bytes in the low lanes.
SENTRAVA_SIMD_INLINE __m128i halfSample(__m128i sum) {
  const __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(v, v);
}

// Clip1((a - 5b + 20c + 512) >> 10) from six intermediate sums, in 16 bits: the floor shifts
// compose exactly, and the one saturating addition only saturates where the result is already
// clipped to 0 or 255.
SENTRAVA_SIMD_INLINE __m128i centreWords(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4,
                                         __m128i t5) {
  const __m128i a = _mm_add_epi16(t0, t5), b = _mm_add_epi16(t1, t4), c = _mm_add_epi16(t2, t3);
  __m128i u = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), b);
  u = _mm_srai_epi16(_mm_adds_epi16(u, c), 2);
  return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(u, c), _mm_set1_epi16(32)), 6);
}
SENTRAVA_SIMD_INLINE __m128i centreSample(__m128i t0, __m128i t1, __m128i t2, __m128i t3,
                                          __m128i t4, __m128i t5) {
  const __m128i u = centreWords(t0, t1, t2, t3, t4, t5);
  return _mm_packus_epi16(u, u);
}

// Stores N result bytes, averaged with the destination in the avg forms.
template <int N, bool Avg>
SENTRAVA_SIMD_INLINE void finish(uint8_t* dst, __m128i bytes) {
  if constexpr (Avg) bytes = _mm_avg_epu8(bytes, loadBytes<N>(dst));
  storeBytes<N>(dst, bytes);
}

// ---- kernels ---------------------------------------------------------------------------------

template <int W, int N, bool Avg>
void copyKernel(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows) {
  constexpr int kStep = W < N ? W : N;
  for (int y = 0; y < rows; ++y, dst += kStride, src += srcStride) {
    for (int x = 0; x < W; x += kStep) finish<kStep, Avg>(dst + x, loadBytes<kStep>(src + x));
  }
}

// Sixteen samples from one 16-byte load: the low and the high eight, widened.
struct Wide {
  __m128i lo, hi;
};
SENTRAVA_SIMD_INLINE Wide loadWide(const uint8_t* p) {
  const __m128i v = loadBytes<16>(p), zero = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
}

// Sixteen half samples from six rows or shifted loads: both halves rounded, shifted and packed
// together.
SENTRAVA_SIMD_INLINE __m128i halfSamples16(const Wide& e, const Wide& f, const Wide& g,
                                           const Wide& h, const Wide& i, const Wide& j) {
  const __m128i sixteen = _mm_set1_epi16(16);
  const __m128i lo =
      _mm_srai_epi16(_mm_add_epi16(sixTap(e.lo, f.lo, g.lo, h.lo, i.lo, j.lo), sixteen), 5);
  const __m128i hi =
      _mm_srai_epi16(_mm_add_epi16(sixTap(e.hi, f.hi, g.hi, h.hi, i.hi, j.hi), sixteen), 5);
  return _mm_packus_epi16(lo, hi);
}

// Horizontal half sample b, optionally blended with a second block.
template <int W, int N, bool Avg, bool Blend>
SENTRAVA_SIMD_INLINE void horizontal(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                                     int32_t srcStride, int32_t blendStride, int32_t rows) {
  constexpr int kStep = W < N ? W : N;
  if constexpr (W == 16 && N == 8) {  // level 2: whole 16-byte rows
    for (int y = 0; y < rows; ++y, dst += kStride, src += srcStride, blend += blendStride) {
      __m128i v = halfSamples16(loadWide(src - 2), loadWide(src - 1), loadWide(src),
                                loadWide(src + 1), loadWide(src + 2), loadWide(src + 3));
      if constexpr (Blend) v = _mm_avg_epu8(v, loadBytes<16>(blend));
      finish<16, Avg>(dst, v);
    }
    return;
  }
  for (int y = 0; y < rows; ++y, dst += kStride, src += srcStride, blend += blendStride) {
    for (int x = 0; x < W; x += kStep) {
      const uint8_t* s = src + x;
      __m128i v = halfSample(sixTap(loadWords<kStep>(s - 2), loadWords<kStep>(s - 1),
                                    loadWords<kStep>(s), loadWords<kStep>(s + 1),
                                    loadWords<kStep>(s + 2), loadWords<kStep>(s + 3)));
      if constexpr (Blend) v = _mm_avg_epu8(v, loadBytes<kStep>(blend + x));
      finish<kStep, Avg>(dst + x, v);
    }
  }
}

// Vertical half sample h, optionally blended: six rows of a column strip in registers, one new
// source row per output row.
template <int W, int N, bool Avg, bool Blend>
SENTRAVA_SIMD_INLINE void vertical(uint8_t* dst, const uint8_t* src, const uint8_t* blend,
                                   int32_t srcStride, int32_t blendStride, int32_t rows) {
  constexpr int kStep = W < N ? W : N;
  if constexpr (W == 16 && N == 8) {  // level 2: whole 16-byte rows
    const uint8_t* s = src - 2 * static_cast<ptrdiff_t>(srcStride);
    Wide r0 = loadWide(s), r1 = loadWide(s + srcStride), r2 = loadWide(s + 2 * srcStride);
    Wide r3 = loadWide(s + 3 * srcStride), r4 = loadWide(s + 4 * srcStride);
    s += 5 * static_cast<ptrdiff_t>(srcStride);
    for (int y = 0; y < rows; ++y, s += srcStride, dst += kStride, blend += blendStride) {
      const Wide r5 = loadWide(s);
      __m128i v = halfSamples16(r0, r1, r2, r3, r4, r5);
      if constexpr (Blend) v = _mm_avg_epu8(v, loadBytes<16>(blend));
      finish<16, Avg>(dst, v);
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
    return;
  }
  for (int x = 0; x < W; x += kStep) {
    const uint8_t* s = src + x - 2 * static_cast<ptrdiff_t>(srcStride);
    __m128i r0 = loadWords<kStep>(s);
    __m128i r1 = loadWords<kStep>(s + srcStride);
    __m128i r2 = loadWords<kStep>(s + 2 * srcStride);
    __m128i r3 = loadWords<kStep>(s + 3 * srcStride);
    __m128i r4 = loadWords<kStep>(s + 4 * srcStride);
    s += 5 * static_cast<ptrdiff_t>(srcStride);
    uint8_t* d = dst + x;
    const uint8_t* b = blend + x;
    for (int y = 0; y < rows; ++y, s += srcStride, d += kStride, b += blendStride) {
      const __m128i r5 = loadWords<kStep>(s);
      __m128i v = halfSample(sixTap(r0, r1, r2, r3, r4, r5));
      if constexpr (Blend) v = _mm_avg_epu8(v, loadBytes<kStep>(b));
      finish<kStep, Avg>(d, v);
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  }
}

template <int W, int N, bool Avg>
void hKernel(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows) {
  horizontal<W, N, Avg, false>(dst, src, src, srcStride, 0, rows);
}
template <int W, int N, bool Avg>
void hBlendKernel(uint8_t* dst, const uint8_t* src, const uint8_t* blend, int32_t srcStride,
                  int32_t blendStride, int32_t rows) {
  horizontal<W, N, Avg, true>(dst, src, blend, srcStride, blendStride, rows);
}
template <int W, int N, bool Avg>
void vKernel(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows) {
  vertical<W, N, Avg, false>(dst, src, src, srcStride, 0, rows);
}
template <int W, int N, bool Avg>
void vBlendKernel(uint8_t* dst, const uint8_t* src, const uint8_t* blend, int32_t srcStride,
                  int32_t blendStride, int32_t rows) {
  vertical<W, N, Avg, true>(dst, src, blend, srcStride, blendStride, rows);
}

// The vertical six-tap sums of source columns -2 .. W + 2 (entries 0 .. W + 4) of one strip of
// columns starting at entry k.
template <int N>
SENTRAVA_SIMD_INLINE void verticalSums(int16_t* intermediates, const uint8_t* src,
                                       int32_t srcStride, int32_t rows, int k) {
  const uint8_t* s = src - 2 + k - 2 * static_cast<ptrdiff_t>(srcStride);
  __m128i r0 = loadWords<N>(s);
  __m128i r1 = loadWords<N>(s + srcStride);
  __m128i r2 = loadWords<N>(s + 2 * srcStride);
  __m128i r3 = loadWords<N>(s + 3 * srcStride);
  __m128i r4 = loadWords<N>(s + 4 * srcStride);
  s += 5 * static_cast<ptrdiff_t>(srcStride);
  int16_t* t = intermediates + k;
  for (int y = 0; y < rows; ++y, s += srcStride, t += kRowEntries) {
    const __m128i r5 = loadWords<N>(s);
    storeWords<N>(t, sixTap(r0, r1, r2, r3, r4, r5));
    r0 = r1;
    r1 = r2;
    r2 = r3;
    r3 = r4;
    r4 = r5;
  }
}

// Entries 0 .. 15 of the intermediate rows from whole 16-byte source rows (columns -2 .. 13).
SENTRAVA_SIMD_INLINE void verticalSums16(int16_t* intermediates, const uint8_t* src,
                                         int32_t srcStride, int32_t rows) {
  const uint8_t* s = src - 2 - 2 * static_cast<ptrdiff_t>(srcStride);
  Wide r0 = loadWide(s), r1 = loadWide(s + srcStride), r2 = loadWide(s + 2 * srcStride);
  Wide r3 = loadWide(s + 3 * srcStride), r4 = loadWide(s + 4 * srcStride);
  s += 5 * static_cast<ptrdiff_t>(srcStride);
  int16_t* t = intermediates;
  for (int y = 0; y < rows; ++y, s += srcStride, t += kRowEntries) {
    const Wide r5 = loadWide(s);
    storeWords<8>(t, sixTap(r0.lo, r1.lo, r2.lo, r3.lo, r4.lo, r5.lo));
    storeWords<8>(t + 8, sixTap(r0.hi, r1.hi, r2.hi, r3.hi, r4.hi, r5.hi));
    r0 = r1;
    r1 = r2;
    r2 = r3;
    r3 = r4;
    r4 = r5;
  }
}

// Centre sample j: the intermediate rows in strips of N entries (the last strip ends at entry
// W + 4 and may overlap the one before), then the horizontal pass over them.
template <int W, int N, bool Avg>
void hvKernel(uint8_t* dst, int16_t* intermediates, const uint8_t* src, int32_t srcStride,
              int32_t rows) {
  constexpr int kEntries = W + 5;
  if constexpr (W == 16 && N == 8) {
    // Level 2: entries 0 .. 15 from whole 16-byte source rows, 13 .. 20 as one more strip; then
    // sixteen outputs per row, packed and stored together.
    verticalSums16(intermediates, src, srcStride, rows);
    verticalSums<8>(intermediates, src, srcStride, rows, kEntries - 8);
    const int16_t* t = intermediates;
    for (int y = 0; y < rows; ++y, t += kRowEntries, dst += kStride) {
      const __m128i lo = centreWords(loadWords<8>(t), loadWords<8>(t + 1), loadWords<8>(t + 2),
                                     loadWords<8>(t + 3), loadWords<8>(t + 4), loadWords<8>(t + 5));
      const int16_t* e = t + 8;
      const __m128i hi = centreWords(loadWords<8>(e), loadWords<8>(e + 1), loadWords<8>(e + 2),
                                     loadWords<8>(e + 3), loadWords<8>(e + 4), loadWords<8>(e + 5));
      finish<16, Avg>(dst, _mm_packus_epi16(lo, hi));
    }
    return;
  }
  int k = 0;
  for (; k + N <= kEntries; k += N) verticalSums<N>(intermediates, src, srcStride, rows, k);
  if (k < kEntries) verticalSums<N>(intermediates, src, srcStride, rows, kEntries - N);

  constexpr int kStep = W < N ? W : N;
  const int16_t* t = intermediates;
  for (int y = 0; y < rows; ++y, t += kRowEntries, dst += kStride) {
    for (int x = 0; x < W; x += kStep) {
      const int16_t* e = t + x;
      finish<kStep, Avg>(dst + x, centreSample(loadWords<kStep>(e), loadWords<kStep>(e + 1),
                                               loadWords<kStep>(e + 2), loadWords<kStep>(e + 3),
                                               loadWords<kStep>(e + 4), loadWords<kStep>(e + 5)));
    }
  }
}

// (j + Clip1((v + 16) >> 5) + 1) >> 1 from the j block and the intermediates of a column.
template <int W, int N, bool Avg>
void hvBlendKernel(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                   int32_t rows) {
  constexpr int kStep = W < N ? W : N;
  for (int y = 0; y < rows; ++y, dst += kStride, jBlock += kStride, intermediates += kRowEntries) {
    for (int x = 0; x < W; x += kStep) {
      const __m128i v = halfSample(loadWords<kStep>(intermediates + x));
      finish<kStep, Avg>(dst + x, _mm_avg_epu8(v, loadBytes<kStep>(jBlock + x)));
    }
  }
}

}  // namespace

// ---- the named kernels -----------------------------------------------------------------------

// clang-format off
#define H264_LUMA_SIMD_KERNELS(mode, avg, width, level, lanes)                                     \
  void h264_luma_##mode##_copy##width##_##level(uint8_t* d, const uint8_t* s, int32_t st,         \
                                               int32_t r) {                                      \
    copyKernel<width, (lanes) * 2, avg>(d, s, st, r);                                             \
  }                                                                                               \
  void h264_luma_##mode##_h##width##_##level(uint8_t* d, const uint8_t* s, int32_t st,            \
                                            int32_t r) {                                         \
    hKernel<width, lanes, avg>(d, s, st, r);                                                      \
  }                                                                                               \
  void h264_luma_##mode##_v##width##_##level(uint8_t* d, const uint8_t* s, int32_t st,            \
                                            int32_t r) {                                         \
    vKernel<width, lanes, avg>(d, s, st, r);                                                      \
  }                                                                                               \
  void h264_luma_##mode##_hblend##width##_##level(uint8_t* d, const uint8_t* s, const uint8_t* b, \
                                                 int32_t st, int32_t bst, int32_t r) {           \
    hBlendKernel<width, lanes, avg>(d, s, b, st, bst, r);                                         \
  }                                                                                               \
  void h264_luma_##mode##_vblend##width##_##level(uint8_t* d, const uint8_t* s, const uint8_t* b, \
                                                 int32_t st, int32_t bst, int32_t r) {           \
    vBlendKernel<width, lanes, avg>(d, s, b, st, bst, r);                                         \
  }                                                                                               \
  void h264_luma_##mode##_hv##width##_##level(uint8_t* d, int16_t* t, const uint8_t* s,           \
                                             int32_t st, int32_t r) {                            \
    hvKernel<width, lanes, avg>(d, t, s, st, r);                                                  \
  }                                                                                               \
  void h264_luma_##mode##_hvblend##width##_##level(uint8_t* d, const uint8_t* j,                  \
                                                  const int16_t* t, int32_t r) {                 \
    hvBlendKernel<width, lanes, avg>(d, j, t, r);                                                 \
  }
#define H264_LUMA_SIMD_LEVEL(level, lanes)                                                         \
  H264_LUMA_SIMD_KERNELS(put, false, 16, level, lanes)                                            \
  H264_LUMA_SIMD_KERNELS(put, false, 8, level, lanes)                                             \
  H264_LUMA_SIMD_KERNELS(put, false, 4, level, lanes)                                             \
  H264_LUMA_SIMD_KERNELS(avg, true, 16, level, lanes)                                             \
  H264_LUMA_SIMD_KERNELS(avg, true, 8, level, lanes)                                              \
  H264_LUMA_SIMD_KERNELS(avg, true, 4, level, lanes)
// clang-format on

H264_LUMA_SIMD_LEVEL(mmxext, 4)
H264_LUMA_SIMD_LEVEL(sse2, 8)

// ---- kernel sets and per-position entries ----------------------------------------------------

namespace {

#define H264_LUMA_SET(mode, width, level)                                                   \
  H264LumaKernels {                                                                         \
    h264_luma_##mode##_copy##width##_##level, h264_luma_##mode##_h##width##_##level,        \
        h264_luma_##mode##_hblend##width##_##level, h264_luma_##mode##_v##width##_##level,  \
        h264_luma_##mode##_vblend##width##_##level, h264_luma_##mode##_hv##width##_##level, \
        h264_luma_##mode##_hvblend##width##_##level                                         \
  }

constexpr h264dsp::LumaKernelSet kMmxExt = {{
    {{H264_LUMA_SET(put, 16, mmxext), H264_LUMA_SET(put, 8, mmxext),
      H264_LUMA_SET(put, 4, mmxext)}},
    {{H264_LUMA_SET(avg, 16, mmxext), H264_LUMA_SET(avg, 8, mmxext),
      H264_LUMA_SET(avg, 4, mmxext)}},
}};
constexpr h264dsp::LumaKernelSet kSse2 = {{
    {{H264_LUMA_SET(put, 16, sse2), H264_LUMA_SET(put, 8, sse2), H264_LUMA_SET(put, 4, sse2)}},
    {{H264_LUMA_SET(avg, 16, sse2), H264_LUMA_SET(avg, 8, sse2), H264_LUMA_SET(avg, 4, sse2)}},
}};
#undef H264_LUMA_SET

}  // namespace

constinit const h264dsp::LumaKernelSet h264_luma_kernels_mmxext = kMmxExt;
constinit const h264dsp::LumaKernelSet h264_luma_kernels_sse2 = kSse2;

H264_LUMA_LEVEL_DEF(kMmxExt, mmxext)
H264_LUMA_LEVEL_DEF(kSse2, sse2)
