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

struct Colocated {
  bool available = false;  // the co-located macroblock was decoded
  bool intra = true;
  const H264MotionRecord* rec[2] = {nullptr, nullptr};

  // refIdxCol, mvCol and the list they come from for raster block `raster` of 8x8 block `q`.
  int ref(int q, int raster, const int16_t** mv, int* list) const {
    static const int16_t kZero[2] = {0, 0};
    *mv = kZero;
    *list = 0;
    if (intra) return -1;
    for (int l = 0; l < 2; ++l) {
      if (rec[l] && rec[l]->ref[q] >= 0) {
        *mv = rec[l]->mv[raster];
        *list = l;
        return rec[l]->ref[q];
      }
    }
    return -1;
  }
};

Colocated colocatedOf(const H264SliceDecoder* d) {
  Colocated col;
  const H264SliceContext* c = d->context;
  const H264PictureRecord* pic = c->slice->refList[1][0];
  // Frame with frame (code 0) or field with field (code 4).
  if (!pic || (c->colocatedCode != 0 && c->colocatedCode != 4) || !pic->mbInfo) return col;
  h264_ref_lines_needed(c->progress, pic, 16 * d->mbY);
  const H264MbInfo& m = pic->mbInfo[d->mbAddr];
  if (m.sliceNum < 0) return col;
  col.available = true;
  col.intra = (m.flags & kMbIntraMask) != 0;
  for (int l = 0; l < 2; ++l) col.rec[l] = h264_motion_record(pic, l, d->mbAddr);
  return col;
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
      for (int k = 0; k < 4; ++k) {
        int x = x0 + (k & 1), y = y0 + (k >> 1);
        int raster = 4 * y + x;
        const int16_t* mvCol;
        int listCol;
        int refCol = col.ref(q, inference ? kCorner[q] : raster, &mvCol, &listCol);
        bool colZero = c->colocatedShortTerm && refCol == 0 && mvCol[0] >= -1 && mvCol[0] <= 1 &&
                       mvCol[1] >= -1 && mvCol[1] <= 1;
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
  for (int q = 0; q < 4; ++q) {
    if (!(subMask & (1 << q))) continue;
    int x0 = 2 * (q & 1), y0 = 2 * (q >> 1);
    int ref0 = 0;
    for (int k = 0; k < 4; ++k) {
      int x = x0 + (k & 1), y = y0 + (k >> 1);
      int raster = 4 * y + x;
      const int16_t* mvCol;
      int listCol;
      int refCol = col.ref(q, inference ? kCorner[q] : raster, &mvCol, &listCol);
      if (refCol >= 0) {
        uint8_t mapped = c->colocatedMap[0][listCol][refCol & 31];
        ref0 = mapped == 255 ? 0 : mapped;
      }
      int16_t mv0[2], mv1[2];
      h264_temporal_direct_mv(c->distScaleFactor[0][ref0], mvCol, mv0, mv1);
      setMv(d, 0, x, y, mv0[0], mv0[1]);
      setMv(d, 1, x, y, mv1[0], mv1[1]);
    }
    setRef8x8(d, 0, x0, y0, int8_t(ref0));
    setRef8x8(d, 1, x0, y0, 0);
    d->mb.subMbType[q] = directSubType(!inference, 0, 0);
  }
}
