// The deblocking members of the SIMD levels against the plain per-edge functions: the driver's
// thresholds and control bytes at every indexA and indexB with bS 1 to 4, and lines built on the
// boundaries of every threshold (|p0 - q0| at α - 1 and α, the side differences at β - 1 and β,
// the strong filter's step at (α >> 2) + 2), α and β near 255 and control bytes -1, 0 and 25.
// The edge filters and transposes of the SIMD levels are checked on their own as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "H264Exercisers.h"
#include "h264dsp/H264Deblock.h"

namespace {

using h264check::DeblockParams;
using h264check::DeblockSig;
using h264check::EdgeShape;
using h264check::TransposeSig;
using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Rng;

struct EdgeSlot {
  const char* name;
  EdgeShape shape;
  H264DeblockFn byLevel[3];
};

const EdgeSlot kEdgeSlots[] = {
    {"luma v normal",
     {false, 0, false},
     {h264_deblock_luma_v_normal_c, h264_deblock_luma_v_normal_mmxext,
      h264_deblock_luma_v_normal_sse2}},
    {"luma v strong",
     {false, 0, true},
     {h264_deblock_luma_v_strong_c, h264_deblock_luma_v_strong_mmxext,
      h264_deblock_luma_v_strong_sse2}},
    {"luma h normal",
     {false, 1, false},
     {h264_deblock_luma_h_normal_c, h264_deblock_luma_h_normal_mmxext,
      h264_deblock_luma_h_normal_sse2}},
    {"luma h strong",
     {false, 1, true},
     {h264_deblock_luma_h_strong_c, h264_deblock_luma_h_strong_mmxext,
      h264_deblock_luma_h_strong_sse2}},
    {"luma v8 normal",
     {false, 2, false},
     {h264_deblock_luma_v8_normal_c, h264_deblock_luma_v8_normal_mmxext,
      h264_deblock_luma_v8_normal_sse2}},
    {"luma v8 strong",
     {false, 2, true},
     {h264_deblock_luma_v8_strong_c, h264_deblock_luma_v8_strong_mmxext,
      h264_deblock_luma_v8_strong_sse2}},
    {"chroma v normal",
     {true, 0, false},
     {h264_deblock_chroma_v_normal_c, h264_deblock_chroma_v_normal_mmxext,
      h264_deblock_chroma_v_normal_sse2}},
    {"chroma v strong",
     {true, 0, true},
     {h264_deblock_chroma_v_strong_c, h264_deblock_chroma_v_strong_mmxext,
      h264_deblock_chroma_v_strong_sse2}},
    {"chroma h normal",
     {true, 1, false},
     {h264_deblock_chroma_h_normal_c, h264_deblock_chroma_h_normal_mmxext,
      h264_deblock_chroma_h_normal_sse2}},
    {"chroma h strong",
     {true, 1, true},
     {h264_deblock_chroma_h_strong_c, h264_deblock_chroma_h_strong_mmxext,
      h264_deblock_chroma_h_strong_sse2}},
    {"chroma v4 normal",
     {true, 2, false},
     {h264_deblock_chroma_v4_normal_c, h264_deblock_chroma_v4_normal_mmxext,
      h264_deblock_chroma_v4_normal_sse2}},
    {"chroma v4 strong",
     {true, 2, true},
     {h264_deblock_chroma_v4_strong_c, h264_deblock_chroma_v4_strong_mmxext,
      h264_deblock_chroma_v4_strong_sse2}},
};

std::vector<std::function<DeblockSig>> membersOf(const EdgeSlot& slot) {
  return {slot.byLevel[0], slot.byLevel[1], slot.byLevel[2]};
}

// The driver's control bytes for bS per segment at indexA (all -1 when α′ or β′ is 0).
DeblockParams simdDriverParams(const EdgeShape& shape, const std::array<int, 4>& bS, int indexA,
                               int indexB) {
  DeblockParams p{};
  p.alpha = h264_deblock_alpha[indexA];
  p.beta = h264_deblock_beta[indexB];
  const int perSegment = shape.controlBytes() / 4;
  for (int segment = 0; segment < 4; ++segment) {
    int byte = bS[segment] == 0   ? -1
               : bS[segment] == 4 ? 0
                                  : h264_deblock_tc0[indexA][bS[segment] - 1];
    if (p.alpha == 0 || p.beta == 0) byte = -1;
    for (int k = 0; k < perSegment; ++k)
      p.tc0[segment * perSegment + k] = static_cast<int8_t>(byte);
  }
  return p;
}

// The members of one slot at every indexA, each with four indexB, and bS per segment as the
// driver gives them.
kernelcheck::Outcome checkByIndex(const char* name, const EdgeShape& shape,
                                  const std::vector<std::function<DeblockSig>>& members) {
  kernelcheck::Outcome all;
  int combo = 0;
  for (int indexA = 0; indexA <= 51; ++indexA) {
    for (int k = 0; k < 4; ++k) {
      // Every indexB comes with four values of indexA, every indexA with four of indexB.
      const int indexB = (indexA + 13 * k + (k > 1 ? 5 : 0)) % 52;
      ++combo;
      std::array<int, 4> bS;
      for (int s = 0; s < 4; ++s)
        bS[s] = shape.strong ? ((s > 0 && (combo + s) % 5 == 0) ? 0 : 4)
                             : 1 + (combo + s) % 3 - ((combo + s) % 7 == 0 ? 1 : 0);
      const DeblockParams params = simdDriverParams(shape, bS, indexA, indexB);
      all.add(kernelcheck::checkFamily<DeblockSig>(
          std::string(name) + " indexA " + std::to_string(indexA) + " indexB " +
              std::to_string(indexB),
          members, [&](int) { return h264check::deblock(shape, &params, 2); },
          static_cast<uint64_t>(combo)));
    }
  }
  return all;
}

TEST(SimdDeblock, EveryIndexAAndIndexBWithEveryStrengthEqualsThePlainFunctions) {
  kernelcheck::Outcome all;
  for (const EdgeSlot& slot : kEdgeSlots)
    all.add(checkByIndex(slot.name, slot.shape, membersOf(slot)));
  std::cout << "[ kernelcheck ] SIMD deblocking by index: " << all.summary() << '\n';
  EXPECT_TRUE(all.passed) << all.report;
}

// Lines whose differences sit on the thresholds: each line picks |p0 - q0| from α - 1, α and
// (α >> 2) + 1 .. + 2, |p1 - p0|, |q1 - q0|, |p2 - p0| and |q2 - q0| from β - 1 and β, with
// either sign; α and β from 1, 2, 254, 255 or random; control bytes -1, 0, 25 or random.
Exerciser<DeblockSig> boundaryLines(EdgeShape shape, int trials) {
  return {
      trials, [=](Arena& arena) -> Exerciser<DeblockSig>::Call {
        Rng& rng = arena.rng();
        const int alpha = rng.oneIn(3) ? rng.uniform(1, 255) : rng.pick({1, 2, 254, 255});
        const int beta = rng.oneIn(3) ? rng.uniform(1, 255) : rng.pick({1, 2, 254, 255});
        const int reach = shape.reach(), lines = shape.lines();
        Area* picture;
        int stride;
        if (shape.kind != 1) {
          stride = 2 * (reach + 16) + rng.uniform(0, 32);
          picture =
              &arena.plane("picture", lines, stride, {0, 0, reach + 16}, {16, rng.uniform(0, 15)});
          picture->fill(kernelcheck::Fill::Random, rng);
          picture->setRole(0, -reach, lines, 2 * reach, kernelcheck::Role::Compared);
        } else {
          stride = 16 * rng.uniform(3, 6);
          picture = &arena.plane("picture", reach, stride, {reach, 0, 16}, {16, 0});
          picture->fill(kernelcheck::Fill::Random, rng);
          picture->setRole(-reach, 0, 2 * reach, lines, kernelcheck::Role::Compared);
        }
        auto sign = [&] { return rng.oneIn(2) ? 1 : -1; };
        for (int line = 0; line < lines; ++line) {
          const int step =
              sign() * rng.pick({alpha - 1, alpha, (alpha >> 2) + 1, (alpha >> 2) + 2});
          const int q0 =
              std::clamp(rng.uniform(0, 255), std::max(0, step), std::min(255, 255 + step));
          const int p0 = q0 - step;
          int v[8];  // p3 p2 p1 p0 q0 q1 q2 q3
          v[3] = p0;
          v[4] = q0;
          v[2] = p0 + sign() * rng.pick({beta - 1, beta});
          v[5] = q0 + sign() * rng.pick({beta - 1, beta});
          v[1] = p0 + sign() * rng.pick({beta - 1, beta});
          v[6] = q0 + sign() * rng.pick({beta - 1, beta});
          v[0] = rng.uniform(0, 255);
          v[7] = rng.uniform(0, 255);
          for (int k = -reach; k < reach; ++k) {
            const uint8_t value = static_cast<uint8_t>(std::clamp(v[4 + k], 0, 255));
            *(shape.kind == 1 ? picture->at(k, line) : picture->at(line, k)) = value;
          }
        }
        Area& control = arena.buffer("tc0", 16, {16, 0});
        int8_t* tc0 = control.as<int8_t>();
        for (int i = 0; i < 16; ++i)
          tc0[i] = static_cast<int8_t>(rng.oneIn(4) ? rng.uniform(0, 25) : rng.pick({-1, 0, 25}));
        arena.note("alpha", alpha);
        arena.note("beta", beta);
        arena.note("stride", stride);
        uint8_t* pix = picture->origin();
        return [=](const auto& k) { k(pix, stride, alpha, beta, tc0); };
      }};
}

TEST(SimdDeblock, LinesOnTheThresholdBoundariesEqualThePlainFunctions) {
  kernelcheck::Outcome all;
  for (const EdgeSlot& slot : kEdgeSlots)
    all.add(kernelcheck::checkFamily<DeblockSig>(
        slot.name, membersOf(slot), [&](int) { return boundaryLines(slot.shape, 400); }));
  std::cout << "[ kernelcheck ] SIMD deblocking on the boundaries: " << all.summary() << '\n';
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 24);
}

// The AVX2 members of the 16-line luma edges against the plain functions, by index and on the
// threshold boundaries.
TEST(SimdDeblock, TheAvx2LumaEdgesEqualThePlainFunctions) {
  ASSERT_EQ(h264check::levelsHere(), kH264KernelLevels) << "the AVX2 members cannot run here";
  struct Avx2Slot {
    const char* name;
    EdgeShape shape;
    H264DeblockFn plain, avx2;
  };
  const Avx2Slot slots[] = {{"luma v normal avx2",
                             {false, 0, false},
                             h264_deblock_luma_v_normal_c,
                             h264_deblock_luma_v_normal_avx2},
                            {"luma v strong avx2",
                             {false, 0, true},
                             h264_deblock_luma_v_strong_c,
                             h264_deblock_luma_v_strong_avx2},
                            {"luma h normal avx2",
                             {false, 1, false},
                             h264_deblock_luma_h_normal_c,
                             h264_deblock_luma_h_normal_avx2},
                            {"luma h strong avx2",
                             {false, 1, true},
                             h264_deblock_luma_h_strong_c,
                             h264_deblock_luma_h_strong_avx2}};
  kernelcheck::Outcome all;
  for (const Avx2Slot& slot : slots) {
    const std::vector<std::function<DeblockSig>> members = {slot.plain, slot.avx2};
    all.add(checkByIndex(slot.name, slot.shape, members));
    all.add(kernelcheck::checkFamily<DeblockSig>(
        slot.name, members, [&](int) { return boundaryLines(slot.shape, 400); }));
  }
  std::cout << "[ kernelcheck ] AVX2 luma deblocking: " << all.summary() << '\n';
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 4 * (52 * 4 + 1));
}

TEST(SimdDeblock, TransposesEqualThePlainOnes) {
  kernelcheck::Outcome all;
  all.add(kernelcheck::checkFamily<TransposeSig>(
      "transpose 4x4", {h264_transpose_4x4_c, h264_transpose_4x4_mmx, h264_transpose_4x4_sse2},
      [](int) { return h264check::transpose(4, 4, 32); }));
  all.add(kernelcheck::checkFamily<TransposeSig>(
      "transpose 4x8", {h264_transpose_4x8_c, h264_transpose_4x8_mmx, h264_transpose_4x8_sse2},
      [](int) { return h264check::transpose(4, 8, 32); }));
  all.add(kernelcheck::checkFamily<TransposeSig>(
      "transpose 8x8", {h264_transpose_8x8_c, h264_transpose_8x8_mmx, h264_transpose_8x8_sse2},
      [](int) { return h264check::transpose(8, 8, 32); }));
  EXPECT_TRUE(all.passed) << all.report;
  EXPECT_EQ(all.comparisons, 6);
}

// α = 255: a line with |p0 - q0| = 254 is filtered and one with 255 is not, at every level.
TEST(SimdDeblock, AlphaOf255PassesAStepOf254Only) {
  for (const EdgeSlot& slot : kEdgeSlots) {
    if (slot.shape.kind != 1 || slot.shape.chroma) continue;
    for (int level = 0; level < 3; ++level) {
      for (int step : {254, 255}) {
        alignas(16) uint8_t rows[8 * 16];
        for (int r = 0; r < 8; ++r) std::fill(rows + 16 * r, rows + 16 * r + 16, r < 4 ? 0 : step);
        alignas(16) int8_t tc0[16] = {};
        slot.byLevel[level](rows + 4 * 16, 16, 255, 255, tc0);
        const bool changed = rows[3 * 16] != 0 || rows[4 * 16] != step;
        EXPECT_EQ(changed, step == 254) << slot.name << " level " << level;
      }
    }
  }
}

}  // namespace
