// Level 0 inverse DCT: the separable fixed-point fast transform (Chen-Wang butterfly) with
// W_k = round(2048 x sqrt(2) x cos(k x pi / 16)) and 181 = round(256 / sqrt(2)), in 32-bit
// arithmetic. Rows and columns whose AC values are all zero skip the butterfly. The outputs are
// not clamped; put and add do that.
#include "BlockKernels.h"

namespace {

constexpr int32_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// (181 x v + 128) >> 8 in 64 bits: a block of out-of-range coefficients (a corrupt stream) may
// carry column values whose product passes 32 bits.
inline int32_t rotate(int32_t v) { return static_cast<int32_t>((181 * int64_t{v} + 128) >> 8); }

void rowPass(int16_t* b) {
  const int32_t X0 = b[0], X1 = b[1], X2 = b[2], X3 = b[3], X4 = b[4], X5 = b[5], X6 = b[6],
                X7 = b[7];
  if ((X1 | X2 | X3 | X4 | X5 | X6 | X7) == 0) {
    const auto dc = static_cast<int16_t>(X0 * 8);
    for (int i = 0; i < 8; ++i) b[i] = dc;
    return;
  }
  int32_t x0 = X0 * 2048 + 128, x1 = X4 * 2048;
  const int32_t a = W7 * (X1 + X7);
  int32_t x4 = a + (W1 - W7) * X1, x5 = a - (W1 + W7) * X7;
  const int32_t bb = W3 * (X5 + X3);
  int32_t x6 = bb - (W3 - W5) * X5, x7 = bb - (W3 + W5) * X3;
  int32_t x8 = x0 + x1;
  x0 -= x1;
  const int32_t c = W6 * (X2 + X6);
  int32_t x2 = c - (W2 + W6) * X6, x3 = c + (W2 - W6) * X2;
  x1 = x4 + x6, x4 -= x6, x6 = x5 + x7, x5 -= x7;
  x7 = x8 + x3, x8 -= x3, x3 = x0 + x2, x0 -= x2;
  x2 = rotate(x4 + x5);
  x4 = rotate(x4 - x5);
  b[0] = static_cast<int16_t>((x7 + x1) >> 8);
  b[1] = static_cast<int16_t>((x3 + x2) >> 8);
  b[2] = static_cast<int16_t>((x0 + x4) >> 8);
  b[3] = static_cast<int16_t>((x8 + x6) >> 8);
  b[4] = static_cast<int16_t>((x8 - x6) >> 8);
  b[5] = static_cast<int16_t>((x0 - x4) >> 8);
  b[6] = static_cast<int16_t>((x3 - x2) >> 8);
  b[7] = static_cast<int16_t>((x7 - x1) >> 8);
}

void columnPass(int16_t* b) {
  const int32_t Y0 = b[0], Y1 = b[8], Y2 = b[16], Y3 = b[24], Y4 = b[32], Y5 = b[40], Y6 = b[48],
                Y7 = b[56];
  if ((Y1 | Y2 | Y3 | Y4 | Y5 | Y6 | Y7) == 0) {
    const auto dc = static_cast<int16_t>((Y0 + 32) >> 6);
    for (int i = 0; i < 8; ++i) b[8 * i] = dc;
    return;
  }
  int32_t x0 = Y0 * 256 + 8192, x1 = Y4 * 256;
  const int32_t a = W7 * (Y1 + Y7) + 4;
  int32_t x4 = (a + (W1 - W7) * Y1) >> 3, x5 = (a - (W1 + W7) * Y7) >> 3;
  const int32_t bb = W3 * (Y5 + Y3) + 4;
  int32_t x6 = (bb - (W3 - W5) * Y5) >> 3, x7 = (bb - (W3 + W5) * Y3) >> 3;
  int32_t x8 = x0 + x1;
  x0 -= x1;
  const int32_t c = W6 * (Y2 + Y6) + 4;
  int32_t x2 = (c - (W2 + W6) * Y6) >> 3, x3 = (c + (W2 - W6) * Y2) >> 3;
  x1 = x4 + x6, x4 -= x6, x6 = x5 + x7, x5 -= x7;
  x7 = x8 + x3, x8 -= x3, x3 = x0 + x2, x0 -= x2;
  x2 = rotate(x4 + x5);
  x4 = rotate(x4 - x5);
  b[0] = static_cast<int16_t>((x7 + x1) >> 14);
  b[8] = static_cast<int16_t>((x3 + x2) >> 14);
  b[16] = static_cast<int16_t>((x0 + x4) >> 14);
  b[24] = static_cast<int16_t>((x8 + x6) >> 14);
  b[32] = static_cast<int16_t>((x8 - x6) >> 14);
  b[40] = static_cast<int16_t>((x0 - x4) >> 14);
  b[48] = static_cast<int16_t>((x3 - x2) >> 14);
  b[56] = static_cast<int16_t>((x7 - x1) >> 14);
}

}  // namespace

void mpv_idct_plain(int16_t* block) {
  for (int r = 0; r < 8; ++r) rowPass(block + 8 * r);
  for (int c = 0; c < 8; ++c) columnPass(block + c);
}
