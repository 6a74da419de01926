// The transforms, adds and stores of the SIMD levels: the 4:2:2 chroma forms, which no table
// holds, against the plain forms they compose, and the known blocks at every level (the table
// members are compared with the plain level in KernelCheckTest).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "H264Exercisers.h"
#include "h264dsp/H264Transform.h"

namespace {

using h264check::AddSig;
using h264check::CopyChromaSig;
using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Rng;

// The 8×16 chroma add: two 8×8 chroma adds, the upper area from residual blocks 0..3, the lower
// from 4..7.
void addChroma8x16Reference(uint8_t* dst, int16_t* residual) {
  h264_add_chroma8x8_c(dst, residual);
  h264_add_chroma8x8_c(dst + 8 * 64, residual + 64);
}

void copyChroma8x16Reference(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb,
                             const uint8_t* srcCr, int32_t stride) {
  h264_copy_rows_c(dstCb, 16, 8, 64, srcCb, stride);
  h264_copy_rows_c(dstCr, 16, 8, 64, srcCr, stride);
}

Exerciser<AddSig> chroma8x16Add(int trials) {
  return {trials, [](Arena& arena) -> Exerciser<AddSig>::Call {
            Rng& rng = arena.rng();
            Area& dst = arena.plane("dst", 16, 64, {}, {16, 8 * rng.uniform(0, 1)});
            dst.fill(kernelcheck::randomFill(rng), rng);
            dst.compare(16, 8);
            Area& res = arena.buffer("residual", 2 * 128, {16, 0});
            res.compare(1, 2 * 128);
            int16_t* r = res.as<int16_t>();
            const int range = rng.pick({8, 600, 32512});
            for (int i = 0; i < 128; ++i) r[i] = static_cast<int16_t>(rng.uniform(-range, range));
            arena.note("range", range);
            uint8_t* d = dst.origin();
            return [=](const auto& k) { k(d, r); };
          }};
}

Exerciser<CopyChromaSig> chroma8x16Copy(int trials) {
  return {
      trials, [](Arena& arena) -> Exerciser<CopyChromaSig>::Call {
        Rng& rng = arena.rng();
        const int stride = 8 * rng.uniform(2, 8);
        uint8_t* d[2];
        const uint8_t* s[2];
        for (int plane = 0; plane < 2; ++plane) {
          Area& dst = arena.plane(plane ? "pictureCr" : "pictureCb", 16, stride, {1, 1, 8}, {8, 0});
          dst.fill(kernelcheck::Fill::Random, rng);
          dst.compare(16, 8);
          Area& src = arena.plane(plane ? "workCr" : "workCb", 16, 64, {}, {16, 0});
          src.fill(kernelcheck::randomFill(rng), rng);
          d[plane] = dst.origin();
          s[plane] = src.origin();
        }
        arena.note("dstStride", stride);
        return [=](const auto& k) { k(d[0], d[1], s[0], s[1], stride); };
      }};
}

TEST(SimdTransform, The422ChromaAddAndStoreEqualThePlainFormsTheyCompose) {
  kernelcheck::Outcome all;
  all.add(kernelcheck::checkFamily<AddSig>(
      "add chroma 8x16",
      {addChroma8x16Reference, h264_add_chroma8x16_mmxext, h264_add_chroma8x16_sse2},
      [](int) { return chroma8x16Add(96); }));
  all.add(kernelcheck::checkFamily<CopyChromaSig>(
      "copy chroma 8x16",
      {copyChroma8x16Reference, h264_copy_chroma8x16_mmxext, h264_copy_chroma8x16_sse2},
      [](int) { return chroma8x16Copy(48); }));
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 4);
}

struct TransformLevel {
  const char* name;
  H264IdctFn idct4, idct4dc, idct8, idct8dc;
};
const TransformLevel kTransformLevels[3] = {
    {"c", h264_idct4_c, h264_idct4_dc_c, h264_idct8_c, h264_idct8_dc_c},
    {"mmxext", h264_idct4_mmxext, h264_idct4_dc_mmxext, h264_idct8_mmxext, h264_idct8_dc_mmxext},
    {"sse2", h264_idct4_sse2, h264_idct4_dc_sse2, h264_idct8_sse2, h264_idct8_dc_sse2}};

TEST(SimdTransform, KnownBlocksAtEveryLevel) {
  for (const TransformLevel& level : kTransformLevels) {
    alignas(16) int16_t c[64];
    // A DC of 100 gives 2 everywhere, from the full and the DC-only forms; -33 gives -1.
    for (auto [dc, want] : {std::pair{100, 2}, std::pair{-33, -1}}) {
      for (H264IdctFn fn : {level.idct4, level.idct4dc, level.idct8, level.idct8dc}) {
        std::memset(c, 0, sizeof c);
        c[0] = static_cast<int16_t>(dc);
        fn(c);
        const int n = (fn == level.idct4 || fn == level.idct4dc) ? 16 : 64;
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(c[i], want) << level.name << " dc " << dc << " at " << i;
      }
    }
    // Row 0, column 1 (index 4) of 64 gives 1, 1, 0, -1 along every row; row 1, column 0
    // (index 1) gives constant rows 1, 1, 0, -1.
    std::memset(c, 0, sizeof c);
    c[4] = 64;
    level.idct4(c);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(std::vector<int>(c + 4 * i, c + 4 * i + 4), (std::vector<int>{1, 1, 0, -1}))
          << level.name;
    std::memset(c, 0, sizeof c);
    c[1] = 64;
    level.idct4(c);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(std::vector<int>(c + 4 * i, c + 4 * i + 4),
                std::vector<int>(4, std::vector<int>{1, 1, 0, -1}[i]))
          << level.name;
  }
}

TEST(SimdTransform, AddsClipAndClearAtEveryLevel) {
  for (H264AddFn add : {h264_add4x4_c, h264_add4x4_mmxext, h264_add4x4_sse2}) {
    alignas(16) uint8_t dst[64 * 4];
    alignas(16) int16_t res[16];
    std::memset(dst, 250, sizeof dst);
    dst[64 + 1] = 3;
    for (int16_t& r : res) r = 10;
    res[5] = -10;
    add(dst, res);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[64 + 1], 0);
    EXPECT_EQ(dst[4], 250);  // outside the block
    for (int16_t r : res) EXPECT_EQ(r, 0);
  }
}

}  // namespace
