// Plain chroma interpolation kernels and the bilinear weight records.

#include "h264dsp/H264ChromaMc.h"

#include "PixelOps.h"

namespace {

using h264dsp::kWorkStride;
using h264dsp::roundedAverage;

constexpr ChromaWeights makeRecord(int a, int b, int c, int d) {
  ChromaWeights w{};
  for (int i = 0; i < 8; ++i) {
    w.a[i] = static_cast<uint16_t>(a);
    w.b[i] = static_cast<uint16_t>(b);
    w.c[i] = static_cast<uint16_t>(c);
    w.d[i] = static_cast<uint16_t>(d);
  }
  return w;
}

// Records for xFrac in eighths and yFrac in units of 1/YSteps; the weights sum to 8·YSteps.
template <int YSteps>
constexpr std::array<ChromaWeights, 8 * YSteps> makeRecords() {
  std::array<ChromaWeights, 8 * YSteps> records{};
  for (int y = 0; y < YSteps; ++y) {
    for (int x = 0; x < 8; ++x)
      records[x + 8 * y] = makeRecord((8 - x) * (YSteps - y), x * (YSteps - y), (8 - x) * y, x * y);
  }
  return records;
}

template <int W, bool Avg>
void chromaKernel(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                  int32_t stride, int32_t rows, const ChromaWeights* weights) {
  const int a = weights->a[0], b = weights->b[0], c = weights->c[0], d = weights->d[0];
  uint8_t* dst[2] = {dstCb, dstCr};
  const uint8_t* src[2] = {srcCb, srcCr};
  for (int y = 0; y < rows; ++y) {
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* top = src[plane];
      const uint8_t* bottom = top + stride;
      uint8_t* out = dst[plane];
#pragma GCC unroll 8
      for (int x = 0; x < W; ++x) {
        int v = (a * top[x] + b * top[x + 1] + c * bottom[x] + d * bottom[x + 1] + 32) >> 6;
        if (v > 255) v = 255;
        out[x] = static_cast<uint8_t>(Avg ? roundedAverage(out[x], v) : v);
      }
      dst[plane] += kWorkStride;
      src[plane] += stride;
    }
  }
}

}  // namespace

constinit const std::array<ChromaWeights, 64> h264_chroma_weights_420 = makeRecords<8>();
constinit const std::array<ChromaWeights, 32> h264_chroma_weights_422 = makeRecords<4>();

void h264_chroma_put8_c(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                        int32_t st, int32_t r, const ChromaWeights* w) {
  chromaKernel<8, false>(dCb, dCr, sCb, sCr, st, r, w);
}
void h264_chroma_put4_c(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                        int32_t st, int32_t r, const ChromaWeights* w) {
  chromaKernel<4, false>(dCb, dCr, sCb, sCr, st, r, w);
}
void h264_chroma_put2_c(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                        int32_t st, int32_t r, const ChromaWeights* w) {
  chromaKernel<2, false>(dCb, dCr, sCb, sCr, st, r, w);
}
void h264_chroma_avg8_c(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                        int32_t st, int32_t r, const ChromaWeights* w) {
  chromaKernel<8, true>(dCb, dCr, sCb, sCr, st, r, w);
}
void h264_chroma_avg4_c(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                        int32_t st, int32_t r, const ChromaWeights* w) {
  chromaKernel<4, true>(dCb, dCr, sCb, sCr, st, r, w);
}
void h264_chroma_avg2_c(uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb, const uint8_t* sCr,
                        int32_t st, int32_t r, const ChromaWeights* w) {
  chromaKernel<2, true>(dCb, dCr, sCb, sCr, st, r, w);
}
