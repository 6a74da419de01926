// Inverse transforms (clauses 8.5.12.2, 8.5.13.2), residual add and copy-out.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "H264Exercisers.h"
#include "H264Reference.h"
#include "h264dsp/H264Transform.h"

namespace {

using h264check::AddSig;
using h264check::CopyChromaSig;
using h264check::CopyLumaSig;
using h264check::IdctSig;

// The standard's transform of the block as stored (coefficient of row i, column j at n·j + i),
// the residual back in row-major order.
std::function<IdctSig> transformReference(int n, bool dcOnly) {
  return [=](int16_t* c) {
    int d[64] = {}, r[64];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) d[n * i + j] = (dcOnly && (i || j)) ? 0 : c[n * j + i];
    if (n == 4)
      h264ref::inverseTransform4(d, r);
    else
      h264ref::inverseTransform8(d, r);
    for (int i = 0; i < n * n; ++i) c[i] = static_cast<int16_t>(r[i]);
  };
}

TEST(Transform, FullAndDcOnlyFormsMatchTheStandard) {
  struct Case {
    const char* name;
    H264IdctFn fn;
    int n;
    bool dcOnly;
  };
  const Case cases[] = {{"idct4", h264_idct4_c, 4, false},
                        {"idct4_dc", h264_idct4_dc_c, 4, true},
                        {"idct8", h264_idct8_c, 8, false},
                        {"idct8_dc", h264_idct8_dc_c, 8, true}};
  for (const Case& c : cases) {
    const auto outcome = kernelcheck::check<IdctSig>({c.name, 0}, transformReference(c.n, c.dcOnly),
                                                     c.fn, h264check::idct(c.n, c.dcOnly, 400));
    EXPECT_TRUE(outcome.passed) << outcome.report;
  }
}

TEST(Transform, DcOnlyBlocksGiveTheRoundedDcEverywhere) {
  struct Case {
    int d00, expected;
  };
  for (const Case& c : {Case{100, 2}, Case{-33, -1}, Case{-32, 0}, Case{31, 0}, Case{32, 1}}) {
    for (H264IdctFn fn : {h264_idct4_c, h264_idct4_dc_c}) {
      alignas(16) int16_t block[16] = {static_cast<int16_t>(c.d00)};
      fn(block);
      for (int16_t v : block) ASSERT_EQ(v, c.expected) << "d00 " << c.d00;
    }
    for (H264IdctFn fn : {h264_idct8_c, h264_idct8_dc_c}) {
      alignas(16) int16_t block[64] = {static_cast<int16_t>(c.d00)};
      fn(block);
      for (int16_t v : block) ASSERT_EQ(v, c.expected) << "d00 " << c.d00;
    }
  }
}

TEST(Transform, CoefficientsAreStoredTransposed) {
  // Row 0, column 1 (a horizontal frequency) at index 4: every output row is 1, 1, 0, -1.
  alignas(16) int16_t horizontal[16] = {};
  horizontal[4] = 64;
  h264_idct4_c(horizontal);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(horizontal[4 * i + 0], 1);
    EXPECT_EQ(horizontal[4 * i + 1], 1);
    EXPECT_EQ(horizontal[4 * i + 2], 0);
    EXPECT_EQ(horizontal[4 * i + 3], -1);
  }
  // Row 1, column 0 at index 1: each output row constant, 1, 1, 0, -1 from top to bottom.
  alignas(16) int16_t vertical[16] = {};
  vertical[1] = 64;
  h264_idct4_c(vertical);
  const int expected[4] = {1, 1, 0, -1};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(vertical[4 * i + j], expected[i]);
}

// ---- residual add ----

// Adds a residual laid out as `blocks` of 4x4 (positions given) or as one row-major block.
std::function<AddSig> addReference(int size, bool as4x4, bool luma16) {
  return [=](uint8_t* dst, int16_t* residual) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        int index;
        if (!as4x4) {
          index = size * y + x;
        } else {
          // The 4x4 block covering (x, y): luma4x4BlkIdx order (clause 6.4.3) for 16x16, raster
          // order for the four blocks of 8x8 chroma.
          const int bx = x / 4, by = y / 4;
          const int block =
              luma16 ? 8 * (by / 2) + 4 * (bx / 2) + 2 * (by % 2) + bx % 2 : 2 * by + bx;
          index = 16 * block + 4 * (y % 4) + x % 4;
        }
        dst[64 * y + x] = static_cast<uint8_t>(h264ref::clip1(dst[64 * y + x] + residual[index]));
      }
    std::memset(residual, 0, 2 * size * size);
  };
}

TEST(ResidualAdd, EveryFormMatchesTheStandardAndClearsTheResidual) {
  struct Case {
    const char* name;
    H264AddFn fn;
    int size;
    bool as4x4, luma16;
  };
  const Case cases[] = {{"add4x4", h264_add4x4_c, 4, false, false},
                        {"add8x8", h264_add8x8_c, 8, false, false},
                        {"add16x16", h264_add16x16_c, 16, true, true},
                        {"add_chroma8x8", h264_add_chroma8x8_c, 8, true, false}};
  for (const Case& c : cases) {
    const auto outcome = kernelcheck::check<AddSig>(
        {c.name, 0}, addReference(c.size, c.as4x4, c.luma16), c.fn, h264check::add(c.size, 48));
    EXPECT_TRUE(outcome.passed) << outcome.report;
  }
}

TEST(ResidualAdd, ClipsAndPlacesBlockTwoBelowBlockZero) {
  alignas(16) uint8_t work[64 * 16];
  alignas(16) int16_t residual[256] = {};
  std::memset(work, 10, sizeof work);
  residual[0] = 300;
  residual[1] = -300;
  for (int i = 0; i < 16; ++i) residual[32 + i] = static_cast<int16_t>(i + 1);  // block 2
  h264_add16x16_c(work, residual);
  EXPECT_EQ(work[0], 255);
  EXPECT_EQ(work[1], 0);
  EXPECT_EQ(work[64 * 4 + 0], 11);  // block 2 starts at x 0, y 4
  EXPECT_EQ(work[64 * 7 + 3], 10 + 16);
  EXPECT_EQ(work[64 * 0 + 4], 10);  // block 1 (x 4 .. 7, y 0 .. 3) had nothing
  for (int16_t r : residual) ASSERT_EQ(r, 0);
}

// ---- copy-out ----

TEST(CopyOut, LumaAndChromaCopyTheirBlocks) {
  std::function<CopyLumaSig> luma = [](uint8_t* dst, const uint8_t* src, int32_t stride) {
    for (int y = 0; y < 16; ++y) std::memcpy(dst + y * stride, src + 64 * y, 16);
  };
  auto outcome = kernelcheck::check<CopyLumaSig>({"copy_luma16", 0}, luma, h264_copy_luma16_c,
                                                 h264check::copyLuma(24));
  EXPECT_TRUE(outcome.passed) << outcome.report;
  std::function<CopyChromaSig> chroma = [](uint8_t* dCb, uint8_t* dCr, const uint8_t* sCb,
                                           const uint8_t* sCr, int32_t stride) {
    for (int y = 0; y < 8; ++y) {
      std::memcpy(dCb + y * stride, sCb + 64 * y, 8);
      std::memcpy(dCr + y * stride, sCr + 64 * y, 8);
    }
  };
  outcome = kernelcheck::check<CopyChromaSig>({"copy_chroma8", 0}, chroma, h264_copy_chroma8_c,
                                              h264check::copyChroma(24));
  EXPECT_TRUE(outcome.passed) << outcome.report;
}

TEST(CopyOut, CopyRowsTakesRowsWidthAndBothStrides) {
  uint8_t src[20 * 6], dst[12 * 6];
  for (int i = 0; i < 20 * 6; ++i) src[i] = static_cast<uint8_t>(i);
  std::memset(dst, 0xEE, sizeof dst);
  h264_copy_rows_c(dst, 5, 8, 20, src, 12);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(dst[12 * y + x], (y < 5 && x < 8) ? src[20 * y + x] : 0xEE) << y << "," << x;
}

}  // namespace
