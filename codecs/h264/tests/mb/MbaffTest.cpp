// MBAFF frames on hand-made pictures: the neighbour motion of field and frame macroblocks
// (clause 8.4.1.3.1: reference indices doubled or halved, vertical components halved toward
// zero or doubled, the neighbours of Table 6-4), and the loop filter across pairs of different
// kinds (clause 8.7: mixed left edges line by line, the top edge of a frame macroblock under a
// field pair filtered twice with the field stride, bS of mixed edges).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "H264DeblockMb.h"
#include "H264Mbaff.h"
#include "H264MbFlags.h"
#include "H264Motion.h"

namespace {

// A frame of 2 x 2 pairs (or `pairColumns` x `pairRows`): pair p holds macroblocks 2p and
// 2p + 1; in the 2 x 2 frame the current macroblock is in pair 3 (macroblocks 6 and 7), its
// left pair is pair 2, the pair above is pair 1.
struct MbaffFixture {
  const int mbs;
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  std::unique_ptr<H264PictureRecord> picture = std::make_unique<H264PictureRecord>();
  std::vector<H264MbInfo> info = std::vector<H264MbInfo>(std::size_t(mbs));
  std::vector<H264MotionRecord> motion[2] = {std::vector<H264MotionRecord>(std::size_t(mbs)),
                                             std::vector<H264MotionRecord>(std::size_t(mbs))};
  H264SliceDecoder* d = nullptr;

  explicit MbaffFixture(int pairColumns = 2, int pairRows = 2) : mbs(2 * pairColumns * pairRows) {
    context->picture = picture.get();
    context->widthMbs = pairColumns;
    context->picSizeInMbs = mbs;
    context->mbaffFrameFlag = 1;
    picture->mbInfo = info.data();
    for (int l = 0; l < 2; ++l) {
      picture->motion[l] = reinterpret_cast<uint8_t*>(motion[l].data());
      for (H264MotionRecord& r : motion[l]) {
        std::memset(r.ref, -1, sizeof r.ref);
        std::memset(r.refId, 255, sizeof r.refId);
      }
    }
    for (int i = 0; i < mbs; ++i) {
      info[std::size_t(i)].sliceNum = 0;
      info[std::size_t(i)].mbAddr = int16_t(i);
      info[std::size_t(i)].flags = kMbPart16x16 | kMbP0L0;
    }
    d = h264_slice_decoder_create(context.get());
    d->mbaff = 1;
    d->sliceNum = 0;
  }
  ~MbaffFixture() { h264_slice_decoder_destroy(d); }

  void setPairField(int pair, bool field) {
    for (int k = 0; k < 2; ++k) {
      uint32_t& f = info[std::size_t(2 * pair + k)].flags;
      f = field ? (f | kMbField) : (f & ~uint32_t(kMbField));
    }
  }
  // Raster block `raster` of macroblock `addr`, list 0: vector and the 8x8 block's reference.
  void setBlock(int addr, int raster, int8_t ref, int16_t x, int16_t y) {
    H264MotionRecord& r = motion[0][std::size_t(addr)];
    r.mv[raster][0] = x;
    r.mv[raster][1] = y;
    r.ref[2 * (raster >> 3) + ((raster & 3) >> 1)] = ref;
  }
  void setCurrent(int addr, bool field) {
    // The pair's place from its address, as the decoder derives it (pairs 2 and 3: the lower
    // pair row).
    d->mbAddr = addr;
    d->mbX = (addr / 2) % 2;
    d->mbY = 2 * (addr / 4) + (addr & 1);
    d->bottom = addr & 1;
    d->pairField = field;
    // As the decoder does for each macroblock: the record's start forgets the holders of the
    // last one, the neighbour load finds those the motion load reads.
    d->mbaffFound->of = -1;
    h264_load_neighbours_mbaff(d);
    h264_load_motion_mbaff(d, 1);
  }
  struct Cell {
    int ref, x, y;
    bool operator==(const Cell& o) const { return ref == o.ref && x == o.x && y == o.y; }
  };
  Cell cell(int c) const { return {d->refGrid[0][c], d->mvGrid[0][c][0], d->mvGrid[0][c][1]}; }
};

void PrintTo(const MbaffFixture::Cell& c, std::ostream* os) {
  *os << "ref " << c.ref << " mv (" << c.x << ", " << c.y << ")";
}

using Cell = MbaffFixture::Cell;

// A frame macroblock beside a field pair: each left cell lies in the field of its row's parity
// (the even rows of the block rows: the top field macroblock), its reference index halved and
// its vertical component doubled; the above-left cells of the lower block rows lie in the
// bottom field macroblock.
TEST(MbaffMotionTest, FrameMacroblockBesideAFieldPair) {
  MbaffFixture f;
  f.setPairField(2, true);
  for (int r = 0; r < 4; ++r) {
    f.setBlock(4, 4 * r + 3, int8_t(r < 2 ? 5 : 7), int16_t(r), int16_t(10 + r));
    f.setBlock(5, 4 * r + 3, int8_t(r < 2 ? 3 : 1), int16_t(20 + r), int16_t(-(30 + r)));
  }
  f.setCurrent(6, false);
  // Left cell of block row j: field row 2j of the top field macroblock.
  EXPECT_EQ(f.cell(16), Cell({2, 0, 20}));
  EXPECT_EQ(f.cell(32), Cell({2, 0, 20}));
  EXPECT_EQ(f.cell(48), Cell({2, 1, 22}));
  EXPECT_EQ(f.cell(64), Cell({2, 1, 22}));
  // Above left of block rows 1..3: frame rows 3, 7, 11, odd, so field rows 1, 3, 5 of the
  // bottom field macroblock.
  EXPECT_EQ(f.cell(h264_mbaff_d_cell(1)), Cell({1, 20, -60}));
  EXPECT_EQ(f.cell(h264_mbaff_d_cell(2)), Cell({1, 20, -60}));
  EXPECT_EQ(f.cell(h264_mbaff_d_cell(3)), Cell({1, 21, -62}));

  // The bottom frame macroblock: field rows 8 + 2j; its B is the pair's top macroblock (no
  // conversion) and it has no C.
  for (int i = 0; i < 4; ++i) f.setBlock(6, 12 + i, 0, int16_t(40 + i), int16_t(50 + i));
  f.setCurrent(7, false);
  EXPECT_EQ(f.cell(16), Cell({3, 2, 24}));
  EXPECT_EQ(f.cell(64), Cell({3, 3, 26}));
  EXPECT_EQ(f.cell(1), Cell({0, 40, 50}));
  EXPECT_EQ(f.cell(4), Cell({0, 43, 53}));
  EXPECT_EQ(f.cell(5).ref, kH264RefUnavailable);
}

// A field macroblock beside frame macroblocks: reference indices doubled, vertical components
// halved toward zero (-3 gives -1, -7 gives -3); the top field macroblock's left cells lie in
// picture rows 0, 8, 16, 24; above it, a frame pair gives its bottom macroblock's row 14.
TEST(MbaffMotionTest, FieldMacroblockBesideFramePairs) {
  MbaffFixture f;
  for (int r = 0; r < 4; ++r) {
    f.setBlock(4, 4 * r + 3, int8_t(r < 2 ? 1 : 2), int16_t(r), int16_t(-(2 * r + 3)));
    f.setBlock(5, 4 * r + 3, int8_t(r < 2 ? 0 : 3), int16_t(10 + r), int16_t(2 * r + 5));
  }
  for (int i = 0; i < 4; ++i) f.setBlock(3, 12 + i, 1, int16_t(i), 7);
  f.setCurrent(6, true);
  EXPECT_EQ(f.cell(16), Cell({2, 0, -1}));
  EXPECT_EQ(f.cell(32), Cell({4, 2, -3}));
  EXPECT_EQ(f.cell(48), Cell({0, 10, 2}));
  EXPECT_EQ(f.cell(64), Cell({6, 12, 4}));
  EXPECT_EQ(f.cell(1), Cell({2, 0, 3}));
  EXPECT_EQ(f.cell(4), Cell({2, 3, 3}));

  // The bottom field macroblock: picture rows 1, 9, 17, 25 (the same blocks here).
  f.setCurrent(7, true);
  EXPECT_EQ(f.cell(32), Cell({4, 2, -3}));
  EXPECT_EQ(f.cell(64), Cell({6, 12, 4}));

  // A field pair above and on the left: the macroblock of the same parity, unconverted; an
  // intra neighbour has no motion.
  f.setPairField(1, true);
  f.setPairField(2, true);
  for (int i = 0; i < 4; ++i) f.setBlock(2, 12 + i, 5, int16_t(i), -9);
  f.info[5].flags = kMbI16x16 | kMbField;
  f.setCurrent(6, true);
  EXPECT_EQ(f.cell(2), Cell({5, 1, -9}));
  EXPECT_EQ(f.cell(16), Cell({1, 0, -3}));
  f.setCurrent(7, true);
  EXPECT_EQ(f.cell(16), Cell({-1, 0, 0}));
}

// A neighbour of the other kind without motion in the list (reference -1) lends -1 and its
// vectors as they are: only references of 0 and above are doubled or halved. Beside it, a
// block of the same macroblock that moves is converted.
TEST(MbaffMotionTest, NeighbourWithoutMotionInTheListIsNotConverted) {
  MbaffFixture f;
  // Frame pairs on the left and above, a field macroblock: the doubling direction.
  for (int r = 0; r < 4; ++r) f.setBlock(4, 4 * r + 3, int8_t(r < 2 ? -1 : 3), 0, int16_t(-7));
  for (int i = 0; i < 4; ++i) f.setBlock(3, 12 + i, int8_t(i < 2 ? -1 : 2), int16_t(i), -5);
  f.setCurrent(6, true);
  EXPECT_EQ(f.cell(16), Cell({-1, 0, -7}));
  EXPECT_EQ(f.cell(32), Cell({6, 0, -3}));
  EXPECT_EQ(f.cell(1), Cell({-1, 0, -5}));
  EXPECT_EQ(f.cell(2), Cell({-1, 1, -5}));
  EXPECT_EQ(f.cell(3), Cell({4, 2, -2}));
  EXPECT_EQ(f.cell(4), Cell({4, 3, -2}));

  // Field pairs on the left and above, a frame macroblock: the halving direction.
  f.setPairField(1, true);
  f.setPairField(2, true);
  // The left cells lie in the top field macroblock (none of its blocks moves in list 0), the
  // above-left cells of the lower block rows in the bottom one (all of its blocks move).
  for (int r = 0; r < 4; ++r) {
    f.setBlock(4, 4 * r + 3, -1, 0, int16_t(-7));
    f.setBlock(5, 4 * r + 3, 5, 0, int16_t(-7));
  }
  for (int i = 0; i < 4; ++i) f.setBlock(3, 12 + i, int8_t(i < 2 ? -1 : 3), int16_t(i), -5);
  f.setCurrent(6, false);
  EXPECT_EQ(f.cell(16), Cell({-1, 0, -7}));
  EXPECT_EQ(f.cell(64), Cell({-1, 0, -7}));
  EXPECT_EQ(f.cell(h264_mbaff_d_cell(1)), Cell({2, 0, -14}));
  EXPECT_EQ(f.cell(1), Cell({-1, 0, -5}));
  EXPECT_EQ(f.cell(4), Cell({1, 3, -10}));
}

// The holders found for the current macroblock equal the location-by-location derivation at
// every location the later loads read: the A cells of the block rows, the D cells below the
// first, the coded_block_pattern rows 0 and 8, D, above and above right.
void expectFoundHoldersOfDerivation(const H264SliceDecoder* d) {
  for (int yN : {-1, 0, 3, 4, 7, 8, 11, 12}) {
    H264MbaffNeighbour expected = h264_mbaff_neighbour(d, -1, yN, false);
    H264MbaffNeighbour found = h264_mbaff_found_luma(d, -1, yN);
    EXPECT_EQ(found.addr, expected.addr) << "left of row " << yN;
    EXPECT_EQ(found.row, expected.row) << "left of row " << yN;
  }
  for (int xN : {0, 7, 15}) {
    H264MbaffNeighbour expected = h264_mbaff_neighbour(d, xN, -1, false);
    EXPECT_EQ(d->mbaffFound->above.addr, expected.addr) << "above column " << xN;
    EXPECT_EQ(d->mbaffFound->above.row, expected.row) << "above column " << xN;
  }
  H264MbaffNeighbour aboveRight = h264_mbaff_neighbour(d, 16, -1, false);
  EXPECT_EQ(d->mbaffFound->aboveRight.addr, aboveRight.addr);
  EXPECT_EQ(d->mbaffFound->aboveRight.row, aboveRight.row);
  // The records kept for A to D: the macroblocks left of row 0, above, above right and above
  // left.
  const H264MbInfo* info = d->context->picture->mbInfo;
  auto recordAt = [&](int xN, int yN) {
    H264MbaffNeighbour n = h264_mbaff_neighbour(d, xN, yN, false);
    return n.addr < 0 ? nullptr : &info[n.addr];
  };
  EXPECT_EQ(d->mbaffFound->records[0], recordAt(-1, 0)) << "A";
  EXPECT_EQ(d->mbaffFound->records[1], recordAt(0, -1)) << "B";
  EXPECT_EQ(d->mbaffFound->records[2], recordAt(16, -1)) << "C";
  EXPECT_EQ(d->mbaffFound->records[3], recordAt(-1, -1)) << "D";
}

// The holders the neighbour load finds once a macroblock are those of the location-by-location
// derivation (h264_mbaff_neighbour) at every location the later loads read, for every kind of
// the current, left and upper pairs and both macroblocks of the pair, with the left pair in
// the current slice or in another one, and for a pair of the first column (no left pair).
TEST(MbaffMotionTest, HoldersFoundOnceEqualTheDerivationAtEveryLocation) {
  for (int kinds = 0; kinds < 16; ++kinds) {
    for (int addr = 4; addr < 8; ++addr) {
      MbaffFixture f;
      bool currentField = kinds & 1;
      int pair = addr / 2;
      f.setPairField(pair - 1, (kinds & 2) != 0);
      f.setPairField(pair - 2, (kinds & 4) != 0);
      f.setPairField(pair, currentField);
      if (kinds & 8) f.info[std::size_t(4)].sliceNum = f.info[std::size_t(5)].sliceNum = 1;
      f.setCurrent(addr, currentField);
      if (pair == 2) {
        // The first pair of the lower pair row: nothing on its left.
        f.d->mbX = 0;
        f.d->mbaffFound->of = -1;
        f.d->sliceNum = (kinds & 8) ? 1 : 0;
        h264_load_neighbours_mbaff(f.d);
      }
      SCOPED_TRACE(testing::Message() << "kinds " << kinds << " macroblock " << addr);
      expectFoundHoldersOfDerivation(f.d);
    }
  }
}

// Every neighbour cell the motion load fills, for every kind of the current, left and upper
// pairs and both macroblocks of the pair (the load of neighbours of the macroblock's kind and
// the converting one alike), equals the block of the location-by-location derivation
// (h264_mbaff_neighbour) converted to the current macroblock's terms; a skipped macroblock's
// load gives the same A, B, C and D cells.
TEST(MbaffMotionTest, LoadedCellsEqualTheDerivationForEveryKindOfPairs) {
  for (int kinds = 0; kinds < 8; ++kinds) {
    for (int addr = 6; addr < 8; ++addr) {
      MbaffFixture f;
      bool currentField = kinds & 1;
      f.setPairField(1, (kinds & 2) != 0);
      f.setPairField(2, (kinds & 4) != 0);
      f.setPairField(3, currentField);
      // Each block of every macroblock its own motion: references -1 to 3, odd and even,
      // positive and negative vertical components.
      for (int a = 0; a < 7; ++a)
        for (int raster = 0; raster < 16; ++raster) {
          int quad = 2 * (raster >> 3) + ((raster & 3) >> 1);
          int sign = raster & 1 ? -1 : 1;
          f.setBlock(a, raster, int8_t((4 * a + quad) % 5 - 1), int16_t(100 * a + raster),
                     int16_t(sign * (10 * a + raster)));
        }
      SCOPED_TRACE(testing::Message() << "kinds " << kinds << " macroblock " << addr);
      auto expected = [&](int xN, int yN, int column) {
        H264MbaffNeighbour n = h264_mbaff_neighbour(f.d, xN, yN, false);
        if (n.addr < 0) return Cell({kH264RefUnavailable, 0, 0});
        const H264MotionRecord& r = f.motion[0][std::size_t(n.addr)];
        int raster = 4 * (n.row >> 2) + column;
        int ref = r.ref[2 * (raster >> 3) + ((raster & 3) >> 1)];
        int y = r.mv[raster][1];
        bool neighbourField = (f.info[std::size_t(n.addr)].flags & kMbField) != 0;
        if (ref >= 0 && neighbourField != currentField) {
          // A frame neighbour of a field macroblock: index doubled, component halved toward
          // zero; a field neighbour of a frame macroblock the other way round.
          ref = currentField ? 2 * ref : ref / 2;
          y = currentField ? (y < 0 ? -(-y / 2) : y / 2) : 2 * y;
        }
        return Cell({ref, r.mv[raster][0], y});
      };
      f.setCurrent(addr, currentField);
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(f.cell(16 * (j + 1)), expected(-1, 4 * j, 3)) << "A of block row " << j;
        EXPECT_EQ(f.cell(1 + j), expected(4 * j, -1, j)) << "B of block column " << j;
        if (j > 0)
          EXPECT_EQ(f.cell(h264_mbaff_d_cell(j)), expected(-1, 4 * j - 1, 3))
              << "D of block row " << j;
      }
      EXPECT_EQ(f.cell(5), expected(16, -1, 0)) << "C";
      EXPECT_EQ(f.cell(0), expected(-1, -1, 3)) << "D";
      // The skip load: its four cells alike.
      std::memset(f.d->refGrid[0], 99, sizeof f.d->refGrid[0]);
      f.d->mbaffFound->of = -1;
      h264_load_neighbours_mbaff(f.d);
      h264_load_motion_mbaff_whole(f.d, 1);
      EXPECT_EQ(f.cell(16), expected(-1, 0, 3)) << "skip A";
      EXPECT_EQ(f.cell(1), expected(0, -1, 0)) << "skip B";
      EXPECT_EQ(f.cell(5), expected(16, -1, 0)) << "skip C";
      EXPECT_EQ(f.cell(0), expected(-1, -1, 3)) << "skip D";
    }
  }
}

void expectSameHolder(const H264MbaffNeighbour& a, const H264MbaffNeighbour& b, const char* what) {
  EXPECT_EQ(a.addr, b.addr) << what;
  EXPECT_EQ(a.row, b.row) << what;
  EXPECT_EQ(a.cells, b.cells) << what;
  EXPECT_EQ(a.field, b.field) << what;
}

// The holders found from the pair addressing among pairs of one kind are those of the search
// that follows each row through Table 6-4, at every location the loads read (with their kept
// cells and kinds) and in A to D, for every kind of the current, left, above-left, above and
// above-right pairs, both macroblocks of the pair, every pair place of a 3 x 3 frame (the
// picture's edges) and each of the four neighbour pairs in the slice or outside it. The short
// way is taken exactly where the kinds it reads agree and every holder is available, and
// leaves the set as it was elsewhere; the set h264_mbaff_find_holders keeps equals the
// location-by-location derivation everywhere.
TEST(MbaffMotionTest, HoldersAmongPairsOfOneKindEqualTheSearch) {
  constexpr int kColumns = 3, kRows = 3;
  int taken = 0, cases = 0;
  for (int pair = 0; pair < kColumns * kRows; ++pair) {
    const int x = pair % kColumns, pairRow = pair / kColumns;
    // The left, above-left, above and above-right pairs (-1 outside the picture).
    const int neighbours[4] = {x > 0 ? pair - 1 : -1,
                               x > 0 && pairRow > 0 ? pair - kColumns - 1 : -1,
                               pairRow > 0 ? pair - kColumns : -1,
                               x + 1 < kColumns && pairRow > 0 ? pair - kColumns + 1 : -1};
    for (int kinds = 0; kinds < 32; ++kinds) {
      for (int outside = 0; outside < 16; ++outside) {
        for (int bottom = 0; bottom < 2; ++bottom) {
          MbaffFixture f(kColumns, kRows);
          const bool field = kinds & 1;
          f.setPairField(pair, field);
          for (int n = 0; n < 4; ++n) {
            if (neighbours[n] < 0) continue;
            f.setPairField(neighbours[n], (kinds >> (n + 1)) & 1);
            if (outside & (1 << n))
              for (int k = 0; k < 2; ++k) f.info[std::size_t(2 * neighbours[n] + k)].sliceNum = 1;
          }
          H264SliceDecoder* d = f.d;
          d->mbAddr = 2 * pair + bottom;
          d->mbX = x;
          d->mbY = 2 * pairRow + bottom;
          d->bottom = bottom;
          d->pairField = field;
          const int32_t key = 2 * d->mbAddr + (field ? 1 : 0);
          SCOPED_TRACE(testing::Message() << "pair " << pair << " kinds " << kinds << " outside "
                                          << outside << " bottom " << bottom);
          ++cases;

          // Which pairs the short way reads, and whether it must be taken.
          const bool frameBottom = !field && bottom;
          bool expectTaken = neighbours[0] >= 0;
          for (int n = 0; n < (frameBottom ? 1 : 4); ++n)
            expectTaken = expectTaken && neighbours[n] >= 0 &&
                          (((kinds >> (n + 1)) & 1) != 0) == field && !(outside & (1 << n));

          H264MbaffHolders searched, fast;
          std::memset(&searched, 0x5A, sizeof searched);
          std::memset(&fast, 0x5A, sizeof fast);
          const H264MbaffHolders untouched = fast;
          h264_mbaff_search_holders(d, key, &searched);
          const bool wasTaken = h264_mbaff_holders_among_pairs_of_kind(d, key, &fast);
          EXPECT_EQ(wasTaken, expectTaken);
          if (!wasTaken) {
            EXPECT_EQ(std::memcmp(&fast, &untouched, sizeof fast), 0) << "set written";
          } else {
            ++taken;
            EXPECT_EQ(fast.of, searched.of);
            expectSameHolder(fast.above, searched.above, "above");
            expectSameHolder(fast.aboveRight, searched.aboveRight, "above right");
            for (int n = 0; n < 4; ++n) EXPECT_EQ(fast.records[n], searched.records[n]) << n;
            // The left holders as the loads read them.
            for (int yN : {-1, 0, 3, 4, 7, 8, 11, 12}) {
              d->mbaffFound = &fast;
              const H264MbaffNeighbour a = h264_mbaff_found_luma(d, -1, yN);
              d->mbaffFound = &searched;
              const H264MbaffNeighbour b = h264_mbaff_found_luma(d, -1, yN);
              expectSameHolder(a, b, "left");
            }
          }

          // The decoder's way (short or search) against the derivation.
          d->mbaffHolders[0].of = d->mbaffHolders[1].of = -1;
          d->mbaffFound = &d->mbaffHolders[0];
          h264_mbaff_adjust_neighbours(d);
          expectFoundHoldersOfDerivation(d);
        }
      }
    }
  }
  // Every place, kind and slice edge was met, and the short way compared where it is taken.
  EXPECT_EQ(cases, 9 * 32 * 16 * 2);
  EXPECT_GT(taken, 0);
}

// The holders of a pair's two macroblocks found in turn (the top's, the bottom's as the CABAC
// skip decision of a skipped top macroblock finds them, the top's again, then the bottom's at
// its own turn) are each macroblock's own, whatever the kinds of the pairs around.
TEST(MbaffMotionTest, HoldersOfBothMacroblocksOfAPairKeptApart) {
  for (int kinds = 0; kinds < 8; ++kinds) {
    MbaffFixture f;
    bool currentField = kinds & 1;
    f.setPairField(2, (kinds & 2) != 0);
    f.setPairField(1, (kinds & 4) != 0);
    f.setPairField(3, currentField);
    f.setCurrent(6, currentField);
    auto turn = [&](int addr) {
      f.d->mbAddr = addr;
      f.d->mbY = 2 + (addr & 1);
      f.d->bottom = addr & 1;
      h264_mbaff_adjust_neighbours(f.d);
      SCOPED_TRACE(testing::Message() << "kinds " << kinds << " macroblock " << addr);
      expectFoundHoldersOfDerivation(f.d);
      const H264MbInfo* const adjusted[4] = {f.d->mbA, f.d->mbB, f.d->mbC, f.d->mbD};
      for (int n = 0; n < 4; ++n) EXPECT_EQ(adjusted[n], f.d->mbaffFound->records[n]) << n;
    };
    for (int addr : {7, 6, 7}) turn(addr);
  }
}

// A skipped macroblock stores its kept cells as constants: they must be what its grids hold
// after the neighbour load's clear and the skip (the store that copies the grids gives the
// same), for P_Skip and B_Skip, frame and field pairs, top and bottom macroblocks.
TEST(MbaffMotionTest, SkippedMacroblockKeepsTheCellsItsGridsHold) {
  for (int kinds = 0; kinds < 8; ++kinds) {
    MbaffFixture f;
    bool field = kinds & 1, bSkip = (kinds & 4) != 0;
    int addr = 6 + ((kinds >> 1) & 1);
    f.setPairField(3, field);
    f.setCurrent(addr, field);
    H264SliceDecoder* d = f.d;
    SCOPED_TRACE(testing::Message()
                 << "field " << field << " macroblock " << addr << " B " << bSkip);
    // The skip path's loads: the neighbours (clearing the macroblock's own cells) above, then
    // the CABAC grids' own cells, the direct flags of B_Skip.
    h264_load_cabac_grids_mbaff(d, bSkip ? 2 : 1, false);
    if (bSkip) std::memset(d->directGrid + 16, 1, 64);
    H264MbCells& kept = d->cellStore[(d->mbY >> 1) & 1][d->mbX][d->bottom];
    auto storeAll = [&](uint32_t flags) {
      std::memset(&kept, 0x5A, sizeof kept);
      d->mb.flags = flags;
      h264_store_neighbours_mbaff(d);
      h264_store_cabac_grids_mbaff(d);
      return kept;
    };
    const H264MbCells copied = storeAll(0);
    const H264MbCells constant = storeAll(kMbSkip | (bSkip ? kMbDirect : 0));
    EXPECT_EQ(std::memcmp(copied.counts, constant.counts, sizeof copied.counts), 0);
    EXPECT_EQ(std::memcmp(copied.modes, constant.modes, sizeof copied.modes), 0);
    EXPECT_EQ(std::memcmp(copied.cbBottom, constant.cbBottom, sizeof copied.cbBottom), 0);
    EXPECT_EQ(std::memcmp(copied.crBottom, constant.crBottom, sizeof copied.crBottom), 0);
    EXPECT_EQ(std::memcmp(copied.cbRight, constant.cbRight, sizeof copied.cbRight), 0);
    EXPECT_EQ(std::memcmp(copied.crRight, constant.crRight, sizeof copied.crRight), 0);
    EXPECT_EQ(std::memcmp(copied.mvd, constant.mvd, sizeof copied.mvd), 0);
    EXPECT_EQ(std::memcmp(copied.direct, constant.direct, sizeof copied.direct), 0);
    EXPECT_EQ(constant.direct[0], bSkip ? 1 : 0);
    EXPECT_EQ(constant.modes[0], 2);
  }
}

// bS of the edges between field and frame macroblocks (mixedModeEdgeFlag) and inside them.
TEST(MbaffDeblockTest, StrengthsOfMixedEdges) {
  H264MbInfo p{}, q{};
  H264MotionRecord pm[2]{}, qm[2]{};
  for (H264MotionRecord* r : {&pm[0], &pm[1], &qm[0], &qm[1]}) {
    std::memset(r->ref, -1, sizeof r->ref);
    std::memset(r->refId, 255, sizeof r->refId);
  }
  for (H264MotionRecord* r : {&pm[0], &qm[0]}) {
    std::memset(r->ref, 0, sizeof r->ref);
    std::memset(r->refId, 5, sizeof r->refId);
  }
  H264DeblockSide qs{&q, {&qm[0], &qm[1]}}, ps{&p, {&pm[0], &pm[1]}};
  struct Case {
    uint32_t pFlags;
    bool qField, pField, mbEdge, vertical;
    int pMvY;
    uint32_t qCoded;
    int expected;
  };
  const Case kCases[] = {
      // Intra: 4 at vertical macroblock edges, mixed or not; at horizontal ones only between
      // frame macroblocks, else 3; 3 inside.
      {kMbI16x16, false, true, true, true, 0, 0, 4},
      {kMbI16x16, true, false, true, true, 0, 0, 4},
      {kMbI16x16, false, false, true, false, 0, 0, 4},
      {kMbI16x16, false, true, true, false, 0, 0, 3},
      {kMbI16x16, true, true, true, false, 0, 0, 3},
      {kMbI16x16, true, true, false, true, 0, 0, 3},
      // Coefficients: 2.
      {kMbPart16x16 | kMbP0L0, false, true, true, true, 0, 1u << 1, 2},
      // A mixed edge without coefficients: 1 even with equal motion.
      {kMbPart16x16 | kMbP0L0, false, true, true, true, 0, 0, 1},
      {kMbPart16x16 | kMbP0L0, true, false, true, false, 0, 0, 1},
      // Same kinds: the motion test, vertical limit 2 in field macroblocks, 4 in frame ones.
      {kMbPart16x16 | kMbP0L0, true, true, true, true, 2, 0, 1},
      {kMbPart16x16 | kMbP0L0, false, false, true, true, 2, 0, 0},
      {kMbPart16x16 | kMbP0L0, false, false, true, true, 4, 0, 1},
      {kMbPart16x16 | kMbP0L0, true, true, true, true, 1, 0, 0},
  };
  for (const Case& c : kCases) {
    p.flags = c.pFlags;
    q.flags = kMbPart16x16 | kMbP0L0;
    q.codedLuma = c.qCoded;
    pm[0].mv[3][1] = int16_t(c.pMvY);
    EXPECT_EQ(
        h264_deblock_mbaff_strength(qs, c.qField, 0, 0, ps, c.pField, 3, 0, c.mbEdge, c.vertical),
        c.expected)
        << "p flags " << c.pFlags << " q field " << c.qField << " p field " << c.pField
        << " mb edge " << c.mbEdge << " vertical " << c.vertical << " mvy " << c.pMvY;
  }
}

// A luma-only MBAFF frame of intra macroblocks (QP 30, offsets 0) whose pairs are filled so
// that the two fields of a field pair differ: each edge between pairs of different kinds must
// pull every line toward the macroblock that holds that line's p samples.
struct DeblockFixture {
  std::unique_ptr<H264SliceContext> context = std::make_unique<H264SliceContext>();
  std::unique_ptr<H264PictureRecord> picture = std::make_unique<H264PictureRecord>();
  std::unique_ptr<FrameStore> store = std::make_unique<FrameStore>();
  std::unique_ptr<H264SliceRecord> slice = std::make_unique<H264SliceRecord>();
  std::vector<H264MbInfo> info;
  std::vector<uint8_t> plane;
  int32_t width, stride;

  DeblockFixture(int pairColumns, int pairRows)
      : info(std::size_t(2 * pairColumns * pairRows)),
        plane(std::size_t(16 * pairColumns * 32 * pairRows)),
        width(pairColumns),
        stride(16 * pairColumns) {
    store->mbaff = 1;
    store->chromaFormat = 0;
    slice->deblock = 1;
    picture->frameStore = store.get();
    picture->slices[0] = slice.get();
    picture->sliceCount = 1;
    picture->widthMbs = pairColumns;
    picture->mbRows = 2 * pairRows;
    picture->mbInfo = info.data();
    picture->planes[0] = plane.data();
    picture->strides[0] = stride;
    for (H264MbInfo& m : info) {
      m.sliceNum = 0;
      m.flags = kMbI16x16;
      m.qpY = 30;
    }
  }
  // Pair `pair` of a field or frame kind, its even picture rows `even` and odd rows `odd`.
  void setPair(int pair, bool field, uint8_t even, uint8_t odd) {
    for (int k = 0; k < 2; ++k) info[std::size_t(2 * pair + k)].flags |= field ? kMbField : 0;
    int x0 = 16 * (pair % width), y0 = 32 * (pair / width);
    for (int y = 0; y < 32; ++y)
      std::memset(&plane[std::size_t((y0 + y) * stride + x0)], (y & 1) ? odd : even, 16);
  }
  uint8_t at(int x, int y) const { return plane[std::size_t(y * stride + x)]; }
  void filter() { h264_deblock_picture(context.get(), picture.get()); }
};

// A frame pair under a field pair: its top macroblock's top edge is filtered twice with the
// field stride, the even lines against the top field (brighter), the odd ones against the
// bottom field (darker); filtered as frame lines, row 32 would meet row 31 and darken.
TEST(MbaffDeblockTest, FrameMacroblockUnderAFieldPairFiltersItsTopEdgeTwice) {
  DeblockFixture f(1, 2);
  f.setPair(0, true, 100, 60);
  f.setPair(1, false, 80, 80);
  f.filter();
  for (int x : {0, 7, 15}) {
    EXPECT_GT(f.at(x, 32), 80) << x;
    EXPECT_LT(f.at(x, 33), 80) << x;
    EXPECT_LT(f.at(x, 30), 100) << x;
    EXPECT_GT(f.at(x, 31), 60) << x;
  }
  // Lines of the field pair beyond the filter's reach keep their values.
  EXPECT_EQ(f.at(0, 24), 100);
  EXPECT_EQ(f.at(0, 25), 60);
}

// A frame pair right of a field pair: its even lines meet the top field macroblock, its odd
// lines the bottom one, in both its macroblocks.
TEST(MbaffDeblockTest, FramePairBesideAFieldPairFiltersEachLineAgainstItsField) {
  DeblockFixture f(2, 1);
  f.setPair(0, true, 100, 60);
  f.setPair(1, false, 80, 80);
  f.filter();
  for (int y = 0; y < 32; ++y) {
    // Column 16 of rows 12..19 is filtered again by the horizontal edge between the two
    // frame macroblocks.
    bool again = y >= 12 && y < 20;
    if (y & 1) {
      if (!again) EXPECT_LT(f.at(16, y), 80) << y;
      EXPECT_GT(f.at(15, y), 60) << y;
    } else {
      if (!again) EXPECT_GT(f.at(16, y), 80) << y;
      EXPECT_LT(f.at(15, y), 100) << y;
    }
  }
}

// A field pair right of a frame pair: the lines of both field macroblocks in the upper half
// of the pair meet the top frame macroblock, those of the lower half the bottom one.
TEST(MbaffDeblockTest, FieldPairBesideAFramePairFiltersEachLineAgainstItsMacroblock) {
  DeblockFixture f(2, 1);
  f.setPair(0, false, 100, 100);
  // The bottom frame macroblock of the left pair darker.
  for (int y = 16; y < 32; ++y) std::memset(&f.plane[std::size_t(y * f.stride)], 60, 16);
  f.setPair(1, true, 80, 80);
  f.filter();
  for (int y = 0; y < 32; ++y) {
    // Rows 12..19 lie at the horizontal edges in the middle of both pairs.
    if (y >= 12 && y < 20) continue;
    if (y < 16) {
      EXPECT_GT(f.at(16, y), 80) << y;
    } else {
      EXPECT_LT(f.at(16, y), 80) << y;
    }
  }
}

}  // namespace
