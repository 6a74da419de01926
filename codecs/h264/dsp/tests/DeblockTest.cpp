// Deblocking edge filters against clauses 8.7.2.3 and 8.7.2.4 for bS 1 to 4 at every QP with
// filter offsets, the threshold tables, and the block transposes.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "H264Exercisers.h"
#include "H264Reference.h"
#include "h264dsp/H264Deblock.h"

namespace {

using h264check::DeblockParams;
using h264check::DeblockSig;
using h264check::EdgeShape;
using h264check::TransposeSig;

struct EdgeKernel {
  const char* name;
  H264DeblockFn fn;
  EdgeShape shape;
};

const EdgeKernel kEdgeKernels[] = {
    {"deblock_luma_v_normal", h264_deblock_luma_v_normal_c, {false, 0, false}},
    {"deblock_luma_v_strong", h264_deblock_luma_v_strong_c, {false, 0, true}},
    {"deblock_luma_h_normal", h264_deblock_luma_h_normal_c, {false, 1, false}},
    {"deblock_luma_h_strong", h264_deblock_luma_h_strong_c, {false, 1, true}},
    {"deblock_luma_v8_normal", h264_deblock_luma_v8_normal_c, {false, 2, false}},
    {"deblock_luma_v8_strong", h264_deblock_luma_v8_strong_c, {false, 2, true}},
    {"deblock_chroma_v_normal", h264_deblock_chroma_v_normal_c, {true, 0, false}},
    {"deblock_chroma_v_strong", h264_deblock_chroma_v_strong_c, {true, 0, true}},
    {"deblock_chroma_h_normal", h264_deblock_chroma_h_normal_c, {true, 1, false}},
    {"deblock_chroma_h_strong", h264_deblock_chroma_h_strong_c, {true, 1, true}},
    {"deblock_chroma_v4_normal", h264_deblock_chroma_v4_normal_c, {true, 2, false}},
    {"deblock_chroma_v4_strong", h264_deblock_chroma_v4_strong_c, {true, 2, true}},
};

// The standard's filter over every line of the edge, with bS per 4-sample segment and the
// thresholds of Tables 8-16 and 8-17 at indexA and indexB; the control bytes are not read.
std::function<DeblockSig> edgeReference(EdgeShape shape, std::array<int, 4> bS, int indexA,
                                        int indexB) {
  return [=](uint8_t* pix, int32_t stride, int32_t, int32_t, const int8_t*) {
    const int alpha = h264_deblock_alpha[indexA], beta = h264_deblock_beta[indexB];
    const int lines = shape.lines(), reach = shape.reach();
    for (int i = 0; i < lines; ++i) {
      const int strength = bS[i * 4 / lines];
      const int tc0 = strength >= 1 && strength <= 3 ? h264_deblock_tc0[indexA][strength - 1] : 0;
      auto sample = [&](int k) -> uint8_t& {  // k < 0: p(-k - 1), k >= 0: q(k)
        return shape.kind == 1 ? pix[k * stride + i] : pix[i * stride + k];
      };
      h264ref::EdgeLine line{};
      for (int k = 0; k < reach; ++k) line.p[k] = sample(-k - 1), line.q[k] = sample(k);
      const h264ref::EdgeLine out =
          h264ref::filterLine(line, strength, alpha, beta, tc0, shape.chroma);
      for (int k = 0; k < reach; ++k) {
        sample(-k - 1) = static_cast<uint8_t>(out.p[k]);
        sample(k) = static_cast<uint8_t>(out.q[k]);
      }
    }
  };
}

// The control bytes the deblocking driver builds from the per-QP records: -1 for bS 0, tC0 for
// bS 1 to 3, 0 for bS 4, all -1 when α′ or β′ is 0; each segment's byte repeated over its lines.
DeblockParams driverParams(const EdgeShape& shape, const std::array<int, 4>& bS, int indexA,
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

TEST(Deblock, EveryQpOffsetAndStrengthMatchesTheStandard) {
  for (const EdgeKernel& kernel : kEdgeKernels) {
    int combo = 0;
    for (int qp = 0; qp <= 51; ++qp)
      for (int offsetA = -12; offsetA <= 12; offsetA += 2)
        for (int offsetB = -12; offsetB <= 12; offsetB += 2) {
          ++combo;
          const int indexA = std::clamp(qp + offsetA, 0, 51),
                    indexB = std::clamp(qp + offsetB, 0, 51);
          std::array<int, 4> bS;
          for (int k = 0; k < 4; ++k)
            bS[k] =
                kernel.shape.strong ? ((k > 0 && (combo + k) % 5 == 0) ? 0 : 4) : (combo + k) % 4;
          const DeblockParams params = driverParams(kernel.shape, bS, indexA, indexB);
          const auto outcome = kernelcheck::check<DeblockSig>(
              {std::string(kernel.name) + " qp " + std::to_string(qp) + " offsets " +
                   std::to_string(offsetA) + "/" + std::to_string(offsetB),
               0},
              edgeReference(kernel.shape, bS, indexA, indexB), kernel.fn,
              h264check::deblock(kernel.shape, &params, 1), static_cast<uint64_t>(combo));
          ASSERT_TRUE(outcome.passed) << outcome.report;
        }
  }
}

// ---- edge cases ----

// One horizontal luma edge, 16 columns, p3 .. q3 per column given as a profile.
struct LumaEdge {
  alignas(16) uint8_t rows[8 * 16];
  uint8_t* q0 = rows + 4 * 16;
  explicit LumaEdge(std::array<int, 8> profile) {  // p3 p2 p1 p0 q0 q1 q2 q3
    for (int r = 0; r < 8; ++r) std::memset(rows + 16 * r, profile[r], 16);
  }
  int at(int row) const { return rows[16 * (row + 4)]; }  // row -4 .. 3 of column 0
};

TEST(DeblockEdges, NegativeControlBytesLeaveTheirLinesEvenWhenTheyPass) {
  alignas(16) int8_t tc0[16];
  std::memset(tc0, -1, 16);
  LumaEdge e({60, 60, 60, 60, 66, 66, 66, 66});
  h264_deblock_luma_h_normal_c(e.q0, 16, 40, 10, tc0);
  h264_deblock_luma_h_strong_c(e.q0, 16, 40, 10, tc0);
  for (int r = -4; r < 4; ++r) EXPECT_EQ(e.at(r), r < 0 ? 60 : 66);
}

TEST(DeblockEdges, NormalLumaWithZeroTc0KeepsP1AndQ1) {
  alignas(16) int8_t tc0[16] = {};
  LumaEdge e({50, 50, 52, 56, 66, 70, 72, 72});
  h264_deblock_luma_h_normal_c(e.q0, 16, 40, 10, tc0);
  EXPECT_EQ(e.at(-2), 52);
  EXPECT_EQ(e.at(1), 70);
  // ap and aq are both below β: p0 and q0 move by at most 2.
  EXPECT_EQ(e.at(-1), 58);
  EXPECT_EQ(e.at(0), 64);
}

TEST(DeblockEdges, StrongLumaAcrossALargeStepTakesTheThreeTapFormOnly) {
  alignas(16) int8_t tc0[16] = {};
  // |p0 - q0| = 12 = (α >> 2) + 2 for α = 40: p0 and q0 only, 3-tap.
  LumaEdge e({60, 60, 60, 60, 72, 72, 72, 72});
  h264_deblock_luma_h_strong_c(e.q0, 16, 40, 10, tc0);
  EXPECT_EQ(e.at(-3), 60);
  EXPECT_EQ(e.at(-2), 60);
  EXPECT_EQ(e.at(-1), (2 * 60 + 60 + 72 + 2) >> 2);
  EXPECT_EQ(e.at(0), (2 * 72 + 72 + 60 + 2) >> 2);
  EXPECT_EQ(e.at(1), 72);
  EXPECT_EQ(e.at(2), 72);
}

TEST(DeblockEdges, ChromaReadsEverySecondControlByte) {
  alignas(16) int8_t even[16], odd[16];
  for (int i = 0; i < 16; ++i)
    even[i] = static_cast<int8_t>(i % 2 ? -1 : 5), odd[i] = static_cast<int8_t>(i % 2 ? 5 : -1);
  alignas(16) uint8_t plane[4 * 16];
  auto reset = [&] {
    for (int r = 0; r < 4; ++r) std::memset(plane + 16 * r, r < 2 ? 100 : 110, 16);
  };
  uint8_t* q0 = plane + 2 * 16;
  reset();
  h264_deblock_chroma_h_normal_c(q0, 16, 40, 20, even);
  for (int x = 0; x < 8; ++x) EXPECT_NE(q0[x], 110) << "column " << x;
  EXPECT_EQ(q0[8], 110);  // beyond the 8 chroma columns
  reset();
  h264_deblock_chroma_h_normal_c(q0, 16, 40, 20, odd);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(q0[x], 110) << "column " << x;
  // With tC0 = 5 the step of 10 is taken by 4 on each side; with tC0 = 0 by 1 (tC = tC0 + 1).
  reset();
  h264_deblock_chroma_h_normal_c(q0, 16, 40, 20, even);
  EXPECT_EQ(q0[-16], 104);
  EXPECT_EQ(q0[0], 106);
  alignas(16) int8_t zero[16] = {};
  reset();
  h264_deblock_chroma_h_normal_c(q0, 16, 40, 20, zero);
  EXPECT_EQ(q0[-16], 101);
  EXPECT_EQ(q0[0], 109);
  EXPECT_EQ(q0[-32], 100);  // p1 and q1 never change
  EXPECT_EQ(q0[16], 110);
}

TEST(DeblockThresholds, FollowTables816And817) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(h264_deblock_alpha[i], 0);
    EXPECT_EQ(h264_deblock_beta[i], 0);
  }
  for (int i = 0; i <= 16; ++i)
    EXPECT_EQ(h264_deblock_tc0[i], (std::array<int32_t, 4>{0, 0, 0, 0}));
  for (int i = 1; i < 52; ++i) {
    EXPECT_LE(h264_deblock_alpha[i - 1], h264_deblock_alpha[i]);
    EXPECT_LE(h264_deblock_beta[i - 1], h264_deblock_beta[i]);
    for (int b = 0; b < 3; ++b) EXPECT_LE(h264_deblock_tc0[i - 1][b], h264_deblock_tc0[i][b]);
    EXPECT_LE(h264_deblock_tc0[i][0], h264_deblock_tc0[i][1]);
    EXPECT_LE(h264_deblock_tc0[i][1], h264_deblock_tc0[i][2]);
    EXPECT_EQ(h264_deblock_tc0[i][3], 0);
  }
  EXPECT_EQ(h264_deblock_alpha[16], 4);
  EXPECT_EQ(h264_deblock_alpha[40], 80);
  EXPECT_EQ(h264_deblock_alpha[51], 255);
  EXPECT_EQ(h264_deblock_beta[16], 2);
  EXPECT_EQ(h264_deblock_beta[51], 18);
  EXPECT_EQ(h264_deblock_tc0[17], (std::array<int32_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(h264_deblock_tc0[51], (std::array<int32_t, 4>{13, 17, 25, 0}));
}

// ---- transposes ----

TEST(Transpose, EveryShapeSwapsRowsAndColumns) {
  struct Case {
    const char* name;
    void (*fn)(uint8_t*, const uint8_t*, int32_t, int32_t);
    int rows, cols;
  };
  const Case cases[] = {{"transpose_4x4", h264_transpose_4x4_c, 4, 4},
                        {"transpose_4x8", h264_transpose_4x8_c, 4, 8},
                        {"transpose_8x8", h264_transpose_8x8_c, 8, 8}};
  for (const Case& c : cases) {
    std::function<TransposeSig> ref = [=](uint8_t* dst, const uint8_t* src, int32_t ds,
                                          int32_t ss) {
      for (int i = 0; i < c.cols; ++i)
        for (int j = 0; j < c.rows; ++j) dst[i * ds + j] = src[j * ss + i];
    };
    const auto outcome = kernelcheck::check<TransposeSig>({c.name, 0}, ref, c.fn,
                                                          h264check::transpose(c.rows, c.cols, 16));
    EXPECT_TRUE(outcome.passed) << outcome.report;
  }
}

TEST(Transpose, TwiceGivesTheBlockBack) {
  uint8_t a[8 * 8], b[8 * 8], c[8 * 8];
  for (int i = 0; i < 64; ++i) a[i] = static_cast<uint8_t>(i * 37);
  h264_transpose_8x8_c(b, a, 8, 8);
  h264_transpose_8x8_c(c, b, 8, 8);
  EXPECT_EQ(std::memcmp(a, c, 64), 0);
  h264_transpose_4x4_c(b, a, 8, 8);
  h264_transpose_4x4_c(c, b, 8, 8);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(std::memcmp(a + 8 * r, c + 8 * r, 4), 0);
}

}  // namespace
