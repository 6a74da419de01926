// Plain inverse transforms, residual add and copy-out kernels.

#include "h264dsp/H264Transform.h"

#include "PixelOps.h"

namespace {

using h264dsp::clip1;
using h264dsp::kWorkStride;
using h264dsp::load32;
using h264dsp::store32;

// One 4-point pass (clause 8.5.12.2) over in[0], in[step], in[2·step], in[3·step].
template <class In>
inline void inverse4(const In* in, int step, int32_t out[4]) {
  const int32_t e0 = in[0] + in[2 * step];
  const int32_t e1 = in[0] - in[2 * step];
  const int32_t e2 = (in[step] >> 1) - in[3 * step];
  const int32_t e3 = in[step] + (in[3 * step] >> 1);
  out[0] = e0 + e3;
  out[1] = e1 + e2;
  out[2] = e1 - e2;
  out[3] = e0 - e3;
}

// One 8-point pass (clause 8.5.13.2): the even half from inputs 0, 2, 4, 6, the odd half from
// 1, 3, 5, 7, then the output butterfly.
template <class In>
inline void inverse8(const In* in, int step, int32_t out[8]) {
  const int32_t d0 = in[0], d1 = in[step], d2 = in[2 * step], d3 = in[3 * step];
  const int32_t d4 = in[4 * step], d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];

  const int32_t a0 = d0 + d4;
  const int32_t a4 = d0 - d4;
  const int32_t a2 = (d2 >> 1) - d6;
  const int32_t a6 = d2 + (d6 >> 1);
  const int32_t b0 = a0 + a6;
  const int32_t b2 = a4 + a2;
  const int32_t b4 = a4 - a2;
  const int32_t b6 = a0 - a6;

  const int32_t a1 = -d3 + d5 - d7 - (d7 >> 1);
  const int32_t a3 = d1 + d7 - d3 - (d3 >> 1);
  const int32_t a5 = -d1 + d7 + d5 + (d5 >> 1);
  const int32_t a7 = d3 + d5 + d1 + (d1 >> 1);
  const int32_t b1 = a1 + (a7 >> 2);
  const int32_t b7 = a7 - (a1 >> 2);
  const int32_t b3 = a3 + (a5 >> 2);
  const int32_t b5 = (a3 >> 2) - a5;

  out[0] = b0 + b7;
  out[1] = b2 + b5;
  out[2] = b4 + b3;
  out[3] = b6 + b1;
  out[4] = b6 - b1;
  out[5] = b4 - b3;
  out[6] = b2 - b5;
  out[7] = b0 - b7;
}

template <int N, class In>
inline void inversePass(const In* in, int step, int32_t out[N]) {
  if constexpr (N == 4) {
    inverse4(in, step, out);
  } else {
    inverse8(in, step, out);
  }
}

// Rows first (row i is coeffs[i], coeffs[N + i], ...), then columns. 32 is added to d00 once,
// in place, which every output carries with weight 1.
template <int N>
void inverseTransform(int16_t* coeffs) {
  int32_t rows[N * N];
  int32_t line[N];
  coeffs[0] = static_cast<int16_t>(coeffs[0] + 32);
  for (int i = 0; i < N; ++i) {
    inversePass<N>(coeffs + i, N, line);
    for (int j = 0; j < N; ++j) rows[N * i + j] = line[j];
  }
  for (int j = 0; j < N; ++j) {
    inversePass<N>(rows + j, N, line);
    for (int i = 0; i < N; ++i) coeffs[N * i + j] = static_cast<int16_t>(line[i] >> 6);
  }
}

template <int N>
void dcOnly(int16_t* coeffs) {
  const int16_t value = static_cast<int16_t>((coeffs[0] + 32) >> 6);
  for (int i = 0; i < N * N; ++i) coeffs[i] = value;
}

// Adds one N×N residual block in row order and clears it.
template <int N>
inline void addBlock(uint8_t* dst, int16_t* residual) {
  for (int y = 0; y < N; ++y, dst += kWorkStride, residual += N) {
#pragma GCC unroll 8
    for (int x = 0; x < N; ++x) {
      dst[x] = static_cast<uint8_t>(clip1(dst[x] + residual[x]));
      residual[x] = 0;
    }
  }
}

}  // namespace

void h264_idct4_c(int16_t* coeffs) { inverseTransform<4>(coeffs); }
void h264_idct4_dc_c(int16_t* coeffs) { dcOnly<4>(coeffs); }
void h264_idct8_c(int16_t* coeffs) { inverseTransform<8>(coeffs); }
void h264_idct8_dc_c(int16_t* coeffs) { dcOnly<8>(coeffs); }

void h264_add4x4_c(uint8_t* dst, int16_t* residual) { addBlock<4>(dst, residual); }
void h264_add8x8_c(uint8_t* dst, int16_t* residual) { addBlock<8>(dst, residual); }

void h264_add16x16_c(uint8_t* dst, int16_t* residual) {
  for (int n = 0; n < 16; ++n) {
    const int x = 8 * ((n >> 2) & 1) + 4 * (n & 1);
    const int y = 8 * (n >> 3) + 4 * ((n >> 1) & 1);
    h264_add4x4_c(dst + y * kWorkStride + x, residual + 16 * n);
  }
}

void h264_add_chroma8x8_c(uint8_t* dst, int16_t* residual) {
  for (int k = 0; k < 4; ++k)
    h264_add4x4_c(dst + 4 * (k >> 1) * kWorkStride + 4 * (k & 1), residual + 16 * k);
}

void h264_copy_rows_c(uint8_t* dst, int32_t rows, int32_t width, int32_t srcStride,
                      const uint8_t* src, int32_t dstStride) {
  for (int y = 0; y < rows; ++y, dst += dstStride, src += srcStride) {
    for (int x = 0; x < width; x += 4) store32(dst + x, load32(src + x));
  }
}

void h264_copy_luma16_c(uint8_t* dst, const uint8_t* src, int32_t dstStride) {
  h264_copy_rows_c(dst, 16, 16, kWorkStride, src, dstStride);
}

void h264_copy_chroma8_c(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                         int32_t dstStride) {
  h264_copy_rows_c(dstCb, 8, 8, kWorkStride, srcCb, dstStride);
  h264_copy_rows_c(dstCr, 8, 8, kWorkStride, srcCr, dstStride);
}
