// Plain luma interpolation kernels and their per-position entries.

#include "h264dsp/H264LumaMc.h"

#include <cstddef>

#include "LumaEntry.h"
#include "PixelOps.h"

namespace {

using h264dsp::clip1;
using h264dsp::kWorkStride;
using h264dsp::roundedAverage;

constexpr int kRowEntries = kH264IntermediateRowEntries;

// The six-tap sum for the half position between s[0] and s[step]:
// s[-2] - 5 s[-1] + 20 s[0] + 20 s[1] - 5 s[2] + s[3], along a row (step 1) or a column.
inline int sixTap(const uint8_t* s, ptrdiff_t step) {
  return ((s[0] + s[step]) * 4 - s[-step] - s[2 * step]) * 5 + s[-2 * step] + s[3 * step];
}

// The same on intermediate sums, one per entry.
inline int sixTap(const int16_t* t) { return ((t[2] + t[3]) * 4 - t[1] - t[4]) * 5 + t[0] + t[5]; }

inline int halfSample(int sum) { return clip1((sum + 16) >> 5); }

template <bool Avg>
inline void store(uint8_t& d, int value) {
  d = Avg ? static_cast<uint8_t>(roundedAverage(d, value)) : static_cast<uint8_t>(value);
}

template <int W, bool Avg>
void copyKernel(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows) {
  for (int y = 0; y < rows; ++y, dst += kWorkStride, src += srcStride) {
#pragma GCC unroll 8
    for (int x = 0; x < W; ++x) store<Avg>(dst[x], src[x]);
  }
}

// Horizontal (Step 1) or vertical (Step 0: the source stride) half sample.
template <int W, bool Avg, bool Horizontal>
void halfKernel(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows) {
  const ptrdiff_t step = Horizontal ? 1 : srcStride;
  for (int y = 0; y < rows; ++y, dst += kWorkStride, src += srcStride) {
#pragma GCC unroll 8
    for (int x = 0; x < W; ++x) store<Avg>(dst[x], halfSample(sixTap(src + x, step)));
  }
}

template <int W, bool Avg, bool Horizontal>
void halfBlendKernel(uint8_t* dst, const uint8_t* src, const uint8_t* blend, int32_t srcStride,
                     int32_t blendStride, int32_t rows) {
  const ptrdiff_t step = Horizontal ? 1 : srcStride;
  for (int y = 0; y < rows; ++y, dst += kWorkStride, src += srcStride, blend += blendStride) {
#pragma GCC unroll 8
    for (int x = 0; x < W; ++x)
      store<Avg>(dst[x], roundedAverage(halfSample(sixTap(src + x, step)), blend[x]));
  }
}

// Centre sample j: all intermediate rows first, then the horizontal pass over them.
template <int W, bool Avg>
void centreKernel(uint8_t* dst, int16_t* intermediates, const uint8_t* src, int32_t srcStride,
                  int32_t rows) {
  int16_t* row = intermediates;
  const uint8_t* s = src - 2;
  for (int y = 0; y < rows; ++y, row += kRowEntries, s += srcStride) {
    for (int k = 0; k < W + 5; ++k) row[k] = static_cast<int16_t>(sixTap(s + k, srcStride));
  }
  row = intermediates;
  for (int y = 0; y < rows; ++y, row += kRowEntries, dst += kWorkStride) {
#pragma GCC unroll 8
    for (int x = 0; x < W; ++x) store<Avg>(dst[x], clip1((sixTap(row + x) + 512) >> 10));
  }
}

template <int W, bool Avg>
void centreBlendKernel(uint8_t* dst, const uint8_t* jBlock, const int16_t* intermediates,
                       int32_t rows) {
  for (int y = 0; y < rows;
       ++y, dst += kWorkStride, jBlock += kWorkStride, intermediates += kRowEntries) {
#pragma GCC unroll 8
    for (int x = 0; x < W; ++x)
      store<Avg>(dst[x], roundedAverage(jBlock[x], halfSample(intermediates[x])));
  }
}

// 16-wide kernels without arithmetic of their own: the 8-wide sibling on each half.
template <void (*Half)(uint8_t*, const uint8_t*, int32_t, int32_t)>
void twoHalves(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t rows) {
  Half(dst, src, srcStride, rows);
  Half(dst + 8, src + 8, srcStride, rows);
}

template <void (*Half)(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t)>
void twoHalves(uint8_t* dst, const uint8_t* src, const uint8_t* blend, int32_t srcStride,
               int32_t blendStride, int32_t rows) {
  Half(dst, src, blend, srcStride, blendStride, rows);
  Half(dst + 8, src + 8, blend + 8, srcStride, blendStride, rows);
}

}  // namespace

// ---- kernels -------------------------------------------------------------------------------

void h264_luma_put_copy4_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  copyKernel<4, false>(d, s, st, r);
}
void h264_luma_put_copy8_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  copyKernel<8, false>(d, s, st, r);
}
void h264_luma_put_copy16_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  twoHalves<h264_luma_put_copy8_c>(d, s, st, r);
}
void h264_luma_avg_copy4_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  copyKernel<4, true>(d, s, st, r);
}
void h264_luma_avg_copy8_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  copyKernel<8, true>(d, s, st, r);
}
void h264_luma_avg_copy16_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  twoHalves<h264_luma_avg_copy8_c>(d, s, st, r);
}

void h264_luma_put_h4_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<4, false, true>(d, s, st, r);
}
void h264_luma_put_h8_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<8, false, true>(d, s, st, r);
}
void h264_luma_put_h16_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  twoHalves<h264_luma_put_h8_c>(d, s, st, r);
}
void h264_luma_avg_h4_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<4, true, true>(d, s, st, r);
}
void h264_luma_avg_h8_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<8, true, true>(d, s, st, r);
}
void h264_luma_avg_h16_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  twoHalves<h264_luma_avg_h8_c>(d, s, st, r);
}

void h264_luma_put_v4_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<4, false, false>(d, s, st, r);
}
void h264_luma_put_v8_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<8, false, false>(d, s, st, r);
}
void h264_luma_put_v16_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  twoHalves<h264_luma_put_v8_c>(d, s, st, r);
}
void h264_luma_avg_v4_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<4, true, false>(d, s, st, r);
}
void h264_luma_avg_v8_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  halfKernel<8, true, false>(d, s, st, r);
}
void h264_luma_avg_v16_c(uint8_t* d, const uint8_t* s, int32_t st, int32_t r) {
  twoHalves<h264_luma_avg_v8_c>(d, s, st, r);
}

void h264_luma_put_hblend4_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<4, false, true>(d, s, b, st, bst, r);
}
void h264_luma_put_hblend8_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<8, false, true>(d, s, b, st, bst, r);
}
void h264_luma_put_hblend16_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                              int32_t bst, int32_t r) {
  twoHalves<h264_luma_put_hblend8_c>(d, s, b, st, bst, r);
}
void h264_luma_avg_hblend4_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<4, true, true>(d, s, b, st, bst, r);
}
void h264_luma_avg_hblend8_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<8, true, true>(d, s, b, st, bst, r);
}
void h264_luma_avg_hblend16_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                              int32_t bst, int32_t r) {
  twoHalves<h264_luma_avg_hblend8_c>(d, s, b, st, bst, r);
}

void h264_luma_put_vblend4_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<4, false, false>(d, s, b, st, bst, r);
}
void h264_luma_put_vblend8_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<8, false, false>(d, s, b, st, bst, r);
}
void h264_luma_put_vblend16_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                              int32_t bst, int32_t r) {
  twoHalves<h264_luma_put_vblend8_c>(d, s, b, st, bst, r);
}
void h264_luma_avg_vblend4_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<4, true, false>(d, s, b, st, bst, r);
}
void h264_luma_avg_vblend8_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                             int32_t bst, int32_t r) {
  halfBlendKernel<8, true, false>(d, s, b, st, bst, r);
}
void h264_luma_avg_vblend16_c(uint8_t* d, const uint8_t* s, const uint8_t* b, int32_t st,
                              int32_t bst, int32_t r) {
  twoHalves<h264_luma_avg_vblend8_c>(d, s, b, st, bst, r);
}

void h264_luma_put_hv4_c(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st, int32_t r) {
  centreKernel<4, false>(d, t, s, st, r);
}
void h264_luma_put_hv8_c(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st, int32_t r) {
  centreKernel<8, false>(d, t, s, st, r);
}
void h264_luma_put_hv16_c(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st, int32_t r) {
  centreKernel<16, false>(d, t, s, st, r);
}
void h264_luma_avg_hv4_c(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st, int32_t r) {
  centreKernel<4, true>(d, t, s, st, r);
}
void h264_luma_avg_hv8_c(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st, int32_t r) {
  centreKernel<8, true>(d, t, s, st, r);
}
void h264_luma_avg_hv16_c(uint8_t* d, int16_t* t, const uint8_t* s, int32_t st, int32_t r) {
  centreKernel<16, true>(d, t, s, st, r);
}

void h264_luma_put_hvblend4_c(uint8_t* d, const uint8_t* j, const int16_t* t, int32_t r) {
  centreBlendKernel<4, false>(d, j, t, r);
}
void h264_luma_put_hvblend8_c(uint8_t* d, const uint8_t* j, const int16_t* t, int32_t r) {
  centreBlendKernel<8, false>(d, j, t, r);
}
void h264_luma_put_hvblend16_c(uint8_t* d, const uint8_t* j, const int16_t* t, int32_t r) {
  centreBlendKernel<16, false>(d, j, t, r);
}
void h264_luma_avg_hvblend4_c(uint8_t* d, const uint8_t* j, const int16_t* t, int32_t r) {
  centreBlendKernel<4, true>(d, j, t, r);
}
void h264_luma_avg_hvblend8_c(uint8_t* d, const uint8_t* j, const int16_t* t, int32_t r) {
  centreBlendKernel<8, true>(d, j, t, r);
}
void h264_luma_avg_hvblend16_c(uint8_t* d, const uint8_t* j, const int16_t* t, int32_t r) {
  centreBlendKernel<16, true>(d, j, t, r);
}

// ---- per-position entries ------------------------------------------------------------------

namespace {

constexpr std::array<std::array<H264LumaKernels, 3>, 2> kKernels = {{
    {{{h264_luma_put_copy16_c, h264_luma_put_h16_c, h264_luma_put_hblend16_c, h264_luma_put_v16_c,
       h264_luma_put_vblend16_c, h264_luma_put_hv16_c, h264_luma_put_hvblend16_c},
      {h264_luma_put_copy8_c, h264_luma_put_h8_c, h264_luma_put_hblend8_c, h264_luma_put_v8_c,
       h264_luma_put_vblend8_c, h264_luma_put_hv8_c, h264_luma_put_hvblend8_c},
      {h264_luma_put_copy4_c, h264_luma_put_h4_c, h264_luma_put_hblend4_c, h264_luma_put_v4_c,
       h264_luma_put_vblend4_c, h264_luma_put_hv4_c, h264_luma_put_hvblend4_c}}},
    {{{h264_luma_avg_copy16_c, h264_luma_avg_h16_c, h264_luma_avg_hblend16_c, h264_luma_avg_v16_c,
       h264_luma_avg_vblend16_c, h264_luma_avg_hv16_c, h264_luma_avg_hvblend16_c},
      {h264_luma_avg_copy8_c, h264_luma_avg_h8_c, h264_luma_avg_hblend8_c, h264_luma_avg_v8_c,
       h264_luma_avg_vblend8_c, h264_luma_avg_hv8_c, h264_luma_avg_hvblend8_c},
      {h264_luma_avg_copy4_c, h264_luma_avg_h4_c, h264_luma_avg_hblend4_c, h264_luma_avg_v4_c,
       h264_luma_avg_vblend4_c, h264_luma_avg_hv4_c, h264_luma_avg_hvblend4_c}}},
}};

}  // namespace

constinit const std::array<std::array<H264LumaKernels, 3>, 2> h264_luma_kernels_c = kKernels;

H264_LUMA_LEVEL_DEF(kKernels, c)
