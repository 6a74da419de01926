// Local logic of the macroblock layer against the standard's formulas: the quantiser update
// with its wrap, Table 8-15, the DC transforms, neighbour derivation, I_PCM bounds and the
// intra availability masks.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "H264MbFlags.h"
#include "H264SliceDecoder.h"

namespace {

// A slice decoder over a picture of `w` x `h` macroblocks whose records carry `sliceOf`.
struct DecoderFixture {
  std::unique_ptr<H264SliceContext> context{new H264SliceContext()};
  H264Pps pps{};
  H264Sps sps{};
  H264PictureRecord picture{};
  std::vector<H264MbInfo> info;
  H264SliceDecoder* d = nullptr;

  DecoderFixture(int w, int h) : info(std::size_t(w * h)) {
    context->pps = &pps;
    context->sps = &sps;
    context->picture = &picture;
    context->widthMbs = w;
    context->picSizeInMbs = w * h;
    picture.mbInfo = info.data();
    for (H264MbInfo& m : info) m.sliceNum = -1;
    d = h264_slice_decoder_create(context.get());
    d->chromaFormat = 1;
  }
  ~DecoderFixture() { h264_slice_decoder_destroy(d); }
};

TEST(MbRecordTest, QpDeltaWrapsWithTheBitDepthOffset) {
  DecoderFixture f(1, 1);
  struct Case {
    int offset, qp, delta, expected;
  };
  const Case kCases[] = {{0, 51, 1, 0},
                         {0, 0, -1, 51},
                         {0, 26, 25, 51},
                         {0, 26, -26, 0},
                         {12, 51, 1, -12},
                         {12, -12, -1, 51},
                         {12, 0, -5, -5},
                         {0, 10, 52, 10},
                         {0, 30, INT32_MAX, (30 + INT32_MAX % 52) % 52},
                         {0, 30, INT32_MIN + 1, ((30 + (INT32_MIN + 1) % 52) % 52 + 52) % 52}};
  for (const Case& c : kCases) {
    f.d->qpBdOffsetY = c.offset;
    f.d->qpBdOffsetC = c.offset;
    f.d->qpY = c.qp;
    h264_apply_qp_delta(f.d, c.delta);
    EXPECT_EQ(f.d->qpY, c.expected) << c.qp << " + " << c.delta << " offset " << c.offset;
    EXPECT_EQ(f.d->qpYDiv6, (c.expected + c.offset) / 6);
    EXPECT_EQ(f.d->qpYMod6, (c.expected + c.offset) % 6);
  }
}

TEST(MbRecordTest, ChromaQpFollowsTable815AndItsOffsets) {
  EXPECT_EQ(h264_chroma_qp(29), 29);
  EXPECT_EQ(h264_chroma_qp(30), 29);
  EXPECT_EQ(h264_chroma_qp(51), 39);
  EXPECT_EQ(h264_chroma_qp(-6), -6);  // high bit depths: negative qPI maps to itself
  DecoderFixture f(1, 1);
  f.pps.chroma_qp_index_offset = 4;
  f.pps.second_chroma_qp_index_offset = -2;
  f.d->qpY = 47;
  h264_apply_qp_delta(f.d, 0);
  EXPECT_EQ(f.d->qpC[0], 39);  // qPI 51
  EXPECT_EQ(f.d->qpC[1], 38);  // qPI 45
  // 4:2:2: the DC pair is that of QP'C + 3 (QP'C 27: AC 4 / 3, DC 5 / 0).
  f.d->chromaFormat = 2;
  f.pps.chroma_qp_index_offset = 0;
  f.d->qpY = 27;
  h264_apply_qp_delta(f.d, 0);
  EXPECT_EQ(f.d->qpCDiv6[0], 4);
  EXPECT_EQ(f.d->qpCMod6[0], 3);
  EXPECT_EQ(f.d->qpCDcDiv6[0], 5);
  EXPECT_EQ(f.d->qpCDcMod6[0], 0);
}

// Luma 4x4 block index of the block at column x, row y (clause 6.4.3).
int blockIndex(int x, int y) { return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2); }

TEST(MbRecordTest, LumaDcTransformEqualsTheFormulaOf8510) {
  std::mt19937 rng(8510);
  const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  for (int trial = 0; trial < 200; ++trial) {
    int32_t c[16];
    for (int32_t& v : c) v = int32_t(rng() % 2001) - 1000;
    int qpPer = int(rng() % 9);
    int32_t scale = 10 + int32_t(rng() % 400);
    int16_t coeffs[256] = {};
    h264_luma_dc_dequant_idct(c, coeffs, qpPer, scale);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        int64_t f = 0;
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l) f += int64_t(H[i][k]) * c[4 * k + l] * H[l][j];
        int64_t dcY = qpPer >= 6 ? (f * scale) << (qpPer - 6)
                                 : (f * scale + (int64_t(1) << (5 - qpPer))) >> (6 - qpPer);
        EXPECT_EQ(coeffs[16 * blockIndex(j, i)], int16_t(dcY)) << "trial " << trial;
      }
    }
  }
}

TEST(MbRecordTest, ChromaDcTransformEqualsTheFormulaOf8511) {
  std::mt19937 rng(8511);
  for (int trial = 0; trial < 200; ++trial) {
    int32_t c[4];
    for (int32_t& v : c) v = int32_t(rng() % 2001) - 1000;
    int qpPer = int(rng() % 9);
    int32_t scale = 10 + int32_t(rng() % 400);
    int16_t coeffs[64] = {};
    h264_chroma_dc_dequant_idct(c, coeffs, qpPer, scale);
    // f = [1 1; 1 -1] c [1 1; 1 -1]; dcC = ((f * scale) << qP/6) >> 5.
    int64_t f[4] = {int64_t(c[0]) + c[1] + c[2] + c[3], int64_t(c[0]) - c[1] + c[2] - c[3],
                    int64_t(c[0]) + c[1] - c[2] - c[3], int64_t(c[0]) - c[1] - c[2] + c[3]};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(coeffs[16 * k], int16_t(((f[k] * scale) << qpPer) >> 5)) << "trial " << trial;
  }
}

TEST(MbRecordTest, NeighboursAreTheMacroblocksOfTheSameSlice) {
  // 4 x 3 macroblocks; slice 0 holds addresses 0..5, slice 1 the rest.
  DecoderFixture f(4, 3);
  for (int a = 0; a < 12; ++a) f.info[std::size_t(a)].sliceNum = int16_t(a < 6 ? 0 : 1);
  struct Case {
    int addr, slice;
    int a, b, c, d;  // -1: not available
  };
  const Case kCases[] = {
      {0, 0, -1, -1, -1, -1}, {1, 0, 0, -1, -1, -1}, {4, 0, -1, 0, 1, -1},
      {5, 0, 4, 1, 2, 0},     {7, 0, -1, 3, -1, 2},  // 7 is slice 1's: as slice 0 only 3 and 2 count
      {7, 1, 6, -1, -1, -1},  {10, 1, 9, 6, 7, -1},  {11, 1, 10, 7, -1, 6},
      {8, 1, -1, -1, -1, -1}, {9, 1, 8, -1, 6, -1}};
  for (const Case& c : kCases) {
    f.d->sliceNum = c.slice;
    f.d->mbAddr = c.addr;
    f.d->mbX = c.addr % 4;
    f.d->mbY = c.addr / 4;
    h264_mb_record_init(f.d);
    auto index = [&](const H264MbInfo* m) { return m ? int(m - f.info.data()) : -1; };
    EXPECT_EQ(index(f.d->mbA), c.a) << "A of " << c.addr;
    EXPECT_EQ(index(f.d->mbB), c.b) << "B of " << c.addr;
    EXPECT_EQ(index(f.d->mbC), c.c) << "C of " << c.addr;
    EXPECT_EQ(index(f.d->mbD), c.d) << "D of " << c.addr;
    EXPECT_EQ(f.d->mb.mbAddr, c.addr);
    EXPECT_EQ(f.d->mb.sliceNum, -1);
  }
}

TEST(MbRecordTest, PcmSamplesAreReadOnlyWhenTheSliceDataHoldsThem) {
  DecoderFixture f(1, 1);
  std::vector<uint8_t> data(1 + 384);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  for (int chroma : {1, 0}) {
    int need = chroma ? 384 : 256;
    f.d->chromaFormat = chroma;
    // Three bits into the first byte: the samples start at byte 1.
    h264_bitreader_init(&f.context->reader, data.data(), 1 + need);
    f.context->reader.skip(3);
    ASSERT_TRUE(h264_read_pcm_samples(f.d));
    EXPECT_EQ(f.d->pcm[0], 1);
    EXPECT_EQ(f.d->pcm[need - 1], uint8_t(need));
    EXPECT_EQ(f.context->reader.position(), int64_t(8 * (1 + need)));
    // One byte short: refused, the reader stays.
    h264_bitreader_init(&f.context->reader, data.data(), need);
    f.context->reader.skip(3);
    EXPECT_FALSE(h264_read_pcm_samples(f.d));
    EXPECT_EQ(f.context->reader.position(), 3);
  }
}

// The masks against the geometry of clause 6.4.11.4: a neighbour of a 4x4 block is available
// when it lies in an earlier block of the macroblock or in an available neighbour macroblock.
TEST(MbRecordTest, IntraMasksFollowTheBlockGeometry) {
  for (int bits = 0; bits < 16; ++bits) {
    bool a = bits & 1, b = bits & 2, c = bits & 4, d = bits & 8;
    H264IntraMasks m = h264_intra_masks(a, b, c, d);
    for (int n = 0; n < 16; ++n) {
      int x = 0, y = 0;
      for (int yy = 0; yy < 4; ++yy)
        for (int xx = 0; xx < 4; ++xx)
          if (blockIndex(xx, yy) == n) x = xx, y = yy;
      auto inside = [&](int xx, int yy) {
        return xx >= 0 && xx < 4 && yy >= 0 && yy < 4 && blockIndex(xx, yy) < n;
      };
      bool left = x > 0 ? inside(x - 1, y) : a;
      bool top = y > 0 ? inside(x, y - 1) : b;
      bool topRight = y > 0 ? (x < 3 && inside(x + 1, y - 1)) : (x < 3 ? b : c);
      bool topLeft = x > 0 && y > 0 ? inside(x - 1, y - 1) : x == 0 && y == 0 ? d : x == 0 ? a : b;
      EXPECT_EQ((m.left >> n) & 1, uint32_t(left)) << "block " << n << " case " << bits;
      EXPECT_EQ((m.top >> n) & 1, uint32_t(top)) << "block " << n << " case " << bits;
      EXPECT_EQ((m.topRight >> n) & 1, uint32_t(topRight)) << "block " << n << " case " << bits;
      EXPECT_EQ((m.topLeft >> n) & 1, uint32_t(topLeft)) << "block " << n << " case " << bits;
    }
  }
}

// Table 6-4 for a pair in the middle of a 3 x 2-pair MBAFF frame (pairs 0..5; the current
// pair is pair 4, macroblocks 8 and 9), with frame and field neighbour pairs.
TEST(MbRecordTest, MbaffNeighboursFollowTable64) {
  DecoderFixture f(3, 4);
  f.context->mbaffFrameFlag = 1;
  f.d->mbaff = 1;
  f.d->mbX = 1;
  for (H264MbInfo& m : f.info) m.sliceNum = 0;
  f.d->sliceNum = 0;
  auto setPairField = [&](int pair, bool field) {
    for (int k = 0; k < 2; ++k) {
      if (field) {
        f.info[std::size_t(2 * pair + k)].flags |= kMbField;
      } else {
        f.info[std::size_t(2 * pair + k)].flags &= ~uint32_t(kMbField);
      }
    }
  };
  struct Case {
    bool currField, bottom, neighbourField;
    int xN, yN;
    int addr, row;
  };
  // Neighbour pairs: A = pair 3 (6, 7), B = pair 1 (2, 3), D = pair 0 (0, 1).
  const Case kCases[] = {
      // Frame macroblock, top: A frame row yN; A field: parity by yN, row yN >> 1; B, D: the
      // bottom macroblock of the pair above, row 15.
      {false, false, false, -1, 5, 6, 5},
      {false, false, true, -1, 5, 7, 2},
      {false, false, true, -1, 4, 6, 2},
      {false, false, false, 0, -1, 3, 15},
      {false, false, true, 0, -1, 3, 15},
      {false, false, false, -1, -1, 1, 15},
      // Frame macroblock, bottom: B is the top macroblock of its own pair; A field: rows
      // (yN + 16) >> 1; C is never available.
      {false, true, false, 0, -1, 8, 15},
      {false, true, true, -1, 0, 6, 8},
      {false, true, true, -1, 3, 7, 9},
      {false, true, false, -1, 2, 7, 2},
      {false, true, false, 16, -1, -1, 0},
      // Field macroblock, top: a frame pair above gives its bottom macroblock's row 14 (2 yN);
      // A frame: rows 2 yN in the top (yN < 8) or bottom macroblock.
      {true, false, false, 0, -1, 3, 14},
      {true, false, true, 0, -1, 2, 15},
      {true, false, false, -1, 9, 7, 2},
      {true, false, false, -1, 3, 6, 6},
      {true, false, true, -1, 3, 6, 3},
      // Field macroblock, bottom: rows 2 yN + 1 of a frame pair on the left; the pair above's
      // bottom macroblock.
      {true, true, false, -1, 3, 6, 7},
      {true, true, false, -1, 12, 7, 9},
      {true, true, true, -1, 12, 7, 12},
      {true, true, false, 0, -1, 3, 15},
      {true, true, false, -1, -1, 1, 15},
  };
  for (const Case& c : kCases) {
    setPairField(0, c.neighbourField);
    setPairField(1, c.neighbourField);
    setPairField(3, c.neighbourField);
    f.d->pairField = c.currField;
    f.d->bottom = c.bottom;
    f.d->mbAddr = 8 + c.bottom;
    f.d->mbY = 2 + c.bottom;
    if (c.bottom) f.info[8].flags = c.currField ? kMbField : 0;
    H264MbaffNeighbour n = h264_mbaff_neighbour(f.d, c.xN, c.yN, false);
    EXPECT_EQ(n.addr, c.addr) << "field " << c.currField << " bottom " << c.bottom << " (" << c.xN
                              << ", " << c.yN << ") neighbour field " << c.neighbourField;
    if (c.addr >= 0) EXPECT_EQ(n.row, c.row) << "(" << c.xN << ", " << c.yN << ")";
  }
}

}  // namespace
