// Motion of inter macroblocks: the per-macroblock motion records of a picture, motion vector
// prediction (ITU-T H.264 clause 8.4.1.3), the motion of skipped and direct macroblocks
// (8.4.1.1, 8.4.1.2) and inter prediction of the partitions (8.4.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "H264MbFlags.h"
#include "H264SliceDecoder.h"
#include "H264PictureStore.h"

// What a picture keeps of one macroblock's motion in one list (kH264MotionBytesPerMb bytes):
// a reference index (-1: list not used) and the identity of the reference picture (255: none)
// per 8x8 block in raster order, then a vector per 4x4 block in raster order. The indices come
// first so that they share a cache line with block 0's vector, which is all the loop filter
// reads of a macroblock that moves as one (80-byte records start 0, 16, 32 or 48 bytes into a
// line; 80 rather than 96 so that a row of records, which the motion store writes and the
// next row, the loop filter and direct prediction read, spans a sixth fewer lines).
struct H264MotionRecord {
  int8_t ref[4];
  uint8_t refId[4];
  int16_t mv[16][2];
  uint8_t reserved[kH264MotionBytesPerMb - 72];
};
static_assert(sizeof(H264MotionRecord) == kH264MotionBytesPerMb, "one record a macroblock");

// Reference bytes of the motion grids: 0 or more an index, -1 an available neighbour without
// motion in the list, -8 a neighbour that is not available.
constexpr int8_t kH264RefUnavailable = -8;

// The absolute motion vector differences kept for the CABAC contexts are clamped here: a
// context only tells sums up to 32 apart, and half of a clamped value still exceeds that.
constexpr int kH264MvdClamp = 70;

// In MBAFF frames, the cell holding the above-left neighbour of the left column's block row
// `by` (1..3), a spare column of that grid row.
constexpr int h264_mbaff_d_cell(int by) { return 16 * by + 10; }

// The grid cell of the 4x4 block with decoding-order index b.
constexpr int h264_mv_cell(int b) {
  return 17 + 16 * (2 * (b >> 3) + ((b >> 1) & 1)) + 2 * ((b >> 2) & 1) + (b & 1);
}
// The raster position (4 * row + column) of the 4x4 block with decoding-order index b.
constexpr int h264_block_raster(int b) {
  return 4 * (2 * (b >> 3) + ((b >> 1) & 1)) + 2 * ((b >> 2) & 1) + (b & 1);
}

// Sub-macroblock partition k of an 8x8 block whose sub_mb_type has the shape bits `subFlags`
// (8x8, 8x4, 4x8 or 4x4): its offset and size in 4x4 blocks inside the 8x8 block.
struct H264SubPartition {
  int dx, dy, w, h;
};
constexpr H264SubPartition h264_sub_partition(uint32_t subFlags, int k) {
  int w = (subFlags & 0x18) ? 2 : 1;  // 8x8 or 8x4
  int h = (subFlags & 0x28) ? 2 : 1;  // 8x8 or 4x8
  return {w == 2 ? 0 : (k & 1), h == 2 ? 0 : (w == 2 ? k : k >> 1), w, h};
}

// mvpLX of the partition whose first 4x4 block is `block` (decoding order) and whose width is
// `w` 4x4 blocks, for reference index `ref` of list `list` (median rule with the D
// substitution for C).
void h264_mv_predict(const H264SliceDecoder* d, int list, int w, int block, int ref,
                     int16_t mvp[2]);
// The same for a partition of the whole macroblock (block 0, 4 blocks wide), inline: its
// neighbours are the cells A 16, B 1 and C 5, or D 0 where C is not available.
inline int16_t h264_median3(int16_t a, int16_t b, int16_t c) {
  int16_t lo = a < b ? a : b;
  int16_t hi = a < b ? b : a;
  return c < lo ? lo : c > hi ? hi : c;
}
inline void h264_mv_predict_16x16(const H264SliceDecoder* d, int list, int ref, int16_t mvp[2]) {
  const int8_t* refs = d->refGrid[list];
  const int16_t(*mvs)[2] = d->mvGrid[list];
  const int c = refs[5] > kH264RefUnavailable / 2 ? 5 : 0;
  const int8_t refA = refs[16], refB = refs[1], refC = refs[c];
  const int n = (refA == ref) + (refB == ref) + (refC == ref);
  const int16_t* from = nullptr;
  if (n == 1)
    from = mvs[refA == ref ? 16 : refB == ref ? 1 : c];
  else if (n == 0 && refB <= kH264RefUnavailable / 2 && refC <= kH264RefUnavailable / 2)
    from = mvs[16];
  if (from) {
    mvp[0] = from[0];
    mvp[1] = from[1];
    return;
  }
  mvp[0] = h264_median3(mvs[16][0], mvs[1][0], mvs[c][0]);
  mvp[1] = h264_median3(mvs[16][1], mvs[1][1], mvs[c][1]);
}
// The same, with the directional rules of 16x8 (shape 1) and 8x16 (shape 2) partitions
// `part`; shape 0 is the median rule.
void h264_mv_predict_part(const H264SliceDecoder* d, int list, int shape, int part, int ref,
                          int16_t mvp[2]);
// Fills one rectangle of the grids of list `list`: blocks of width w, height h (4x4 units)
// from the block at column x, row y. Inline: most calls know the size, and a whole macroblock
// (P_Skip, 16x16) becomes four row stores. The rectangles are 1, 2 or 4 blocks wide: their
// rows are stored whole rather than through a call of memset for a few bytes.
inline void h264_fill_ref(H264SliceDecoder* d, int list, int x, int y, int w, int h, int8_t ref) {
  int8_t* row = &d->refGrid[list][17 + 16 * y + x];
  const int8_t four[4] = {ref, ref, ref, ref};
  for (int j = 0; j < h; ++j, row += 16) {
    if (w == 4) {
      std::memcpy(row, four, 4);
    } else if (w == 2) {
      std::memcpy(row, four, 2);
    } else {
      for (int i = 0; i < w; ++i) row[i] = ref;
    }
  }
}

inline void h264_fill_mv(H264SliceDecoder* d, int list, int x, int y, int w, int h, int16_t mvx,
                         int16_t mvy) {
  const int16_t two[2][2] = {{mvx, mvy}, {mvx, mvy}};
  for (int j = 0; j < h; ++j) {
    int16_t(*row)[2] = &d->mvGrid[list][17 + 16 * (y + j) + x];
    if (w == 4) {
      std::memcpy(row, two, sizeof two);
      std::memcpy(row + 2, two, sizeof two);
    } else if (w == 2) {
      std::memcpy(row, two, sizeof two);
    } else {
      for (int i = 0; i < w; ++i) std::memcpy(row[i], two[0], sizeof two[0]);
    }
  }
}

// The neighbour cells (A column, B row, C and D) of `lists` lists from the motion records of
// the neighbouring macroblocks, and the macroblock's own cells cleared (-1, zero vectors).
void h264_load_motion(H264SliceDecoder* d, int lists);
// The same for a skipped macroblock (P_Skip, B_Skip), whose motion reads only the cells A 16,
// B 1, C 5 and D 0: the rest of the A column and B row is not loaded, and the macroblock's own
// cells are left to h264_skip_motion, which fills them all.
void h264_load_motion_whole(H264SliceDecoder* d, int lists);
// The cells of h264_load_motion (h264_load_motion_whole) from the records of the neighbours
// A, B, C and D given (null: not available), at the rows of a frame picture's: the right
// column of A, the bottom rows of B and C, the last block of D.
void h264_load_motion_of(H264SliceDecoder* d, int lists, const H264MbInfo* const abcd[4]);
void h264_load_motion_whole_of(H264SliceDecoder* d, int lists, const H264MbInfo* const abcd[4]);
// The same in an MBAFF frame, the neighbours found by picture row (Table 6-4) and converted to
// the current macroblock's field or frame terms; the macroblock's neighbour load
// (h264_load_neighbours_mbaff) has found their holders. The whole form loads the cells of
// h264_load_motion_whole alone where the neighbours need no conversion (the converting load
// fills and clears them all).
void h264_load_motion_mbaff(H264SliceDecoder* d, int lists);
void h264_load_motion_mbaff_whole(H264SliceDecoder* d, int lists);
// The macroblock's cells into the picture's motion records (an intra macroblock: no motion).
void h264_store_motion(H264SliceDecoder* d, int lists);
// `count` records from `records` on say no motion (index -1, no picture, zero vectors).
void h264_motion_records_unused(uint8_t* records, int32_t count);
// The motion record of macroblock `addr` of `picture` in list `list`, or null.
inline H264MotionRecord* h264_motion_record(const H264PictureRecord* picture, int list,
                                            int32_t addr) {
  uint8_t* base = picture->motion[list];
  if (!base) return nullptr;
  return reinterpret_cast<H264MotionRecord*>(base + std::size_t(addr) * kH264MotionBytesPerMb);
}

// The motion a neighbour lends to the cells of the motion grids in list `list`: its record,
// or none (null) with the reference byte the cells take instead: kH264RefUnavailable for a
// neighbour that is not available (`m` null), -1 for an intra neighbour or a list without
// records. `m` is a record of the current picture; its address is taken from its place
// there (the 16-bit mbAddr of the record wraps beyond 32767 macroblocks).
struct H264NeighbourMotion {
  const H264MotionRecord* record;
  int8_t missingRef;
};
inline H264NeighbourMotion h264_neighbour_motion(const H264SliceDecoder* d, int list,
                                                 const H264MbInfo* m) {
  if (!m) return {nullptr, kH264RefUnavailable};
  if (m->flags & kMbIntraMask) return {nullptr, -1};
  const H264PictureRecord* picture = d->context->picture;
  return {h264_motion_record(picture, list, int32_t(m - picture->mbInfo)), -1};
}

// The A column of the motion grids of list `list` (cells 16, 32, 48, 64) from the right column
// of the neighbour that lends `a`.
inline void h264_load_left_column(H264SliceDecoder* d, int list, H264NeighbourMotion a) {
  int8_t* refs = d->refGrid[list];
  int16_t(*mvs)[2] = d->mvGrid[list];
  for (int j = 0; j < 4; ++j) {
    int cell = 16 * (j + 1);
    if (a.record) {
      refs[cell] = a.record->ref[2 * (j >> 1) + 1];
      std::memcpy(mvs[cell], a.record->mv[4 * j + 3], sizeof mvs[0]);
    } else {
      refs[cell] = a.missingRef;
      mvs[cell][0] = mvs[cell][1] = 0;
    }
  }
}

// P_Skip and B_Skip motion (grids loaded): the flags and the vectors of the macroblock.
void h264_skip_motion(H264SliceDecoder* d);
// Direct motion of B_Direct_16x16, B_Skip (`subMask` 15) or of the direct 8x8 blocks of a
// B_8x8 macroblock (bit i for block i); false when it left the grids as they were (no
// co-located picture or macroblock, in damaged streams).
bool h264_direct_motion(H264SliceDecoder* d, int subMask);

// Temporal direct vectors of one co-located vector (8.4.1.2.3).
void h264_temporal_direct_mv(int32_t distScaleFactor, const int16_t mvCol[2], int16_t mvL0[2],
                             int16_t mvL1[2]);

// Inter prediction of the parsed macroblock into the work area; 1 when every partition had
// its references.
int32_t h264_inter_pred_mb(H264SliceDecoder* d);
// Fills a w x h block of `dst` (rows 64 bytes apart) with the samples at (x .. x + w - 1,
// y .. y + h - 1) of a plane of width x height samples, each coordinate clamped into the
// plane; `src` is the sample (x, y), inside or not.
void h264_emulate_edges(int32_t x, int32_t y, uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t height, int32_t stride, int32_t w, int32_t h);
