// Motion of skipped macroblocks (ITU-T H.264 clause 8.4.1.1) and of direct macroblocks and
// sub-macroblocks (8.4.1.2: spatial 8.4.1.2.2, temporal 8.4.1.2.3), for current and
// co-located pictures of the same structure (both frames or both fields).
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

Colocated colocatedOf(const H264SliceDecoder* d) {
  Colocated col;
  const H264SliceContext* c = d->context;
  const H264PictureRecord* pic = c->slice->refList[1][0];
  if (!pic || !pic->mbInfo) return col;
  // Frame with frame (code 0), field with field (code 4) and MBAFF frames both (code 8) are
  // read; no other structure pair has co-located motion here.
  if (c->colocatedCode != 0 && c->colocatedCode != 4 && c->colocatedCode != 8) return col;
  // The co-located macroblock's motion is read once its row (for MBAFF its pair's bottom
  // row) is decoded.
  h264_ref_lines_needed(c->progress, pic, 16 * (c->colocatedCode == 8 ? (d->mbY | 1) : d->mbY));
  if (c->colocatedCode == 8) {
    // MBAFF frames both: the co-located pair at the same place; a frame macroblock over a
    // field pair reads the field chosen by distance, the half of the current macroblock; a
    // field macroblock over a frame pair reads both frame macroblocks (direct 8x8 inference
    // holds in every stream with field macroblocks).
    int32_t top = d->mbAddr & ~1;
    if (pic->mbInfo[top].sliceNum < 0 || pic->mbInfo[top + 1].sliceNum < 0) return col;
    bool colField = (pic->mbInfo[top].flags & kMbField) != 0;
    bool curField = d->pairField != 0;
    col.available = true;
    if (colField == curField) {
      for (int q = 0; q < 4; ++q) setColocatedMb(&col, q, pic, d->mbAddr);
      return col;
    }
    col.remapped = true;
    for (int q = 0; q < 4; ++q) {
      if (curField) {  // frame pair: yM = (2 yCol) % 16 in the macroblock of yCol / 8
        setColocatedMb(&col, q, pic, top + (q >> 1));
        col.quad[q] = q;
        col.row[q] = 2 * (q >> 1);
        col.vertMvScale = 1;
      } else {  // field pair: yM = 8 (CurrMbAddr % 2) + 4 (yCol / 8)
        setColocatedMb(&col, q, pic, top + c->colocatedBottom);
        col.quad[q] = 2 * d->bottom + (q & 1);
        col.row[q] = 2 * d->bottom + (q >> 1);
        col.vertMvScale = 2;
      }
    }
    return col;
  }
  // Frame with frame (code 0) or field with field (code 4).
  const H264MbInfo& m = pic->mbInfo[d->mbAddr];
  if (m.sliceNum < 0) return col;
  col.available = true;
  for (int q = 0; q < 4; ++q) setColocatedMb(&col, q, pic, d->mbAddr);
  return col;
}

// refIdxL0 of temporal direct in an MBAFF frame: the lowest index of the macroblock's list 0
// that refers to the co-located block's reference `refId` as the macroblock sees it (the
// frame holding it for a frame macroblock; for a field macroblock the field itself, or the
// field of its own parity of a frame).
int mapColocatedRef(const H264SliceDecoder* d, uint8_t refId) {
  if (refId == 255) return 0;
  const H264SliceContext* c = d->context;
  int set = d->pairField ? 2 + 2 * d->bottom : 0;
  int32_t target = refId & ~3;
  if (d->pairField) target = (refId & 3) ? refId : target + 1 + d->bottom;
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
  if (c->sliceType % 5 == 1) {
    d->mb.flags |= kMbSkip | kMbDirect;
    h264_direct_motion(d, 15);
    return;
  }
  d->mb.flags |= kMbSkip | kMbPart16x16 | kMbP0L0 | kMbP1L0;
  const int8_t* refs = d->refGrid[0];
  const int16_t(*mvs)[2] = d->mvGrid[0];
  int16_t mv[2] = {0, 0};
  bool zero = refs[16] <= kH264RefUnavailable / 2 || refs[1] <= kH264RefUnavailable / 2 ||
              (refs[16] == 0 && mvs[16][0] == 0 && mvs[16][1] == 0) ||
              (refs[1] == 0 && mvs[1][0] == 0 && mvs[1][1] == 0);
  if (!zero) h264_mv_predict(d, 0, 4, 0, 0, mv);
  h264_fill_ref(d, 0, 0, 0, 4, 4, 0);
  h264_fill_mv(d, 0, 0, 0, 4, 4, mv[0], mv[1]);
}

void h264_direct_motion(H264SliceDecoder* d, int subMask) {
  const H264SliceContext* c = d->context;
  if (!c->slice->refList[1][0]) return;
  Colocated col = colocatedOf(d);
  // A co-located macroblock that was never decoded (damaged streams): the grids stay.
  if (!col.available) return;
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
    for (int q = 0; q < 4; ++q) {
      if (!(subMask & (1 << q))) continue;
      int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
      for (int l = 0; l < 2; ++l) setRef8x8(d, l, x0, y0, int8_t(ref[l]));
      bool colZero = false;
      for (int k = 0; k < 4; ++k) {
        int x = x0 + (k & 1), y = y0 + (k >> 1);
        // Under the inference the corner block decides for the whole 8x8 block.
        if (k == 0 || !inference) {
          const int16_t* mvCol;
          int listCol;
          int refCol = col.ref(q, inference ? kCorner[q] : 4 * y + x, &mvCol, &listCol);
          colZero = c->colocatedShortTerm && refCol == 0 && mvCol[0] >= -1 && mvCol[0] <= 1 &&
                    mvCol[1] >= -1 && mvCol[1] <= 1;
        }
        for (int l = 0; l < 2; ++l) {
          bool zero = zeroPred || ref[l] < 0 || (ref[l] == 0 && colZero);
          setMv(d, l, x, y, zero ? 0 : mvp[l][0], zero ? 0 : mvp[l][1]);
        }
      }
      // Without the inference the vectors may differ inside the 8x8 block.
      d->mb.subMbType[q] = directSubType(!inference, ref[0], ref[1]);
    }
    return;
  }

  // Temporal direct.
  int variant = d->mbaff && d->pairField ? 1 + d->bottom : 0;
  for (int q = 0; q < 4; ++q) {
    if (!(subMask & (1 << q))) continue;
    int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    int ref0 = 0;
    for (int k = 0; k < 4; ++k) {
      int x = x0 + (k & 1), y = y0 + (k >> 1);
      int raster = 4 * y + x;
      const int16_t* mvCol;
      int listCol;
      uint8_t refId;
      int refCol = col.ref(q, inference ? kCorner[q] : raster, &mvCol, &listCol, &refId);
      if (refCol >= 0 && d->mbaff) {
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
      setMv(d, 0, x, y, mv0[0], mv0[1]);
      setMv(d, 1, x, y, mv1[0], mv1[1]);
    }
    setRef8x8(d, 0, x0, y0, int8_t(ref0));
    setRef8x8(d, 1, x0, y0, 0);
    d->mb.subMbType[q] = directSubType(!inference, 0, 0);
  }
}
