// Motion vector prediction (clause 8.4.1.3), P_Skip (8.4.1.1), the temporal direct vectors
// (8.4.1.2.3), edge emulation against clamped reads, and the boundary strengths of the loop
// filter (8.7.2.1), each on hand-made grids and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "H264CabacSyntax.h"
#include "H264DeblockMb.h"
#include "H264MbFlags.h"
#include "H264Memory.h"
#include "H264Motion.h"

namespace {

// One macroblock's picture for the motion store: a record and both lists' motion records, the
// reference identities of list l's index i given by `id(l, i)` (255 for no picture), and a
// slice decoder at macroblock 0.
struct OneMacroblockStore {
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  std::unique_ptr<H264PictureRecord> picture = std::make_unique<H264PictureRecord>();
  std::vector<H264MbInfo> info = std::vector<H264MbInfo>(1);
  std::vector<H264MotionRecord> motion[2] = {std::vector<H264MotionRecord>(1),
                                             std::vector<H264MotionRecord>(1)};
  H264SliceDecoder* d = h264_slice_decoder_create(nullptr);
  template <typename Id>
  explicit OneMacroblockStore(Id id) {
    context->picture = picture.get();
    picture->mbInfo = info.data();
    for (int l = 0; l < 2; ++l) {
      picture->motion[l] = reinterpret_cast<uint8_t*>(motion[l].data());
      context->refIds[l][0] = 255;
      for (int i = 0; i < kH264RefListEntries; ++i) context->refIds[l][i + 1] = id(l, i);
    }
    d->context = context.get();
    d->mbAddr = 0;
  }
  ~OneMacroblockStore() { h264_slice_decoder_destroy(d); }
  OneMacroblockStore(const OneMacroblockStore&) = delete;
  OneMacroblockStore& operator=(const OneMacroblockStore&) = delete;
};

struct GridFixture {
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  H264SliceDecoder* d = h264_slice_decoder_create(nullptr);
  GridFixture() {
    d->context = context.get();
    context->sliceType = 0;  // P
    // Every neighbour cell unavailable, the macroblock's own cells without motion.
    for (int l = 0; l < 2; ++l) {
      std::memset(d->refGrid[l], kH264RefUnavailable, sizeof d->refGrid[l]);
      std::memset(d->mvGrid[l], 0, sizeof d->mvGrid[l]);
      h264_fill_ref(d, l, 0, 0, 4, 4, -1);
    }
  }
  ~GridFixture() { h264_slice_decoder_destroy(d); }
  // Neighbour cells: A column 0 of rows 1..4, B row 0 columns 1..4, C cell 5, D cell 0.
  void setA(int8_t ref, int16_t x, int16_t y) { setCells({16, 32, 48, 64}, ref, x, y); }
  void setB(int8_t ref, int16_t x, int16_t y) { setCells({1, 2, 3, 4}, ref, x, y); }
  void setC(int8_t ref, int16_t x, int16_t y) { setCells({5}, ref, x, y); }
  void setD(int8_t ref, int16_t x, int16_t y) { setCells({0}, ref, x, y); }
  void setCells(std::initializer_list<int> cells, int8_t ref, int16_t x, int16_t y) {
    for (int c : cells) {
      d->refGrid[0][c] = ref;
      d->mvGrid[0][c][0] = x;
      d->mvGrid[0][c][1] = y;
    }
  }
  std::pair<int, int> predict(int w, int block, int ref) {
    int16_t mvp[2] = {99, 99};
    h264_mv_predict(d, 0, w, block, ref, mvp);
    return {mvp[0], mvp[1]};
  }
};

using MV = std::pair<int, int>;

TEST(MvPredictTest, NoNeighboursGivesZero) {
  GridFixture f;
  EXPECT_EQ(f.predict(4, 0, 0), MV(0, 0));
}

TEST(MvPredictTest, OnlyAWithAnotherReferenceGivesA) {
  GridFixture f;
  f.setA(1, 7, -3);
  EXPECT_EQ(f.predict(4, 0, 0), MV(7, -3));
}

TEST(MvPredictTest, OneMatchingReferenceWins) {
  GridFixture f;
  f.setA(0, 1, 1);
  f.setB(2, 40, 40);
  f.setC(1, -40, -40);
  EXPECT_EQ(f.predict(4, 0, 2), MV(40, 40));  // only B has reference 2
  EXPECT_EQ(f.predict(4, 0, 1), MV(-40, -40));
}

TEST(MvPredictTest, MedianOfThree) {
  GridFixture f;
  f.setA(0, 1, 9);
  f.setB(0, 5, -2);
  f.setC(0, 3, 4);
  EXPECT_EQ(f.predict(4, 0, 0), MV(3, 4));
}

TEST(MvPredictTest, UnavailableCTakesD) {
  GridFixture f;
  f.setA(0, 1, 9);
  f.setB(0, 5, -2);
  f.setD(0, 3, 4);
  EXPECT_EQ(f.predict(4, 0, 0), MV(3, 4));
}

// A neighbour without motion in the list (-1) is available with a zero vector: it enters the
// median.
TEST(MvPredictTest, NeighbourWithoutMotionEntersTheMedian) {
  GridFixture f;
  f.setA(0, 8, 8);
  f.setB(0, 6, 6);
  f.setC(-1, 0, 0);
  EXPECT_EQ(f.predict(4, 0, 0), MV(6, 6));
}

// The lower right 8x8 block has no decoded above-right block: D (block 3's cell) stands in.
TEST(MvPredictTest, LowerRight8x8UsesD) {
  GridFixture f;
  h264_fill_ref(f.d, 0, 0, 0, 4, 4, 0);
  h264_fill_mv(f.d, 0, 0, 0, 2, 2, 10, 10);  // block 0..3
  h264_fill_mv(f.d, 0, 2, 0, 2, 2, 20, 20);  // blocks 4..7
  h264_fill_mv(f.d, 0, 0, 2, 2, 2, 30, 30);  // blocks 8..11
  h264_fill_mv(f.d, 0, 1, 1, 1, 1, 1, 2);    // block 3 (D of block 12)
  // A = block 9's right neighbour (30), B = block 6 (20), D = block 3 (1, 2).
  EXPECT_EQ(f.predict(2, 12, 0), MV(20, 20));
  f.d->mvGrid[0][17 + 16 * 2 + 1][0] = 1;  // A (block 11's cell) to (1, 30)
  EXPECT_EQ(f.predict(2, 12, 0), MV(1, 20));
}

TEST(MvPredictTest, DirectionalRulesOf16x8And8x16) {
  GridFixture f;
  f.setA(1, -5, 5);
  f.setB(0, 12, 0);
  f.setC(2, 33, 33);
  int16_t mvp[2];
  h264_mv_predict_part(f.d, 0, 1, 0, 0, mvp);  // upper 16x8 from B
  EXPECT_EQ(MV(mvp[0], mvp[1]), MV(12, 0));
  h264_mv_predict_part(f.d, 0, 1, 1, 1, mvp);  // lower 16x8 from A
  EXPECT_EQ(MV(mvp[0], mvp[1]), MV(-5, 5));
  h264_mv_predict_part(f.d, 0, 2, 0, 1, mvp);  // left 8x16 from A
  EXPECT_EQ(MV(mvp[0], mvp[1]), MV(-5, 5));
  h264_mv_predict_part(f.d, 0, 2, 1, 2, mvp);  // right 8x16 from C
  EXPECT_EQ(MV(mvp[0], mvp[1]), MV(33, 33));
  // A directional neighbour with another reference falls back to the median.
  h264_mv_predict_part(f.d, 0, 1, 0, 1, mvp);
  EXPECT_EQ(MV(mvp[0], mvp[1]), MV(-5, 5));  // only A has reference 1
}

// The neighbour cells of a frame macroblock: an unavailable neighbour gives kH264RefUnavailable,
// an intra one and a list without records -1, both with zero vectors; an inter neighbour its
// blocks next to the macroblock (B's bottom row, A's right column, C's and D's corners).
TEST(MotionLoadTest, NeighbourCellsTellMissingFromIntraFromInter) {
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  std::unique_ptr<H264PictureRecord> picture = std::make_unique<H264PictureRecord>();
  std::vector<H264MbInfo> info(6);
  std::vector<H264MotionRecord> motion(6);
  context->picture = picture.get();
  picture->mbInfo = info.data();
  picture->motion[0] = reinterpret_cast<uint8_t*>(motion.data());  // no list 1 records
  for (int a = 0; a < 6; ++a) {
    info[std::size_t(a)].mbAddr = int16_t(a);
    info[std::size_t(a)].flags = kMbPart16x16 | kMbP0L0;
    H264MotionRecord& r = motion[std::size_t(a)];
    for (int b = 0; b < 16; ++b) {
      r.mv[b][0] = int16_t(100 * a + b);
      r.mv[b][1] = int16_t(-(100 * a + b));
    }
    for (int q = 0; q < 4; ++q) r.ref[q] = int8_t(a + q);
  }
  H264SliceDecoder* d = h264_slice_decoder_create(nullptr);
  d->context = context.get();
  // The macroblock at (1, 1) of a 3 x 2 picture: D 0, B 1, C 2, A 3.
  struct Case {
    const char* name;
    bool available[4];  // A, B, C, D
    bool intraB;
  };
  const Case kCases[] = {
      {"all inter", {true, true, true, true}, false},
      {"none available", {false, false, false, false}, false},
      {"B intra, C and D missing", {true, true, false, false}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    info[1].flags = c.intraB ? kMbI16x16 : kMbPart16x16 | kMbP0L0;
    d->mbA = c.available[0] ? &info[3] : nullptr;
    d->mbB = c.available[1] ? &info[1] : nullptr;
    d->mbC = c.available[2] ? &info[2] : nullptr;
    d->mbD = c.available[3] ? &info[0] : nullptr;
    h264_load_motion(d, 2);
    struct Expect {
      int cell;
      const H264MbInfo* m;
      int raster;
    };
    const Expect kCells[] = {{1, d->mbB, 12},  {4, d->mbB, 15}, {16, d->mbA, 3},
                             {64, d->mbA, 15}, {5, d->mbC, 12}, {0, d->mbD, 15}};
    for (const Expect& e : kCells) {
      int8_t ref = d->refGrid[0][e.cell];
      const int16_t* mv = d->mvGrid[0][e.cell];
      if (!e.m) {
        EXPECT_EQ(ref, kH264RefUnavailable) << "cell " << e.cell;
      } else if (e.m->flags & kMbIntraMask) {
        EXPECT_EQ(ref, -1) << "cell " << e.cell;
      } else {
        const H264MotionRecord& r = motion[std::size_t(e.m->mbAddr)];
        EXPECT_EQ(ref, r.ref[2 * (e.raster >> 3) + ((e.raster & 3) >> 1)]) << "cell " << e.cell;
        EXPECT_EQ(mv[0], r.mv[e.raster][0]) << "cell " << e.cell;
        EXPECT_EQ(mv[1], r.mv[e.raster][1]) << "cell " << e.cell;
        continue;
      }
      EXPECT_EQ(mv[0], 0) << "cell " << e.cell;
      EXPECT_EQ(mv[1], 0) << "cell " << e.cell;
    }
    // List 1 has no records: an available neighbour gives -1 there.
    for (const Expect& e : kCells)
      EXPECT_EQ(d->refGrid[1][e.cell], e.m ? -1 : kH264RefUnavailable) << "list 1 cell " << e.cell;
  }
  h264_slice_decoder_destroy(d);
}

// In the largest pictures taken (36864 macroblocks, 256 x 144) the neighbours of the last rows
// lie beyond address 32767, where the 16-bit mbAddr of their records wraps: their cells come
// from their own motion records all the same.
TEST(MotionLoadTest, NeighboursBeyondAddress32767LoadTheirOwnRecords) {
  constexpr int kWidth = 256, kHeight = 144;
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  std::unique_ptr<H264PictureRecord> picture = std::make_unique<H264PictureRecord>();
  std::vector<H264MbInfo> info(kWidth * kHeight);
  std::vector<H264MotionRecord> motion(kWidth * kHeight);
  context->picture = picture.get();
  picture->mbInfo = info.data();
  picture->motion[0] = reinterpret_cast<uint8_t*>(motion.data());
  int32_t current = (kHeight - 1) * kWidth + 1;
  for (int32_t a : {current - 1, current - kWidth}) {
    info[std::size_t(a)].mbAddr = int16_t(a);  // as the macroblock's record keeps it
    info[std::size_t(a)].flags = kMbPart16x16 | kMbP0L0;
    H264MotionRecord& r = motion[std::size_t(a)];
    for (int b = 0; b < 16; ++b) {
      r.mv[b][0] = int16_t(a & 0x7FFF);
      r.mv[b][1] = int16_t(b);
    }
    std::memset(r.ref, 3, sizeof r.ref);
  }
  ASSERT_LT(info[std::size_t(current - 1)].mbAddr, 0);  // the wrap the test is about
  H264SliceDecoder* d = h264_slice_decoder_create(nullptr);
  d->context = context.get();
  d->mbA = &info[std::size_t(current - 1)];
  d->mbB = &info[std::size_t(current - kWidth)];
  h264_load_motion(d, 1);
  EXPECT_EQ(d->refGrid[0][16], 3);
  EXPECT_EQ(d->mvGrid[0][16][0], int16_t((current - 1) & 0x7FFF));
  EXPECT_EQ(d->mvGrid[0][16][1], 3);  // A's block 3: its right column, top row
  EXPECT_EQ(d->refGrid[0][1], 3);
  EXPECT_EQ(d->mvGrid[0][1][0], int16_t((current - kWidth) & 0x7FFF));
  EXPECT_EQ(d->mvGrid[0][1][1], 12);  // B's block 12: its bottom row, left column
  h264_slice_decoder_destroy(d);
}

// A picture whose frame store once held a B picture has list 1 records; a P slice's
// macroblocks never load list 1 cells, which keep what an earlier B slice left there. The
// records of list 1 take no motion outside B slices, and the B slice's own motion in one.
TEST(MotionStoreTest, List1TakesNoMotionOutsideBSlices) {
  OneMacroblockStore store([](int l, int i) { return uint8_t(10 * l + i); });
  H264SliceContext* context = store.context.get();
  H264SliceDecoder* d = store.d;
  std::vector<H264MotionRecord>* motion = store.motion;
  for (int sliceType : {0, 5, 1, 6}) {  // P, P (all slices), B, B
    SCOPED_TRACE(testing::Message() << "slice_type " << sliceType);
    context->sliceType = sliceType;
    bool b = sliceType % 5 == 1;
    d->mb = {};
    d->mb.flags = kMbPart16x16 | kMbP0L0 | (b ? kMbP0L1 : 0u);
    for (int l = 0; l < 2; ++l) {
      h264_fill_ref(d, l, 0, 0, 4, 4, int8_t(l + 1));
      h264_fill_mv(d, l, 0, 0, 4, 4, int16_t(7 + l), -3);
      std::memset(&motion[l][0], 0x5A, sizeof motion[l][0]);
    }
    h264_store_motion(d, 2);
    for (int l = 0; l < 2; ++l) {
      const H264MotionRecord& r = motion[l][0];
      bool moves = l == 0 || b;
      for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(r.ref[q], moves ? l + 1 : -1) << "list " << l << " quad " << q;
        EXPECT_EQ(r.refId[q], moves ? 10 * l + l + 1 : 255) << "list " << l << " quad " << q;
      }
      for (int k = 0; k < 16; ++k)
        EXPECT_EQ(MV(r.mv[k][0], r.mv[k][1]), moves ? MV(7 + l, -3) : MV(0, 0))
            << "list " << l << " block " << k;
    }
  }
}

// A picture whose first slices are P and a later one B: the P macroblocks decoded before the B
// slice wrote no list-1 records, and the frame store's records hold an earlier B picture's
// motion. When the B slice first gives the picture list-1 records they all read no motion (of
// the field's half only, for a field); a picture whose first slice is B, and a later B slice,
// leave the records as they are; list 0 is never touched.
TEST(MotionStoreTest, ListOneRecordsAttachedAfterOtherSlicesSayNoMotion) {
  constexpr int32_t kMbs = 6;
  std::unique_ptr<FrameStore> fs = std::make_unique<FrameStore>();
  fs->frameMbs = kMbs;
  for (H264PictureRecord& view : fs->pictures) view.frameStore = fs.get();
  std::unique_ptr<H264SliceRecord> slice = std::make_unique<H264SliceRecord>();
  slice->header.slice_type = kH264SliceB;
  auto records = [&](int l) { return reinterpret_cast<H264MotionRecord*>(fs->motion[l]); };
  auto start = [&](H264PictureRecord* picture, int32_t slicesBefore) {
    for (int l = 0; l < 2; ++l) {
      if (fs->motion[l]) std::memset(fs->motion[l], 0x5A, kMbs * sizeof(H264MotionRecord));
      for (H264PictureRecord& view : fs->pictures) view.motion[l] = nullptr;
    }
    picture->sliceCount = slicesBefore;
    ASSERT_TRUE(h264_alloc_motion_stores(nullptr, picture, slice.get()));
  };
  auto unused = [](const H264MotionRecord& r) {
    for (int q = 0; q < 4; ++q)
      if (r.ref[q] != -1 || r.refId[q] != 255) return false;
    for (int k = 0; k < 16; ++k)
      if (r.mv[k][0] != 0 || r.mv[k][1] != 0) return false;
    return true;
  };
  auto stale = [](const H264MotionRecord& r) { return r.ref[0] == 0x5A && r.mv[15][1] == 0x5A5A; };
  H264PictureRecord* frame = &fs->pictures[kStructFrame];
  start(frame, 0);  // allocates the stores
  start(frame, 0);
  for (int32_t a = 0; a < kMbs; ++a) EXPECT_TRUE(stale(records(1)[a])) << "B first, mb " << a;
  start(frame, 1);
  EXPECT_EQ(frame->motion[1], fs->motion[1]);
  for (int32_t a = 0; a < kMbs; ++a) {
    EXPECT_TRUE(unused(records(1)[a])) << "P then B, mb " << a;
    EXPECT_TRUE(stale(records(0)[a])) << "P then B, list 0 mb " << a;
  }
  records(1)[2].ref[0] = 3;  // the first B slice's motion
  frame->sliceCount = 2;
  ASSERT_TRUE(h264_alloc_motion_stores(nullptr, frame, slice.get()));
  EXPECT_EQ(records(1)[2].ref[0], 3) << "a second B slice";
  start(&fs->pictures[kStructBottom], 1);
  for (int32_t a = 0; a < kMbs; ++a)
    EXPECT_TRUE(a < kMbs / 2 ? stale(records(1)[a]) : unused(records(1)[a])) << "field, mb " << a;
  for (int l = 0; l < 2; ++l) h264_aligned_free(fs->motion[l]);
}

// The motion store tells the loop filter whether each list moves as one block: its finding
// equals h264_deblock_motion_uniform on the records it wrote, over random grids in P and B
// slices (indices that name one picture by two numbers, single vectors and blocks that differ,
// lists unused or used in part, intra macroblocks), and a store that leaves list 1's record
// untouched says nothing.
TEST(MotionStoreTest, MotionShapeEqualsTheRecordsUniformity) {
  // Indices 2k and 2k + 1 name one picture.
  OneMacroblockStore store([](int, int i) { return uint8_t(i / 2); });
  H264SliceContext* context = store.context.get();
  H264SliceDecoder* d = store.d;
  std::vector<H264MotionRecord>* motion = store.motion;
  std::vector<H264MbInfo>& info = store.info;
  std::mt19937 random(19);
  int seen[3] = {};
  for (int round = 0; round < 4000; ++round) {
    context->sliceType = round % 2 ? 1 : 0;
    d->mb = {};
    d->mb.flags = round % 37 == 0 ? kMbI16x16 : kMbPart8x8;
    for (int l = 0; l < 2; ++l) {
      int kind = int(random() % 4);  // 0 unused, 1 one index, 2 indices of one picture, 3 any
      for (int q = 0; q < 4; ++q) {
        int8_t ref = kind == 0 ? -1 : kind == 1 ? 2 : kind == 2 ? int8_t(2 + random() % 2)
                                                        : int8_t(int(random() % 4) - 1);
        h264_fill_ref(d, l, 2 * (q & 1), 2 * (q >> 1), 2, 2, ref);
      }
      int16_t x = int16_t(random() % 5), y = int16_t(random() % 3);
      h264_fill_mv(d, l, 0, 0, 4, 4, x, y);
      if (random() % 3 == 0) d->mvGrid[l][17 + 16 * (random() % 4) + random() % 4][random() % 2] += 1;
    }
    h264_store_motion(d, 2);
    H264DeblockSide side{&info[0], {&motion[0][0], &motion[1][0]}};
    uint8_t expected = h264_deblock_motion_uniform(side) ? kMotionUniform : kMotionSplit;
    ASSERT_EQ(d->mb.motionShape, expected) << "round " << round;
    ++seen[expected];
    d->mb = {};
    d->mb.flags = kMbPart16x16;
    h264_store_motion(d, 1);
    EXPECT_EQ(d->mb.motionShape, kMotionUnknown);
  }
  EXPECT_GT(seen[kMotionUniform], 500);
  EXPECT_GT(seen[kMotionSplit], 500);
}

TEST(SkipMotionTest, PSkipCases) {
  struct Case {
    bool aAvailable, bAvailable;
    int8_t refA;
    int16_t mvA;
    int8_t refB;
    int16_t mvB;
    MV expected;
  } cases[] = {
      {false, true, 0, 5, 0, 7, {0, 0}},  // first column: A missing
      {true, false, 0, 5, 0, 7, {0, 0}},  // first row of a slice: B missing
      {true, true, 0, 0, 0, 9, {0, 0}},   // A refers to index 0 and stands still
      {true, true, 1, 4, 0, 0, {0, 0}},   // B refers to index 0 and stands still
      {true, true, 0, 4, 0, 9, {4, 4}},   // median of A, B and C (D)
      {true, true, 1, 4, 2, 9, {4, 4}},   // n = 0: median of (4, 9, 0)
  };
  for (const Case& k : cases) {
    GridFixture f;
    if (k.aAvailable) f.setA(k.refA, k.mvA, k.mvA);
    if (k.bAvailable) f.setB(k.refB, k.mvB, k.mvB);
    if (k.aAvailable && k.bAvailable) f.setD(-1, 0, 0);
    h264_skip_motion(f.d);
    EXPECT_EQ(f.d->mb.flags & kMbSkip, kMbSkip);
    EXPECT_EQ(f.d->refGrid[0][17], 0);
    for (int b = 0; b < 16; ++b) {
      int cell = h264_mv_cell(b);
      EXPECT_EQ(MV(f.d->mvGrid[0][cell][0], f.d->mvGrid[0][cell][1]), k.expected);
    }
  }
}

// Spatial direct (clause 8.4.1.2.2) with direct_8x8_inference_flag over a co-located frame
// macroblock, on random neighbours and co-located motion, against the clause's rules written
// out here: refIdxLX = MinPositive(A, MinPositive(B, C)) with D for a missing C, both below 0
// giving index 0 and zero vectors to both lists; the median predictor (one neighbour of the
// same reference taken alone, A alone when B and C are missing); a vector of zero in a list of
// index 0 where colZeroFlag holds for the 8x8 block's corner 4x4 block of the co-located one
// (list 0's motion, else list 1's; index 0, both components within -1..1, a short-term
// RefPicList1[0]). Direct 8x8 blocks of B_8x8 leave the other blocks' cells alone; a
// co-located macroblock never decoded leaves every cell.
// A B slice's macroblock 0 over a co-located frame macroblock with records in both lists,
// direct_8x8_inference_flag set.
struct DirectFixture {
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  std::unique_ptr<H264SliceRecord> slice = std::make_unique<H264SliceRecord>();
  std::unique_ptr<H264PictureRecord> col = std::make_unique<H264PictureRecord>();
  std::unique_ptr<H264Sps> sps = std::make_unique<H264Sps>();
  H264MbInfo colInfo[1] = {};
  H264MotionRecord colMotion[2][1] = {};
  H264SliceDecoder* d = h264_slice_decoder_create(nullptr);
  explicit DirectFixture(bool spatial) {
    col->mbInfo = colInfo;
    col->motion[0] = reinterpret_cast<uint8_t*>(colMotion[0]);
    col->motion[1] = reinterpret_cast<uint8_t*>(colMotion[1]);
    sps->direct_8x8_inference_flag = 1;
    slice->header.direct_spatial_mv_pred_flag = spatial ? 1 : 0;
    slice->refList[1][0] = col.get();
    context->slice = slice.get();
    context->sps = sps.get();
    context->sliceType = 1;  // B
    context->colocatedCode = 0;
    d->context = context.get();
  }
  ~DirectFixture() { h264_slice_decoder_destroy(d); }
  // The macroblock's own cells hold values the direct motion overwrites or leaves.
  void markGrids() {
    for (int l = 0; l < 2; ++l) {
      std::memset(d->refGrid[l], 77, sizeof d->refGrid[l]);
      for (int cell = 0; cell < kH264MvGridCells; ++cell)
        d->mvGrid[l][cell][0] = d->mvGrid[l][cell][1] = 555;
    }
  }
  void startMb(int subMask) {
    d->mb = {};
    d->mb.flags = subMask == 15 ? kMbSkip | kMbDirect : kMbPart8x8;
    d->mbAddr = 0;
    d->mbY = 0;
  }
};

TEST(DirectMotionTest, SpatialDirectFollowsTheClause) {
  DirectFixture f(true);
  H264SliceContext* context = f.context.get();
  H264MbInfo* colInfo = f.colInfo;
  auto& colMotion = f.colMotion;
  H264SliceDecoder* d = f.d;
  std::mt19937 rng(70);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  // Small vectors and indices, so that equal references, medians and colZeroFlag all occur.
  auto vector = [&pick] { return int16_t(pick(7) - 3); };
  const int8_t kNeighbourRefs[] = {kH264RefUnavailable, -1, 0, 0, 1, 2};
  const int kCells[4] = {16, 1, 5, 0};  // A, B, C, D
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    context->colocatedShortTerm = pick(4) != 0;
    colInfo[0].sliceNum = int16_t(trial % 50 == 49 ? -1 : 0);
    colInfo[0].flags = pick(6) == 0 ? uint32_t(kMbI16x16) : uint32_t(kMbPart8x8);
    for (int l = 0; l < 2; ++l) {
      H264MotionRecord& r = colMotion[l][0];
      for (int q = 0; q < 4; ++q) r.ref[q] = int8_t(pick(3) - 1);
      for (int b = 0; b < 16; ++b) r.mv[b][0] = vector(), r.mv[b][1] = vector();
    }
    f.markGrids();
    for (int l = 0; l < 2; ++l) {
      for (int n : kCells) {
        int8_t ref = kNeighbourRefs[pick(6)];
        int16_t x = ref >= 0 ? vector() : 0, y = ref >= 0 ? vector() : 0;
        // A fills its column, B its row, as the motion load does.
        for (int k = 0; k < (n == 16 || n == 1 ? 4 : 1); ++k) {
          int cell = n == 16 ? 16 * (k + 1) : n + k;
          d->refGrid[l][cell] = ref;
          d->mvGrid[l][cell][0] = x;
          d->mvGrid[l][cell][1] = y;
        }
      }
    }
    const int subMask = pick(2) ? 15 : 1 + pick(15);
    f.startMb(subMask);

    // The model.
    auto minPositive = [](int x, int y) {
      return x >= 0 && y >= 0 ? std::min(x, y) : std::max(x, y);
    };
    int ref[2];
    MV mvp[2] = {{0, 0}, {0, 0}};
    for (int l = 0; l < 2; ++l) {
      const int8_t* refs = d->refGrid[l];
      int c = refs[5] != kH264RefUnavailable ? 5 : 0;
      ref[l] = minPositive(refs[16], minPositive(refs[1], refs[c]));
      if (ref[l] < 0) ref[l] = -1;
    }
    const bool directZero = ref[0] < 0 && ref[1] < 0;
    if (directZero) ref[0] = ref[1] = 0;
    for (int l = 0; l < 2 && !directZero; ++l) {
      if (ref[l] < 0) continue;
      const int8_t* refs = d->refGrid[l];
      int c = refs[5] != kH264RefUnavailable ? 5 : 0;
      const int n3[3] = {16, 1, c};
      int same = 0, which = 0;
      for (int i = 0; i < 3; ++i)
        if (refs[n3[i]] == ref[l]) ++same, which = n3[i];
      auto mvOf = [&](int cell) { return MV(d->mvGrid[l][cell][0], d->mvGrid[l][cell][1]); };
      if (same == 1) {
        mvp[l] = mvOf(which);
      } else if (same == 0 && refs[1] == kH264RefUnavailable && refs[c] == kH264RefUnavailable) {
        mvp[l] = mvOf(16);
      } else {
        auto med = [](int a, int b, int e) {
          return std::max(std::min(a, b), std::min(std::max(a, b), e));
        };
        MV a = mvOf(16), b = mvOf(1), e = mvOf(c);
        mvp[l] = MV(med(a.first, b.first, e.first), med(a.second, b.second, e.second));
      }
    }
    bool colZero[4] = {};
    const int kCorner[4] = {0, 3, 12, 15};
    for (int q = 0; q < 4; ++q) {
      if (!context->colocatedShortTerm || (colInfo[0].flags & kMbIntraMask)) continue;
      const H264MotionRecord& r0 = colMotion[0][0];
      const H264MotionRecord& r1 = colMotion[1][0];
      const H264MotionRecord& r = r0.ref[q] >= 0 ? r0 : r1;
      const int16_t* mv = r.mv[kCorner[q]];
      colZero[q] = r.ref[q] == 0 && std::abs(mv[0]) <= 1 && std::abs(mv[1]) <= 1;
    }
    int8_t refBefore[2][kH264MvGridCells];
    int16_t mvBefore[2][kH264MvGridCells][2];
    std::memcpy(refBefore, d->refGrid, sizeof refBefore);
    std::memcpy(mvBefore, d->mvGrid, sizeof mvBefore);

    const bool set = h264_direct_motion(d, subMask);

    const bool decoded = colInfo[0].sliceNum >= 0;
    EXPECT_EQ(set, decoded);
    for (int l = 0; l < 2; ++l) {
      for (int b = 0; b < 16; ++b) {
        int x = b & 3, y = b >> 2, q = 2 * (y >> 1) + (x >> 1);
        int cell = 17 + 16 * y + x;
        SCOPED_TRACE(testing::Message() << "list " << l << " block " << b);
        if (!decoded || !(subMask & (1 << q))) {
          EXPECT_EQ(d->refGrid[l][cell], refBefore[l][cell]);
          EXPECT_EQ(MV(d->mvGrid[l][cell][0], d->mvGrid[l][cell][1]),
                    MV(mvBefore[l][cell][0], mvBefore[l][cell][1]));
          continue;
        }
        bool zero = directZero || ref[l] < 0 || (ref[l] == 0 && colZero[q]);
        EXPECT_EQ(d->refGrid[l][cell], ref[l]);
        EXPECT_EQ(MV(d->mvGrid[l][cell][0], d->mvGrid[l][cell][1]), zero ? MV(0, 0) : mvp[l]);
      }
    }
    if (!decoded) continue;
    EXPECT_TRUE(d->mb.flags & kMbPart8x8);
    for (int q = 0; q < 4; ++q) {
      if (!(subMask & (1 << q))) continue;
      uint32_t t = d->mb.subMbType[q];
      EXPECT_TRUE(t & kMbDirect);
      EXPECT_EQ((t & kMbP0L0) != 0, ref[0] >= 0);
      EXPECT_EQ((t & kMbP0L1) != 0, ref[1] >= 0);
    }
  }
}

// Temporal direct (clause 8.4.1.2.3) with direct_8x8_inference_flag over a co-located frame
// macroblock, on random co-located motion, reference maps and scale factors, against the
// clause written out here: each 8x8 block takes the corner 4x4 block of the co-located one
// (list 0's motion, else list 1's, else none: an intra block or one without motion gives index
// 0 and a zero vector), refIdxL0 the index that refers to its reference (the slice's map; none
// found: 0), refIdxL1 0, mvL0 = (DistScaleFactor * mvCol + 128) >> 8 and mvL1 = mvL0 - mvCol.
TEST(DirectMotionTest, TemporalDirectFollowsTheClause) {
  DirectFixture f(false);
  H264SliceContext* context = f.context.get();
  H264SliceDecoder* d = f.d;
  std::mt19937 rng(7070);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  const int kCorner[4] = {0, 3, 12, 15};
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    f.colInfo[0].sliceNum = int16_t(trial % 50 == 49 ? -1 : 0);
    f.colInfo[0].flags = pick(6) == 0 ? uint32_t(kMbI16x16) : uint32_t(kMbPart8x8);
    for (int l = 0; l < 2; ++l) {
      H264MotionRecord& r = f.colMotion[l][0];
      for (int q = 0; q < 4; ++q) r.ref[q] = int8_t(pick(4) - 1);
      for (int b = 0; b < 16; ++b)
        r.mv[b][0] = int16_t(pick(4097) - 2048), r.mv[b][1] = int16_t(pick(4097) - 2048);
      for (int i = 0; i < 32; ++i)
        context->colocatedMap[0][l][i] = pick(5) == 0 ? 255 : uint8_t(pick(4));
    }
    for (int i = 0; i < 32; ++i) context->distScaleFactor[0][i] = int16_t(pick(2049) - 1024);
    f.markGrids();
    const int subMask = pick(2) ? 15 : 1 + pick(15);
    f.startMb(subMask);
    int8_t refBefore[2][kH264MvGridCells];
    int16_t mvBefore[2][kH264MvGridCells][2];
    std::memcpy(refBefore, d->refGrid, sizeof refBefore);
    std::memcpy(mvBefore, d->mvGrid, sizeof mvBefore);

    const bool set = h264_direct_motion(d, subMask);

    const bool decoded = f.colInfo[0].sliceNum >= 0;
    EXPECT_EQ(set, decoded);
    for (int b = 0; b < 16; ++b) {
      int x = b & 3, y = b >> 2, q = 2 * (y >> 1) + (x >> 1);
      int cell = 17 + 16 * y + x;
      SCOPED_TRACE(testing::Message() << "block " << b);
      if (!decoded || !(subMask & (1 << q))) {
        for (int l = 0; l < 2; ++l) {
          EXPECT_EQ(d->refGrid[l][cell], refBefore[l][cell]);
          EXPECT_EQ(MV(d->mvGrid[l][cell][0], d->mvGrid[l][cell][1]),
                    MV(mvBefore[l][cell][0], mvBefore[l][cell][1]));
        }
        continue;
      }
      int refL0 = 0;
      MV mvCol(0, 0);
      for (int l = 0; l < 2 && !(f.colInfo[0].flags & kMbIntraMask); ++l) {
        const H264MotionRecord& r = f.colMotion[l][0];
        if (r.ref[q] < 0) continue;
        uint8_t mapped = context->colocatedMap[0][l][r.ref[q]];
        refL0 = mapped == 255 ? 0 : mapped;
        mvCol = MV(r.mv[kCorner[q]][0], r.mv[kCorner[q]][1]);
        break;
      }
      int scale = context->distScaleFactor[0][refL0];
      MV mvL0((scale * mvCol.first + 128) >> 8, (scale * mvCol.second + 128) >> 8);
      MV mvL1(mvL0.first - mvCol.first, mvL0.second - mvCol.second);
      EXPECT_EQ(d->refGrid[0][cell], refL0);
      EXPECT_EQ(d->refGrid[1][cell], 0);
      EXPECT_EQ(MV(d->mvGrid[0][cell][0], d->mvGrid[0][cell][1]), mvL0);
      EXPECT_EQ(MV(d->mvGrid[1][cell][0], d->mvGrid[1][cell][1]), mvL1);
    }
    if (!decoded) continue;
    for (int q = 0; q < 4; ++q)
      if (subMask & (1 << q))
        EXPECT_EQ(d->mb.subMbType[q], kMbDirect | kMbPart16x16 | kMbP0L0 | kMbP0L1);
  }
}

TEST(DirectMotionTest, TemporalVectorsOfTheStandardsExample) {
  const int16_t mvCol[2] = {-3, 5};
  int16_t l0[2], l1[2];
  h264_temporal_direct_mv(128, mvCol, l0, l1);
  EXPECT_EQ(MV(l0[0], l0[1]), MV(-1, 3));
  EXPECT_EQ(MV(l1[0], l1[1]), MV(2, -2));
  // A DistScaleFactor of 256 (long-term or equal distances) copies mvCol; mvL1 is zero.
  h264_temporal_direct_mv(256, mvCol, l0, l1);
  EXPECT_EQ(MV(l0[0], l0[1]), MV(-3, 5));
  EXPECT_EQ(MV(l1[0], l1[1]), MV(0, 0));
}

// Emulation equals reading the plane with both coordinates clamped, also 100 samples out, for
// every block size inter prediction asks for (luma 16, 8 and 4 wide with the six-tap window,
// chroma 8, 4 and 2 wide with the column after) and a wider one; nothing outside the block is
// written.
TEST(EdgeEmulationTest, EqualsClampedReads) {
  const int w = 24, h = 20, stride = 32;
  std::vector<uint8_t> plane(std::size_t(stride) * h);
  std::mt19937 rng(8);
  for (uint8_t& v : plane) v = uint8_t(rng());
  const int positions[][2] = {{-100, 3},  {3, -100}, {-100, -100}, {w + 100, h + 100},
                              {-3, -2},   {20, 17},  {0, 0},       {w - 1, h - 1},
                              {-21, -21}, {w, h},    {5, 7},       {-1, 12},
                              {22, -1},   {-2, 19}};
  const int sizes[][2] = {{21, 21}, {21, 13}, {13, 21}, {13, 9}, {9, 13}, {9, 9},
                          {9, 5},   {5, 9},   {5, 3},   {3, 5},  {3, 3},  {40, 9}};
  int blocks = 0;
  for (const auto& size : sizes) {
    int bw = size[0], bh = size[1];
    for (const auto& p : positions) {
      int x = p[0], y = p[1];
      // Clamped like the inter prediction: the block keeps a column and a row in the plane.
      int cx = std::clamp(x, -bw + 1, w - 1), cy = std::clamp(y, -bh + 1, h - 1);
      uint8_t scratch[24 * 64];
      std::memset(scratch, 0xEE, sizeof scratch);
      h264_emulate_edges(cx, cy, scratch, plane.data() + std::ptrdiff_t(cy) * stride + cx, w, h,
                         stride, bw, bh);
      for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 64; ++c) {
          uint8_t expected = 0xEE;
          if (r < bh && c < bw) {
            int sx = std::clamp(cx + c, 0, w - 1), sy = std::clamp(cy + r, 0, h - 1);
            expected = plane[std::size_t(sy) * stride + sx];
          }
          ASSERT_EQ(scratch[64 * r + c], expected)
              << bw << "x" << bh << " block at (" << x << ", " << y << ") sample " << c << ", "
              << r;
        }
      }
      ++blocks;
    }
  }
  EXPECT_EQ(blocks, 12 * 14);
}

// Boundary strengths of clause 8.7.2.1.
struct StrengthFixture {
  H264MbInfo p{}, q{};
  H264MotionRecord pm[2]{}, qm[2]{};
  StrengthFixture() {
    p.flags = q.flags = kMbPart16x16 | kMbP0L0;
    for (H264MotionRecord* r : {&pm[0], &pm[1], &qm[0], &qm[1]}) {
      std::memset(r->ref, -1, sizeof r->ref);
      std::memset(r->refId, 255, sizeof r->refId);
    }
    for (H264MotionRecord* r : {&pm[0], &qm[0]}) {
      std::memset(r->ref, 0, sizeof r->ref);
      std::memset(r->refId, 7, sizeof r->refId);
    }
  }
  std::vector<int> bs(int dir, int edge, bool field = false) {
    H264DeblockSide qs{&q, {&qm[0], &qm[1]}}, ps{&p, {&pm[0], &pm[1]}};
    uint8_t out[4];
    h264_deblock_edge_strengths(qs, edge == 0 ? ps : qs, dir, edge, field, out);
    return {out[0], out[1], out[2], out[3]};
  }
};

using Bs = std::vector<int>;

TEST(DeblockStrengthTest, IntraGivesFourAtMacroblockEdgesAndThreeInside) {
  StrengthFixture f;
  f.p.flags = kMbINxN;
  EXPECT_EQ(f.bs(0, 0), Bs({4, 4, 4, 4}));
  EXPECT_EQ(f.bs(1, 0), Bs({4, 4, 4, 4}));
  // Field pictures: horizontal macroblock edges take 3.
  EXPECT_EQ(f.bs(1, 0, true), Bs({3, 3, 3, 3}));
  EXPECT_EQ(f.bs(0, 0, true), Bs({4, 4, 4, 4}));
  f.q.flags = kMbI16x16;
  EXPECT_EQ(f.bs(0, 2), Bs({3, 3, 3, 3}));
}

TEST(DeblockStrengthTest, CoefficientsGiveTwo) {
  StrengthFixture f;
  // q's block 2 (decoding order; raster (0, 1)) and p's block 5 (raster (3, 0)) have residual.
  f.q.codedLuma = 1u << (1 + 2);
  f.p.codedLuma = 1u << (1 + 5);
  EXPECT_EQ(f.bs(0, 0), Bs({2, 2, 0, 0}));
}

TEST(DeblockStrengthTest, MotionGivesOne) {
  StrengthFixture f;
  EXPECT_EQ(f.bs(0, 0), Bs({0, 0, 0, 0}));  // same picture, same vectors
  f.pm[0].mv[3][0] = 4;                     // raster (3, 0): four quarter samples apart
  f.pm[0].mv[7][0] = 3;                     // raster (3, 1): three
  f.pm[0].mv[11][1] = 4;                    // vertical: four in frames
  f.pm[0].mv[15][1] = 2;                    // two: enough only in field pictures
  EXPECT_EQ(f.bs(0, 0), Bs({1, 0, 1, 0}));
  EXPECT_EQ(f.bs(0, 0, true), Bs({1, 0, 1, 1}));
  // Another reference picture, however close the vectors.
  StrengthFixture g;
  g.pm[0].refId[1] = 9;
  EXPECT_EQ(g.bs(0, 0), Bs({1, 1, 0, 0}));
  // Another number of vectors.
  StrengthFixture h;
  h.qm[1].ref[2] = 0;
  h.qm[1].refId[2] = 8;
  EXPECT_EQ(h.bs(0, 0), Bs({0, 0, 1, 1}));
}

// Bi-predicted blocks compare the pairing that matches their references, direct or crossed.
TEST(DeblockStrengthTest, BiPredictionPairsTheReferences) {
  StrengthFixture f;
  for (H264MotionRecord* r : {&f.pm[0], &f.pm[1], &f.qm[0], &f.qm[1]}) std::memset(r->ref, 0, 4);
  std::memset(f.pm[0].refId, 1, 4);
  std::memset(f.pm[1].refId, 2, 4);
  std::memset(f.qm[0].refId, 2, 4);  // crossed
  std::memset(f.qm[1].refId, 1, 4);
  f.pm[0].mv[3][0] = 10;  // p list 0 (picture 1) against q list 1 (picture 1)
  f.qm[1].mv[0][0] = 10;
  EXPECT_EQ(f.bs(0, 0), Bs({0, 0, 0, 0}));
  f.qm[1].mv[0][0] = 0;
  EXPECT_EQ(f.bs(0, 0), Bs({1, 0, 0, 0}));
}

// A side moves as one block when each list is unused or holds one reference and one vector.
TEST(DeblockStrengthTest, MotionUniformTellsOneBlockFromSeveral) {
  StrengthFixture f;
  H264DeblockSide q{&f.q, {&f.qm[0], &f.qm[1]}};
  EXPECT_TRUE(h264_deblock_motion_uniform(q));
  H264DeblockSide none{&f.q, {nullptr, nullptr}};
  EXPECT_TRUE(h264_deblock_motion_uniform(none));
  f.qm[0].mv[9][1] = 1;
  EXPECT_FALSE(h264_deblock_motion_uniform(q));
  f.qm[0].mv[9][1] = 0;
  f.qm[0].refId[3] = 8;
  EXPECT_FALSE(h264_deblock_motion_uniform(q));
  f.qm[0].refId[3] = 7;
  f.qm[1].ref[0] = 0;  // list 1 used by one 8x8 block only
  f.qm[1].refId[0] = 7;
  EXPECT_FALSE(h264_deblock_motion_uniform(q));
}

// Random macroblock pairs whose motion follows their partitions (few vectors and references,
// so that equal motion is common; intra and coded blocks now and then): the strengths of a
// macroblock's edges at once equal the strengths edge by edge and segment by segment.
TEST(DeblockStrengthTest, MacroblockStrengthsEqualTheEdgeByEdgeStrengths) {
  std::mt19937 rng(87);
  const int16_t kVectors[][2] = {{0, 0}, {4, 0}, {0, 2}, {1, -1}, {-8, 3}};
  auto fill = [&](H264MotionRecord* rec, int x0, int y0, int w, int h, bool used, uint8_t id,
                  const int16_t* mv) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        rec->mv[4 * y + x][0] = used ? mv[0] : 0;
        rec->mv[4 * y + x][1] = used ? mv[1] : 0;
        int quad = 2 * (y >> 1) + (x >> 1);
        rec->ref[quad] = int8_t(used ? id - 3 : -1);
        rec->refId[quad] = used ? id : 255;
      }
  };
  auto makeMb = [&](H264MbInfo* mb, H264MotionRecord rec[2]) {
    *mb = H264MbInfo{};
    mb->codedLuma = rng() % 3 == 0 ? uint32_t(rng()) & uint32_t(rng()) & 0x1FFFEu : 0;
    if (rng() % 8 == 0) {
      mb->flags = rng() % 2 ? kMbINxN : kMbI16x16;
      return;
    }
    // One motion for several partitions now and then: uniform 8x8 and 16x8 macroblocks.
    bool alike = rng() % 3 == 0;
    uint32_t commonLists = 1 + rng() % 3;
    int commonVector = int(rng() % 5);
    uint8_t commonId = uint8_t(3 + rng() % 2);
    auto part = [&](int x0, int y0, int w, int h) {
      uint32_t lists = alike ? commonLists : 1 + rng() % 3;
      for (int l = 0; l < 2; ++l) {
        int v = alike ? commonVector : int(rng() % 5);
        uint8_t id = alike ? commonId : uint8_t(3 + rng() % 2);
        fill(&rec[l], x0, y0, w, h, (lists >> l) & 1, id, kVectors[v]);
      }
    };
    const uint32_t kShapes[] = {kMbPart16x16, kMbPart16x8, kMbPart8x16, kMbPart8x8};
    uint32_t shape = kShapes[rng() % 4];
    mb->flags = shape;
    if (shape == kMbPart16x16) part(0, 0, 4, 4);
    if (shape == kMbPart16x8) part(0, 0, 4, 2), part(0, 2, 4, 2);
    if (shape == kMbPart8x16) part(0, 0, 2, 4), part(2, 0, 2, 4);
    if (shape == kMbPart8x8) {
      if (rng() % 2) mb->flags |= kMbDirect;
      for (int q = 0; q < 4; ++q) {
        int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
        uint32_t sub = kShapes[alike ? 0 : rng() % 4];
        mb->subMbType[q] = uint16_t(sub);
        if (sub == kMbPart16x16) part(x0, y0, 2, 2);
        if (sub == kMbPart16x8) part(x0, y0, 2, 1), part(x0, y0 + 1, 2, 1);
        if (sub == kMbPart8x16) part(x0, y0, 1, 2), part(x0 + 1, y0, 1, 2);
        if (sub == kMbPart8x8)
          for (int k = 0; k < 4; ++k) part(x0 + (k & 1), y0 + (k >> 1), 1, 1);
      }
    }
  };
  for (int trial = 0; trial < 4000; ++trial) {
    H264MbInfo p, q;
    H264MotionRecord pm[2]{}, qm[2]{};
    makeMb(&p, pm);
    makeMb(&q, qm);
    H264DeblockSide ps{&p, {&pm[0], &pm[1]}}, qs{&q, {&qm[0], &qm[1]}};
    const bool filter[4] = {true, true, true, true};
    for (int dir = 0; dir < 2; ++dir)
      for (bool field : {false, true}) {
        uint8_t all[4][4];
        h264_deblock_mb_strengths(qs, ps, dir, field, filter, all);
        for (int e = 0; e < 4; ++e) {
          uint8_t one[4];
          h264_deblock_edge_strengths(qs, e == 0 ? ps : qs, dir, e, field, one);
          ASSERT_EQ(Bs(all[e], all[e] + 4), Bs(one, one + 4))
              << "trial " << trial << " direction " << dir << " edge " << e;
        }
      }
  }
}

}  // namespace

namespace {

// Table 9-43: every increment lies in its column's range, so the 8x8 significance flags reach
// contexts 402..416 (frame) and 436..450 (field) and the last flags 417..425 and 451..459.
TEST(CabacTablesTest, Table943IncrementsStayInTheirRanges) {
  for (int field = 0; field < 2; ++field) {
    int seen = 0;
    for (int i = 0; i < 63; ++i) {
      EXPECT_LE(kH264Sig8x8CtxInc[field][i], 14) << i;
      seen |= 1 << kH264Sig8x8CtxInc[field][i];
    }
    EXPECT_EQ(seen, 0x7FFF) << "every context of the column is used";
  }
  for (int i = 0; i < 63; ++i) {
    EXPECT_LE(kH264Last8x8CtxInc[i], 8) << i;
    if (i > 0) EXPECT_GE(kH264Last8x8CtxInc[i], kH264Last8x8CtxInc[i - 1]) << i;
  }
  EXPECT_EQ(kH264Last8x8CtxInc[62], 8);
}

}  // namespace

namespace {

// The engine reads only the slice data and counts the zero bytes it feeds past its end.
TEST(CabacBoundsTest, EngineStaysInsideTheSliceData) {
  std::vector<uint8_t> buffer = {0x12, 0x34, 0x56, 0xEE, 0xEE, 0xEE};
  H264CabacEngine e{};
  h264_cabac_init_contexts(e.states, 2, 0, 26);
  h264_cabac_init_engine(&e, buffer.data(), buffer.data() + 3);
  for (int i = 0; i < 2000; ++i) h264_cabac_decode_decision(&e, 60 + i % 4);
  EXPECT_LE(e.next, buffer.data() + 3);
  EXPECT_GT(e.pastEnd, 4);
}

// Runs of 1 bins stop at their element's range: with every bin the most probable 1 (zero
// data, MPS 1 at the highest state), mb_qp_delta and ref_idx give up instead of running on.
TEST(CabacBoundsTest, UnaryRunsStopAtTheirRange) {
  GridFixture f;
  std::vector<uint8_t> zeros(4096, 0);
  h264_cabac_init_engine(&f.d->cabac, zeros.data(), zeros.data() + zeros.size());
  for (uint8_t& s : f.d->cabac.states) s = uint8_t(4 * 62 + 2);
  f.d->prevQpDelta = 0;
  EXPECT_EQ(h264_cabac_mb_qp_delta(f.d), kH264InvalidCode);
  f.context->numRefIdxActive[0] = 32;
  EXPECT_EQ(h264_cabac_ref_idx(f.d, 0, 0), kH264CabacRunTooLong);
  EXPECT_LE(f.d->cabac.next, zeros.data() + zeros.size());
}

}  // namespace
