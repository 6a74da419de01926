// Motion vector prediction (ITU-T H.264 clause 8.4.1.3) over the motion grids, and the
// neighbour cells of the grids loaded from and stored into the pictures' motion records.
#include <cstddef>
#include <cstring>

#include "H264MbFlags.h"
#include "H264Motion.h"

namespace {

// Whether the above-right 4x4 block of a partition can have been decoded, by r + w (r the raster
// position of its first block, w its width in 4x4 blocks), 1..16. Partitions of the top row
// always pass: the reference byte of the cell carries the above macroblocks' availability.
constexpr uint8_t kAboveRightDecoded[17] = {0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0};

// The C neighbour of the partition at `cell` (raster position r, width w), or D in its place.
int cellC(const H264SliceDecoder* d, int list, int cell, int r, int w) {
  int c = cell - 16 + w;
  if (d->refGrid[list][c] > kH264RefUnavailable / 2 && kAboveRightDecoded[r + w]) return c;
  if (d->mbaff && (r & 3) == 0 && r > 0) return h264_mbaff_d_cell(r >> 2);
  return cell - 17;
}

void copyMv(const int16_t* from, int16_t mvp[2]) {
  mvp[0] = from[0];
  mvp[1] = from[1];
}

}  // namespace

void h264_mv_predict(const H264SliceDecoder* d, int list, int w, int block, int ref,
                     int16_t mvp[2]) {
  int cell = h264_mv_cell(block);
  const int8_t* refs = d->refGrid[list];
  const int16_t(*mvs)[2] = d->mvGrid[list];
  int a = cell - 1;
  int b = cell - 16;
  int c = cellC(d, list, cell, h264_block_raster(block), w);
  int8_t refA = refs[a], refB = refs[b], refC = refs[c];
  int n = (refA == ref) + (refB == ref) + (refC == ref);
  if (n == 1) {
    copyMv(mvs[refA == ref ? a : refB == ref ? b : c], mvp);
    return;
  }
  if (n == 0 && refB <= kH264RefUnavailable / 2 && refC <= kH264RefUnavailable / 2) {
    copyMv(mvs[a], mvp);
    return;
  }
  mvp[0] = h264_median3(mvs[a][0], mvs[b][0], mvs[c][0]);
  mvp[1] = h264_median3(mvs[a][1], mvs[b][1], mvs[c][1]);
}

void h264_mv_predict_part(const H264SliceDecoder* d, int list, int shape, int part, int ref,
                          int16_t mvp[2]) {
  const int8_t* refs = d->refGrid[list];
  const int16_t(*mvs)[2] = d->mvGrid[list];
  if (shape == 1) {  // 16x8: the upper half from B, the lower from A
    int cell = h264_mv_cell(part ? 8 : 0);
    int n = part ? cell - 1 : cell - 16;
    if (refs[n] == ref) return copyMv(mvs[n], mvp);
    return h264_mv_predict(d, list, 4, part ? 8 : 0, ref, mvp);
  }
  if (shape == 2) {  // 8x16: the left half from A, the right from C
    int block = part ? 4 : 0;
    int cell = h264_mv_cell(block);
    int n = part ? cellC(d, list, cell, h264_block_raster(block), 2) : cell - 1;
    if (refs[n] == ref) return copyMv(mvs[n], mvp);
    return h264_mv_predict(d, list, 2, block, ref, mvp);
  }
  h264_mv_predict_16x16(d, list, ref, mvp);
}

namespace {

// Where a neighbour's motion lies in the records of every list: the byte offset of its
// record, or none (-1) with the reference byte its cells take instead (as
// h264_neighbour_motion tells them), found once for both lists.
struct NeighbourPlace {
  std::ptrdiff_t offset;
  int8_t missingRef;
};
NeighbourPlace neighbourPlace(const H264PictureRecord* picture, const H264MbInfo* m) {
  if (!m) return {-1, kH264RefUnavailable};
  if (m->flags & kMbIntraMask) return {-1, -1};
  return {std::ptrdiff_t(m - picture->mbInfo) * kH264MotionBytesPerMb, -1};
}
const H264MotionRecord* recordAt(const uint8_t* base, const NeighbourPlace& p) {
  return base && p.offset >= 0 ? reinterpret_cast<const H264MotionRecord*>(base + p.offset)
                               : nullptr;
}

// One neighbour cell from raster block `raster` of the record `rec` (null: none, the cell
// takes `missingRef`).
void loadCell(H264SliceDecoder* d, int list, int cell, const H264MotionRecord* rec,
              int8_t missingRef, int raster) {
  int16_t* mv = d->mvGrid[list][cell];
  if (!rec) {
    d->refGrid[list][cell] = missingRef;
    mv[0] = mv[1] = 0;
    return;
  }
  int quad = 2 * (raster >> 3) + ((raster & 3) >> 1);
  d->refGrid[list][cell] = rec->ref[quad];
  std::memcpy(mv, rec->mv[raster], sizeof rec->mv[0]);
}

}  // namespace

namespace {

// The neighbour cells and the cleared own cells of h264_load_motion from the records of A to
// D (null: not available); `Whole` loads only the cells a skipped macroblock reads (A 16, B 1,
// C 5 and D 0) and leaves its own cells to the skip motion.
template <bool Whole>
void loadMotion(H264SliceDecoder* d, int lists, const H264MbInfo* mbA, const H264MbInfo* mbB,
                const H264MbInfo* mbC, const H264MbInfo* mbD) {
  const H264PictureRecord* picture = d->context->picture;
  const NeighbourPlace placeA = neighbourPlace(picture, mbA);
  const NeighbourPlace placeB = neighbourPlace(picture, mbB);
  const NeighbourPlace placeC = neighbourPlace(picture, mbC);
  const NeighbourPlace placeD = neighbourPlace(picture, mbD);
  for (int l = 0; l < lists; ++l) {
    int8_t* refs = d->refGrid[l];
    int16_t(*mvs)[2] = d->mvGrid[l];
    const uint8_t* base = picture->motion[l];
    if (Whole) {
      loadCell(d, l, 1, recordAt(base, placeB), placeB.missingRef, 12);
      loadCell(d, l, 16, recordAt(base, placeA), placeA.missingRef, 3);
    } else if (const H264MotionRecord* b = recordAt(base, placeB)) {
      // B: the bottom row of the macroblock above, copied whole.
      refs[1] = refs[2] = b->ref[2];
      refs[3] = refs[4] = b->ref[3];
      std::memcpy(mvs[1], b->mv[12], 4 * sizeof mvs[0]);
    } else {
      std::memset(refs + 1, placeB.missingRef, 4);
      std::memset(mvs[1], 0, 4 * sizeof mvs[0]);
    }
    // A: the right column of the macroblock on the left.
    if (!Whole) h264_load_left_column(d, l, {recordAt(base, placeA), placeA.missingRef});
    loadCell(d, l, 5, recordAt(base, placeC), placeC.missingRef, 12);
    loadCell(d, l, 0, recordAt(base, placeD), placeD.missingRef, 15);
    if (Whole) continue;
    for (int j = 0; j < 4; ++j) {
      std::memset(refs + 17 + 16 * j, -1, 4);
      std::memset(mvs[17 + 16 * j], 0, 4 * sizeof mvs[0]);
    }
  }
}

}  // namespace

void h264_load_motion(H264SliceDecoder* d, int lists) {
  if (d->mbaff) return h264_load_motion_mbaff(d, lists);
  loadMotion<false>(d, lists, d->mbA, d->mbB, d->mbC, d->mbD);
}

void h264_load_motion_whole(H264SliceDecoder* d, int lists) {
  if (d->mbaff) return h264_load_motion_mbaff_whole(d, lists);
  loadMotion<true>(d, lists, d->mbA, d->mbB, d->mbC, d->mbD);
}

void h264_load_motion_of(H264SliceDecoder* d, int lists, const H264MbInfo* const abcd[4]) {
  loadMotion<false>(d, lists, abcd[0], abcd[1], abcd[2], abcd[3]);
}

void h264_load_motion_whole_of(H264SliceDecoder* d, int lists, const H264MbInfo* const abcd[4]) {
  loadMotion<true>(d, lists, abcd[0], abcd[1], abcd[2], abcd[3]);
}

namespace {
// The record of a macroblock without motion in a list: zero vectors, index -1, no picture.
constexpr H264MotionRecord noMotion() {
  H264MotionRecord r{};
  for (int q = 0; q < 4; ++q) {
    r.ref[q] = -1;
    r.refId[q] = 255;
  }
  return r;
}
constexpr H264MotionRecord kNoMotion = noMotion();
}  // namespace

void h264_motion_records_unused(uint8_t* records, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(records + std::size_t(i) * kH264MotionBytesPerMb, &kNoMotion,
                offsetof(H264MotionRecord, reserved));
}

void h264_store_motion(H264SliceDecoder* d, int lists) {
  const H264SliceContext* c = d->context;
  bool intra = (d->mb.flags & kMbIntraMask) != 0;
  // The records' motion shape for the loop filter (H264MbInfo::motionShape): a list without a
  // record, or with no block using it, moves as one.
  // A list 1 record this call leaves as it was is not known. One 16x16 partition moves as one
  // block by its shape, so only the other shapes test their vectors.
  bool uniform = true;
  bool test = !intra && (d->mb.flags & (kMbPart16x16 | kMbPart16x8 | kMbPart8x16 | kMbPart8x8)) !=
                            kMbPart16x16;
  bool known = lists > 1 || !h264_motion_record(c->picture, 1, d->mbAddr);
  // Outside B slices list 1 has no motion: its cells were never loaded for the slice (they
  // hold what an earlier slice left), so its record, where the picture has one, takes none.
  if (lists > 1 && c->sliceType != 1 && c->sliceType != 6) {
    if (H264MotionRecord* rec = h264_motion_record(c->picture, 1, d->mbAddr))
      std::memcpy(rec, &kNoMotion, offsetof(H264MotionRecord, reserved));
    lists = 1;
  }
  for (int l = 0; l < lists; ++l) {
    H264MotionRecord* rec = h264_motion_record(c->picture, l, d->mbAddr);
    if (!rec) continue;
    // Field macroblocks of an MBAFF frame refer to the fields of their parity's lists.
    int set = d->mbaff && d->pairField ? 2 + 2 * d->bottom : 0;
    if (intra) {
      std::memcpy(rec, &kNoMotion, offsetof(H264MotionRecord, reserved));
      continue;
    }
    for (int y = 0; y < 4; ++y)
      std::memcpy(rec->mv[4 * y], d->mvGrid[l][17 + 16 * y], 4 * sizeof rec->mv[0]);
    const int8_t* grid = d->refGrid[l];
    const int8_t refs[4] = {grid[17], grid[19], grid[49], grid[51]};
    std::memcpy(rec->ref, refs, sizeof refs);
    // refIds[0] holds the 255 of an index below 0. Four equal indices (a macroblock predicted
    // whole, or skipped) look their picture up once.
    const uint8_t* ids = c->refIds[set + l];
    auto id = [ids](int8_t ref) { return ref < 0 ? ids[0] : ids[(ref & 31) + 1]; };
    uint32_t four;
    std::memcpy(&four, refs, sizeof four);
    if (four == (four & 0xFFu) * 0x01010101u) {
      std::memset(rec->refId, id(refs[0]), sizeof rec->refId);
    } else {
      for (int q = 0; q < 4; ++q) rec->refId[q] = id(refs[q]);
    }
    // The list moves as one when no block uses it, or all use one picture with one vector.
    uint32_t negative = four & 0x80808080u;
    if (!test || negative == 0x80808080u || !uniform) continue;
    uint32_t idsStored;
    std::memcpy(&idsStored, rec->refId, 4);
    if (negative || idsStored != (idsStored & 0xFFu) * 0x01010101u) {
      uniform = false;
      continue;
    }
    uint32_t first;
    std::memcpy(&first, d->mvGrid[l][17], 4);
    const uint64_t pair = first * 0x0000000100000001ull;
    uint64_t differ = 0;
    for (int y = 0; y < 4; ++y) {
      uint64_t v[2];
      std::memcpy(v, d->mvGrid[l][17 + 16 * y], 16);
      differ |= (v[0] ^ pair) | (v[1] ^ pair);
    }
    uniform = differ == 0;
  }
  d->mb.motionShape = !known ? kMotionUnknown : uniform ? kMotionUniform : kMotionSplit;
}
