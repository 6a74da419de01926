// Plain weighted sample prediction kernels.

#include "h264dsp/H264Weight.h"

#include "PixelOps.h"

namespace {

using h264dsp::clip1;
using h264dsp::kWorkStride;

// Adding o·2^logWD before the arithmetic shift adds exactly o after it, so one rounding term
// serves the whole block.
template <int W>
void weightKernel(uint8_t* block, int32_t logWD, int32_t w, int32_t o, int32_t rows) {
  const int rounding = o * (1 << logWD) + (logWD >= 1 ? 1 << (logWD - 1) : 0);
  for (int y = 0; y < rows; ++y, block += kWorkStride) {
    for (int x = 0; x < W; x += 4) {
      uint8_t* p = block + x;
      p[0] = static_cast<uint8_t>(clip1((rounding + w * p[0]) >> logWD));
      p[1] = static_cast<uint8_t>(clip1((rounding + w * p[1]) >> logWD));
      p[2] = static_cast<uint8_t>(clip1((rounding + w * p[2]) >> logWD));
      p[3] = static_cast<uint8_t>(clip1((rounding + w * p[3]) >> logWD));
    }
  }
}

// ((s | 1)·2^logWD) = ((s >> 1)·2^(logWD+1)) + 2^logWD for s = oSum + 1: the offset
// (o0 + o1 + 1) >> 1 and the rounding 2^logWD of the standard in one term.
template <int W>
void biweightKernel(uint8_t* block0, const uint8_t* block1, int32_t logWD, int32_t w0, int32_t w1,
                    int32_t oSum, int32_t rows) {
  const int rounding = ((oSum + 1) | 1) * (1 << logWD);
  const int shift = logWD + 1;
  for (int y = 0; y < rows; ++y, block0 += kWorkStride, block1 += kWorkStride) {
    for (int x = 0; x < W; x += 4) {
      uint8_t* p = block0 + x;
      const uint8_t* q = block1 + x;
      p[0] = static_cast<uint8_t>(clip1((rounding + w0 * p[0] + w1 * q[0]) >> shift));
      p[1] = static_cast<uint8_t>(clip1((rounding + w0 * p[1] + w1 * q[1]) >> shift));
      p[2] = static_cast<uint8_t>(clip1((rounding + w0 * p[2] + w1 * q[2]) >> shift));
      p[3] = static_cast<uint8_t>(clip1((rounding + w0 * p[3] + w1 * q[3]) >> shift));
    }
  }
}

}  // namespace

void h264_weight16_c(uint8_t* b, int32_t l, int32_t w, int32_t o, int32_t r) {
  weightKernel<16>(b, l, w, o, r);
}
void h264_weight8_c(uint8_t* b, int32_t l, int32_t w, int32_t o, int32_t r) {
  weightKernel<8>(b, l, w, o, r);
}
void h264_weight4_c(uint8_t* b, int32_t l, int32_t w, int32_t o, int32_t r) {
  weightKernel<4>(b, l, w, o, r);
}

void h264_biweight16_c(uint8_t* b0, const uint8_t* b1, int32_t l, int32_t w0, int32_t w1, int32_t o,
                       int32_t r) {
  biweightKernel<16>(b0, b1, l, w0, w1, o, r);
}
void h264_biweight8_c(uint8_t* b0, const uint8_t* b1, int32_t l, int32_t w0, int32_t w1, int32_t o,
                      int32_t r) {
  biweightKernel<8>(b0, b1, l, w0, w1, o, r);
}
void h264_biweight4_c(uint8_t* b0, const uint8_t* b1, int32_t l, int32_t w0, int32_t w1, int32_t o,
                      int32_t r) {
  biweightKernel<4>(b0, b1, l, w0, w1, o, r);
}
