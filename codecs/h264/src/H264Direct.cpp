// Motion of skipped macroblocks (ITU-T H.264 clause 8.4.1.1) and of direct macroblocks and
// sub-macroblocks (8.4.1.2: spatial 8.4.1.2.2, temporal 8.4.1.2.3), over co-located pictures
// of every structure (frames, field pairs, MBAFF frames).
#include <cstring>

#include "H264MbFlags.h"
#include "H264Motion.h"
#include "H264RowSignals.h"

namespace {

// The 8x8 block's corner 4x4 block (raster) that stands for it under
// direct_8x8_inference_flag.
constexpr int kCorner[4] = {0, 3, 12, 15};

// The vector of one 4x4 block of the grid of `list` (the hot per-block case of h264_fill_mv).
inline void setMv(H264SliceDecoder* d, int list, int x, int y, int16_t mvx, int16_t mvy) {
  int16_t* cell = d->mvGrid[list][17 + 16 * y + x];
  cell[0] = mvx;
  cell[1] = mvy;
}

// The reference index of one 8x8 block (2x2 cells from column x0, row y0) of the grid of
// `list`.
inline void setRef8x8(H264SliceDecoder* d, int list, int x0, int y0, int8_t ref) {
  int8_t* cell = &d->refGrid[list][17 + 16 * y0 + x0];
  cell[0] = cell[1] = cell[16] = cell[17] = ref;
}

// MinPositive of clause 8.4.1.2.2.
int minPositive(int x, int y) { return x >= 0 && y >= 0 ? (x < y ? x : y) : (x > y ? x : y); }

// The co-located block of each 8x8 block of the current macroblock (clause 8.4.1.2.1,
// Table 8-8): its macroblock's motion records, and where in them its 8x8 block and its 4x4
// blocks lie.
struct Colocated {
  bool available = false;  // the co-located macroblock was decoded
  bool intra[4] = {true, true, true, true};
  const H264MotionRecord* rec[4][2] = {};
  // Co-located macroblocks of the other structure (MBAFF pairs): 8x8 block q reads the 8x8
  // block quad[q] and, for the corner block of its column, the 4x4 row row[q] there.
  bool remapped = false;
  int quad[4] = {0, 1, 2, 3};
  int row[4] = {0, 0, 2, 2};
  int vertMvScale = 0;  // 0 one to one, 1 frame to field, 2 field to frame
  // Temporal direct maps the co-located references by identity (another structure, or an
  // MBAFF frame), not through the slice's map of the co-located picture's lists.
  bool byIdentity = false;

  // refIdxCol, mvCol and the list they come from for raster block `raster` of 8x8 block `q`.
  int ref(int q, int raster, const int16_t** mv, int* list, uint8_t* refId = nullptr) const {
    static const int16_t kZero[2] = {0, 0};
    *mv = kZero;
    *list = 0;
    if (refId) *refId = 255;
    if (intra[q]) return -1;
    int quadCol = q, rasterCol = raster;
    if (remapped) {
      quadCol = quad[q];
      rasterCol = 4 * row[q] + (raster & 3);
    }
    for (int l = 0; l < 2; ++l) {
      if (rec[q][l] && rec[q][l]->ref[quadCol] >= 0) {
        *mv = rec[q][l]->mv[rasterCol];
        *list = l;
        if (refId) *refId = rec[q][l]->refId[quadCol];
        return rec[q][l]->ref[quadCol];
      }
    }
    return -1;
  }
};

void setColocatedMb(Colocated* col, int q, const H264PictureRecord* pic, int32_t addr) {
  const H264MbInfo& m = pic->mbInfo[addr];
  col->intra[q] = (m.flags & kMbIntraMask) != 0;
  for (int l = 0; l < 2; ++l) col->rec[q][l] = h264_motion_record(pic, l, addr);
}

// Every 8x8 block reads macroblock `addr` of `pic`, of the current macroblock's structure.
Colocated oneToOne(const H264PictureRecord* pic, int32_t addr) {
  Colocated col;
  if (pic->mbInfo[addr].sliceNum < 0) return col;
  col.available = true;
  for (int q = 0; q < 4; ++q) setColocatedMb(&col, q, pic, addr);
  return col;
}

// A frame macroblock over field macroblock `addr` of `pic` (Table 8-8, yM = 8 (its row's
// parity) + 4 (yCol / 8)): `half` 0 reads the field macroblock's upper 8x8 blocks, 1 its lower
// ones; the vertical vectors are doubled.
Colocated fieldToFrame(const H264PictureRecord* pic, int32_t addr, int half) {
  Colocated col = oneToOne(pic, addr);
  col.remapped = true;
  col.vertMvScale = 2;
  for (int q = 0; q < 4; ++q) {
    col.quad[q] = 2 * half + (q & 1);
    col.row[q] = 2 * half + (q >> 1);
  }
  return col;
}

// A field macroblock over the frame macroblocks `upper` and `lower` of `pic` (yM = (2 yCol)
// % 16 in the macroblock of yCol / 8): the upper 8x8 blocks read the upper macroblock, the
// lower ones the lower; the vertical vectors are halved.
Colocated frameToField(const H264PictureRecord* pic, int32_t upper, int32_t lower) {
  Colocated col;
  if (pic->mbInfo[upper].sliceNum < 0 || pic->mbInfo[lower].sliceNum < 0) return col;
  col.available = true;
  col.remapped = true;
  col.vertMvScale = 1;
  for (int q = 0; q < 4; ++q) {
    setColocatedMb(&col, q, pic, q >> 1 ? lower : upper);
    col.quad[q] = q;
    col.row[q] = 2 * (q >> 1);
  }
  return col;
}

// The record of structure `s` of the co-located frame store, when it is there.
const H264PictureRecord* colocatedRecord(const H264SliceContext* c, const FrameStore* fs,
                                         int32_t s) {
  const H264PictureRecord* pic = &fs->pictures[s];
  // Its presence as it was when the slice was queued (a picture job runs while the caller
  // marks pictures).
  if (c->slice->colocatedFlags[s] == -1 || !pic->mbInfo) return nullptr;
  return pic;
}

// The co-located selection of clause 8.4.1.2.1 (Tables 8-6 and 8-8) by the case code of the
// slice set-up: colocated field + 2 colocated MBAFF + 3 current field + 6 current MBAFF.
// Each reader first waits for the co-located rows it reads.
Colocated colocatedOf(const H264SliceDecoder* d) {
  const H264SliceContext* c = d->context;
  const H264PictureRecord* ref1 = c->slice->refList[1][0];
  if (!ref1 || !ref1->mbInfo) return {};
  const FrameStore* fs = ref1->frameStore;
  const int32_t w = c->widthMbs;
  H264RowProgress* progress = c->progress;
  switch (c->colocatedCode) {
    case 0:    // frame with frame
    case 4: {  // field with field (either parity)
      h264_ref_lines_needed(progress, ref1, 16 * d->mbY);
      return oneToOne(ref1, d->mbAddr);
    }
    case 1: {  // frame over a field pair: the field chosen by distance, at row mbY / 2
      const H264PictureRecord* pic =
          colocatedRecord(c, fs, c->colocatedBottom ? kStructBottom : kStructTop);
      if (!pic) return {};
      h264_ref_lines_needed(progress, pic, 16 * (d->mbY >> 1));
      Colocated col = fieldToFrame(pic, (d->mbY >> 1) * w + d->mbX, d->mbY & 1);
      col.byIdentity = true;
      return col;
    }
    case 3: {  // field over a frame: the two frame macroblocks of its rows
      const H264PictureRecord* pic = colocatedRecord(c, fs, kStructFrame);
      if (!pic) return {};
      h264_ref_lines_needed(progress, pic, 16 * (2 * d->mbY + 1));
      int32_t upper = 2 * d->mbY * w + d->mbX;
      Colocated col = frameToField(pic, upper, upper + w);
      col.byIdentity = true;
      return col;
    }
    case 5: {  // field over an MBAFF frame: the pair at its place
      const H264PictureRecord* pic = colocatedRecord(c, fs, kStructFrame);
      if (!pic) return {};
      h264_ref_lines_needed(progress, pic, 16 * (2 * d->mbY + 1));
      int32_t top = 2 * (d->mbY * w + d->mbX);
      // A field pair is one macroblock of each parity (one to one); a frame pair two frame
      // macroblocks.
      Colocated col = pic->mbInfo[top].flags & kMbField ? oneToOne(pic, top + c->bottomFieldFlag)
                                                        : frameToField(pic, top, top + 1);
      col.byIdentity = true;
      return col;
    }
    case 7: {  // MBAFF over a field pair
      int32_t addr = (d->mbY >> 1) * w + d->mbX;
      Colocated col;
      if (d->pairField) {  // the field of the macroblock's parity, one to one
        const H264PictureRecord* pic =
            colocatedRecord(c, fs, d->bottom ? kStructBottom : kStructTop);
        if (!pic) return {};
        h264_ref_lines_needed(progress, pic, 16 * (d->mbY >> 1));
        col = oneToOne(pic, addr);
      } else {  // a frame macroblock: the field chosen by distance, its own half of it
        const H264PictureRecord* pic =
            colocatedRecord(c, fs, c->colocatedBottom ? kStructBottom : kStructTop);
        if (!pic) return {};
        h264_ref_lines_needed(progress, pic, 16 * (d->mbY >> 1));
        col = fieldToFrame(pic, addr, d->bottom);
      }
      col.byIdentity = true;
      return col;
    }
    case 8: {  // MBAFF frames both: the co-located pair at the same place
      // Its pair's bottom row is decoded before its motion is read.
      h264_ref_lines_needed(progress, ref1, 16 * (d->mbY | 1));
      int32_t top = d->mbAddr & ~1;
      if (ref1->mbInfo[top].sliceNum < 0 || ref1->mbInfo[top + 1].sliceNum < 0) return {};
      bool colField = (ref1->mbInfo[top].flags & kMbField) != 0;
      Colocated col;
      if (colField == (d->pairField != 0)) {
        col = oneToOne(ref1, d->mbAddr);
      } else if (d->pairField) {  // a field macroblock over a frame pair reads both
        col = frameToField(ref1, top, top + 1);
      } else {  // a frame macroblock over a field pair reads the field chosen by distance
        col = fieldToFrame(ref1, top + c->colocatedBottom, d->bottom);
      }
      col.byIdentity = true;
      return col;
    }
    default:  // no conforming stream pairs these structures
      return {};
  }
}

// refIdxL0 of temporal direct where the co-located picture has another structure (or is an
// MBAFF frame): the lowest index of the current macroblock's list 0 that refers to the
// co-located block's reference `refId` as the macroblock sees it (the frame holding it for a
// frame macroblock; for a field macroblock the field itself, or the field of its own parity of
// a frame).
int mapColocatedRef(const H264SliceDecoder* d, uint8_t refId) {
  if (refId == 255) return 0;
  const H264SliceContext* c = d->context;
  bool field = d->mbaff ? d->pairField != 0 : c->fieldPicFlag != 0;
  int32_t bottom = d->mbaff ? d->bottom : c->bottomFieldFlag;
  int set = d->mbaff && d->pairField ? 2 + 2 * d->bottom : 0;
  int32_t target = refId & ~3;
  if (field) target = (refId & 3) ? refId : target + 1 + bottom;
  int32_t n = c->slice->refCount[set] < 32 ? c->slice->refCount[set] : 32;
  for (int i = 0; i < n; ++i) {
    const H264PictureRecord* r = c->slice->refList[set][i];
    if (r && r->identifier == target) return i;
  }
  return 0;
}

// The sub-macroblock word of a direct 8x8 block: 8x8 or 4x4 detail, and its lists.
uint16_t directSubType(bool detail, int ref0, int ref1) {
  uint32_t t = kMbDirect | (detail ? kMbPart8x8 : kMbPart16x16);
  if (ref0 >= 0) t |= kMbP0L0;
  if (ref1 >= 0) t |= kMbP0L1;
  return uint16_t(t);
}

// The vectors of a direct 8x8 block (2x2 cells from column x0, row y0) of the grid of `list`,
// one packed pair (x in the low half as the grid holds it).
inline void setMv8x8(H264SliceDecoder* d, int list, int x0, int y0, const uint32_t pair[2]) {
  int16_t(*cell)[2] = &d->mvGrid[list][17 + 16 * y0 + x0];
  std::memcpy(cell, pair, 2 * sizeof pair[0]);
  std::memcpy(cell + 16, pair, 2 * sizeof pair[0]);
}

// Spatial direct with direct_8x8_inference_flag over a co-located macroblock of the same
// structure and address (frame over frame, field over field, an MBAFF pair over one of its
// kind; its rows waited for and its decoding checked): one co-located macroblock for the four
// 8x8 blocks, read only where colZeroFlag can matter (a list that takes reference 0 with a
// vector), and the cells filled whole where every 8x8 block of a list moves alike. The same
// result as the general walk below.
void spatialDirectOneToOne(H264SliceDecoder* d, const H264PictureRecord* ref1, int subMask) {
  const H264SliceContext* c = d->context;
  const int32_t addr = d->mbAddr;
  const H264MbInfo& colMb = ref1->mbInfo[addr];
  if (subMask == 15) d->mb.flags |= kMbPart8x8;

  int ref[2];
  int16_t mvp[2][2] = {{0, 0}, {0, 0}};
  for (int l = 0; l < 2; ++l) {
    const int8_t* refs = d->refGrid[l];
    int cc = refs[5] > kH264RefUnavailable / 2 ? 5 : 0;
    ref[l] = minPositive(refs[16], minPositive(refs[1], refs[cc]));
    if (ref[l] < 0) ref[l] = -1;
  }
  const bool zeroPred = ref[0] < 0 && ref[1] < 0;
  if (zeroPred) {
    ref[0] = ref[1] = 0;
  } else {
    for (int l = 0; l < 2; ++l)
      if (ref[l] >= 0) h264_mv_predict_16x16(d, l, ref[l], mvp[l]);
  }

  // colZeroFlag of each 8x8 block (bit q), from the corner 4x4 block of the co-located one.
  uint32_t colZero = 0;
  if (!zeroPred && (ref[0] == 0 || ref[1] == 0) && c->colocatedShortTerm &&
      !(colMb.flags & kMbIntraMask)) {
    const H264MotionRecord* rec0 = h264_motion_record(ref1, 0, addr);
    const H264MotionRecord* rec1 = h264_motion_record(ref1, 1, addr);
    for (int q = 0; q < 4; ++q) {
      const H264MotionRecord* r = rec0 && rec0->ref[q] >= 0   ? rec0
                                  : rec1 && rec1->ref[q] >= 0 ? rec1
                                                              : nullptr;
      if (!r || r->ref[q] != 0) continue;
      const int16_t* mv = r->mv[kCorner[q]];
      if (uint32_t(mv[0] + 1) <= 2 && uint32_t(mv[1] + 1) <= 2) colZero |= 1u << q;
    }
  }

  for (int l = 0; l < 2; ++l) {
    const int8_t r = int8_t(ref[l]);
    uint32_t moving = 0;
    if (!zeroPred && ref[l] >= 0) std::memcpy(&moving, mvp[l], sizeof moving);
    // The 8x8 blocks whose vector colZeroFlag sets to zero.
    const uint32_t still = ref[l] == 0 ? colZero : 0;
    if (subMask == 15 && (still == 0 || moving == 0)) {
      const uint32_t row[4] = {moving, moving, moving, moving};
      for (int j = 0; j < 4; ++j) {
        std::memset(&d->refGrid[l][17 + 16 * j], r, 4);
        std::memcpy(d->mvGrid[l][17 + 16 * j], row, sizeof row);
      }
      continue;
    }
    for (int q = 0; q < 4; ++q) {
      if (!(subMask & (1 << q))) continue;
      const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
      setRef8x8(d, l, x0, y0, r);
      const uint32_t v = (still >> q) & 1 ? 0 : moving;
      const uint32_t pair[2] = {v, v};
      setMv8x8(d, l, x0, y0, pair);
    }
  }
  const uint16_t subType = directSubType(false, ref[0], ref[1]);
  for (int q = 0; q < 4; ++q)
    if (subMask & (1 << q)) d->mb.subMbType[q] = subType;
}

// Temporal direct with direct_8x8_inference_flag over a co-located macroblock of the same
// structure (frame over frame, field over field; its rows waited for and its decoding
// checked): each 8x8 block scales the vector of the corner 4x4 block of the co-located one
// (list 0's motion, else list 1's) and maps its reference through the slice's map of the
// co-located picture's lists, as the general walk below does for these structures.
void temporalDirectOneToOne(H264SliceDecoder* d, const H264PictureRecord* ref1, int subMask) {
  const H264SliceContext* c = d->context;
  const int32_t addr = d->mbAddr;
  const H264MbInfo& colMb = ref1->mbInfo[addr];
  if (subMask == 15) d->mb.flags |= kMbPart8x8;
  const bool intra = (colMb.flags & kMbIntraMask) != 0;
  const H264MotionRecord* recs[2] = {h264_motion_record(ref1, 0, addr),
                                     h264_motion_record(ref1, 1, addr)};
  const uint16_t subType = directSubType(false, 0, 0);
  for (int q = 0; q < 4; ++q) {
    if (!(subMask & (1 << q))) continue;
    int ref0 = 0;
    int16_t mvCol[2] = {0, 0};
    for (int l = 0; l < 2 && !intra; ++l) {
      const H264MotionRecord* r = recs[l];
      if (!r || r->ref[q] < 0) continue;
      const uint8_t mapped = c->colocatedMap[0][l][r->ref[q] & 31];
      ref0 = mapped == 255 ? 0 : mapped;
      mvCol[0] = r->mv[kCorner[q]][0];
      mvCol[1] = r->mv[kCorner[q]][1];
      break;
    }
    int16_t mv[2][2];
    h264_temporal_direct_mv(c->distScaleFactor[0][ref0], mvCol, mv[0], mv[1]);
    const int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    for (int l = 0; l < 2; ++l) {
      uint32_t pair[2];
      std::memcpy(&pair[0], mv[l], sizeof pair[0]);
      pair[1] = pair[0];
      setMv8x8(d, l, x0, y0, pair);
    }
    setRef8x8(d, 0, x0, y0, int8_t(ref0));
    setRef8x8(d, 1, x0, y0, 0);
    d->mb.subMbType[q] = subType;
  }
}

}  // namespace

void h264_temporal_direct_mv(int32_t distScaleFactor, const int16_t mvCol[2], int16_t mvL0[2],
                             int16_t mvL1[2]) {
  for (int k = 0; k < 2; ++k) {
    mvL0[k] = int16_t((distScaleFactor * mvCol[k] + 128) >> 8);
    mvL1[k] = int16_t(mvL0[k] - mvCol[k]);
  }
}

void h264_skip_motion(H264SliceDecoder* d) {
  const H264SliceContext* c = d->context;
  if (c->sliceType == 1 || c->sliceType == 6) {  // B
    d->mb.flags |= kMbSkip | kMbDirect;
    // Without direct motion (no co-located macroblock, in damaged streams) the macroblock's
    // cells take no motion, as the motion load would have left them.
    if (!h264_direct_motion(d, 15)) {
      for (int l = 0; l < 2; ++l) {
        h264_fill_ref(d, l, 0, 0, 4, 4, -1);
        h264_fill_mv(d, l, 0, 0, 4, 4, 0, 0);
      }
    }
    return;
  }
  d->mb.flags |= kMbSkip | kMbPart16x16 | kMbP0L0 | kMbP1L0;
  const int8_t* refs = d->refGrid[0];
  const int16_t(*mvs)[2] = d->mvGrid[0];
  int16_t mv[2] = {0, 0};
  bool zero = refs[16] <= kH264RefUnavailable / 2 || refs[1] <= kH264RefUnavailable / 2 ||
              (refs[16] == 0 && mvs[16][0] == 0 && mvs[16][1] == 0) ||
              (refs[1] == 0 && mvs[1][0] == 0 && mvs[1][1] == 0);
  if (!zero) h264_mv_predict_16x16(d, 0, 0, mv);
  h264_fill_ref(d, 0, 0, 0, 4, 4, 0);
  h264_fill_mv(d, 0, 0, 0, 4, 4, mv[0], mv[1]);
}

bool h264_direct_motion(H264SliceDecoder* d, int subMask) {
  const H264SliceContext* c = d->context;
  const H264PictureRecord* ref1 = c->slice->refList[1][0];
  if (!ref1) return false;
  // The co-located macroblock at the same address and of the same structure, as
  // `colocatedOf` finds it for these cases (its rows waited for first; one never decoded, in
  // damaged streams, leaves the grids as they are).
  const bool spatial = c->slice->header.direct_spatial_mv_pred_flag != 0;
  if (c->sps->direct_8x8_inference_flag && ref1->mbInfo) {
    if (c->colocatedCode == 0 || c->colocatedCode == 4) {  // frame with frame, field with field
      h264_ref_lines_needed(c->progress, ref1, 16 * d->mbY);
      if (ref1->mbInfo[d->mbAddr].sliceNum < 0) return false;
      if (spatial)
        spatialDirectOneToOne(d, ref1, subMask);
      else
        temporalDirectOneToOne(d, ref1, subMask);
      return true;
    }
    if (spatial && c->colocatedCode == 8) {  // MBAFF frames both, a pair over one of its kind
      h264_ref_lines_needed(c->progress, ref1, 16 * (d->mbY | 1));
      const int32_t top = d->mbAddr & ~1;
      if (ref1->mbInfo[top].sliceNum < 0 || ref1->mbInfo[top + 1].sliceNum < 0) return false;
      if (((ref1->mbInfo[top].flags & kMbField) != 0) == (d->pairField != 0)) {
        spatialDirectOneToOne(d, ref1, subMask);
        return true;
      }
    }
  }
  Colocated col = colocatedOf(d);
  // A co-located macroblock that was never decoded (damaged streams): the grids stay.
  if (!col.available) return false;
  bool inference = c->sps->direct_8x8_inference_flag != 0;
  bool whole = subMask == 15 && !(d->mb.flags & kMbPart8x8);
  if (whole) d->mb.flags |= kMbPart8x8;

  if (c->slice->header.direct_spatial_mv_pred_flag) {
    // Reference indices and predictors from the neighbours of the whole macroblock.
    int ref[2];
    int16_t mvp[2][2] = {{0, 0}, {0, 0}};
    for (int l = 0; l < 2; ++l) {
      const int8_t* refs = d->refGrid[l];
      int cc = refs[5] > kH264RefUnavailable / 2 ? 5 : 0;
      ref[l] = minPositive(refs[16], minPositive(refs[1], refs[cc]));
      if (ref[l] < 0) ref[l] = -1;
    }
    bool zeroPred = ref[0] < 0 && ref[1] < 0;
    if (zeroPred) {
      ref[0] = ref[1] = 0;
    } else {
      for (int l = 0; l < 2; ++l)
        if (ref[l] >= 0) h264_mv_predict(d, l, 4, 0, ref[l], mvp[l]);
    }
    // A whole macroblock's reference indices four cells a store.
    if (subMask == 15) {
      for (int l = 0; l < 2; ++l) {
        const int8_t row[4] = {int8_t(ref[l]), int8_t(ref[l]), int8_t(ref[l]), int8_t(ref[l])};
        for (int r = 0; r < 4; ++r) std::memcpy(&d->refGrid[l][17 + 16 * r], row, sizeof row);
      }
    }
    for (int q = 0; q < 4; ++q) {
      if (!(subMask & (1 << q))) continue;
      int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
      if (subMask != 15)
        for (int l = 0; l < 2; ++l) setRef8x8(d, l, x0, y0, int8_t(ref[l]));
      if (inference) {
        // The corner block decides for the whole 8x8 block: one vector a list, stored two
        // cells a row.
        const int16_t* mvCol;
        int listCol;
        int refCol = col.ref(q, kCorner[q], &mvCol, &listCol);
        bool colZero = c->colocatedShortTerm && refCol == 0 && mvCol[0] >= -1 && mvCol[0] <= 1 &&
                       mvCol[1] >= -1 && mvCol[1] <= 1;
        for (int l = 0; l < 2; ++l) {
          bool zero = zeroPred || ref[l] < 0 || (ref[l] == 0 && colZero);
          int16_t mvx = zero ? 0 : mvp[l][0], mvy = zero ? 0 : mvp[l][1];
          const int16_t two[2][2] = {{mvx, mvy}, {mvx, mvy}};
          std::memcpy(d->mvGrid[l][17 + 16 * y0 + x0], two, sizeof two);
          std::memcpy(d->mvGrid[l][33 + 16 * y0 + x0], two, sizeof two);
        }
        d->mb.subMbType[q] = directSubType(false, ref[0], ref[1]);
        continue;
      }
      // Without the inference each 4x4 block decides for itself, and the vectors may differ
      // inside the 8x8 block.
      for (int k = 0; k < 4; ++k) {
        int x = x0 + (k & 1), y = y0 + (k >> 1);
        const int16_t* mvCol;
        int listCol;
        int refCol = col.ref(q, 4 * y + x, &mvCol, &listCol);
        bool colZero = c->colocatedShortTerm && refCol == 0 && mvCol[0] >= -1 && mvCol[0] <= 1 &&
                       mvCol[1] >= -1 && mvCol[1] <= 1;
        for (int l = 0; l < 2; ++l) {
          bool zero = zeroPred || ref[l] < 0 || (ref[l] == 0 && colZero);
          setMv(d, l, x, y, zero ? 0 : mvp[l][0], zero ? 0 : mvp[l][1]);
        }
      }
      d->mb.subMbType[q] = directSubType(true, ref[0], ref[1]);
    }
    return true;
  }

  // Temporal direct.
  int variant = d->mbaff && d->pairField ? 1 + d->bottom : 0;
  for (int q = 0; q < 4; ++q) {
    if (!(subMask & (1 << q))) continue;
    int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    int ref0 = 0;
    // Under the inference the corner block decides for the whole 8x8 block: one derivation,
    // its vectors stored two cells a row; without it each 4x4 block derives its own.
    for (int k = 0; k < (inference ? 1 : 4); ++k) {
      int x = x0 + (k & 1), y = y0 + (k >> 1);
      int raster = 4 * y + x;
      const int16_t* mvCol;
      int listCol;
      uint8_t refId;
      int refCol = col.ref(q, inference ? kCorner[q] : raster, &mvCol, &listCol, &refId);
      if (refCol >= 0 && col.byIdentity) {
        ref0 = mapColocatedRef(d, refId);
      } else if (refCol >= 0) {
        uint8_t mapped = c->colocatedMap[0][listCol][refCol & 31];
        ref0 = mapped == 255 ? 0 : mapped;
      }
      int16_t mv0[2], mv1[2];
      int16_t scaled[2] = {mvCol[0], mvCol[1]};
      if (col.vertMvScale == 1) scaled[1] = int16_t(scaled[1] / 2);
      if (col.vertMvScale == 2) scaled[1] = int16_t(scaled[1] * 2);
      h264_temporal_direct_mv(c->distScaleFactor[variant][ref0], scaled, mv0, mv1);
      if (inference) {
        const int16_t two0[2][2] = {{mv0[0], mv0[1]}, {mv0[0], mv0[1]}};
        const int16_t two1[2][2] = {{mv1[0], mv1[1]}, {mv1[0], mv1[1]}};
        std::memcpy(d->mvGrid[0][17 + 16 * y0 + x0], two0, sizeof two0);
        std::memcpy(d->mvGrid[0][33 + 16 * y0 + x0], two0, sizeof two0);
        std::memcpy(d->mvGrid[1][17 + 16 * y0 + x0], two1, sizeof two1);
        std::memcpy(d->mvGrid[1][33 + 16 * y0 + x0], two1, sizeof two1);
      } else {
        setMv(d, 0, x, y, mv0[0], mv0[1]);
        setMv(d, 1, x, y, mv1[0], mv1[1]);
      }
    }
    setRef8x8(d, 0, x0, y0, int8_t(ref0));
    setRef8x8(d, 1, x0, y0, 0);
    d->mb.subMbType[q] = directSubType(!inference, 0, 0);
  }
  return true;
}
