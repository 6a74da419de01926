// The deblocking filter of decoded pictures (ITU-T H.264 clause 8.7).
#include "H264DeblockMb.h"

#include <cstdlib>
#include <cstring>

#include "H264MbFlags.h"
#include "h264dsp/H264DspTables.h"

namespace {

constexpr int decodingIndex(int x, int y) {
  return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1);
}

bool isIntra(const H264MbInfo* m) { return (m->flags & kMbIntraMask) != 0; }

// One segment of an edge: the q block and the p block (in p's macroblock: the last column or
// row for a macroblock edge), each as its coded-luma bit, 8x8 quadrant and raster block.
struct EdgeSegment {
  uint8_t qBit, pBit, qQuad, pQuad, qBlock, pBlock;
};

struct EdgeSegments {
  EdgeSegment s[2][4][4];  // direction, edge, segment
};

constexpr EdgeSegments makeEdgeSegments() {
  EdgeSegments t{};
  for (int dir = 0; dir < 2; ++dir)
    for (int edge = 0; edge < 4; ++edge)
      for (int k = 0; k < 4; ++k) {
        int line = edge == 0 ? 3 : edge - 1;
        int qx = dir == 0 ? edge : k, qy = dir == 0 ? k : edge;
        int px = dir == 0 ? line : k, py = dir == 0 ? k : line;
        t.s[dir][edge][k] = {uint8_t(1 + decodingIndex(qx, qy)), uint8_t(1 + decodingIndex(px, py)),
                             uint8_t(2 * (qy >> 1) + (qx >> 1)), uint8_t(2 * (py >> 1) + (px >> 1)),
                             uint8_t(4 * qy + qx),               uint8_t(4 * py + px)};
      }
  return t;
}

constexpr EdgeSegments kEdgeSegments = makeEdgeSegments();

// The motion of a side without a record in a list: no block uses it.
constexpr H264MotionRecord kNoMotion = {{}, {-1, -1, -1, -1}, {255, 255, 255, 255}, {}};

// A block's motion: the identities of its references (255: list not used) and its vectors.
struct BlockMotion {
  uint8_t ref[2];
  int16_t mv[2][2];
};

BlockMotion motionOf(const H264DeblockSide& s, int x, int y) {
  BlockMotion b{};
  int quad = 2 * (y >> 1) + (x >> 1);
  for (int l = 0; l < 2; ++l) {
    const H264MotionRecord* r = s.motion[l];
    if (r && r->ref[quad] >= 0) {
      b.ref[l] = r->refId[quad];
      b.mv[l][0] = r->mv[4 * y + x][0];
      b.mv[l][1] = r->mv[4 * y + x][1];
    } else {
      b.ref[l] = 255;
    }
  }
  return b;
}

bool vectorsDiffer(const int16_t a[2], const int16_t b[2], int limitY) {
  return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= limitY;
}

// The motion condition of bS 1 (clause 8.7.2.1): different reference pictures or numbers of
// vectors, or vectors of the same reference apart by the limits.
bool motionDiffers(const BlockMotion& p, const BlockMotion& q, int limitY) {
  if (p.ref[0] == q.ref[0] && p.ref[1] == q.ref[1]) {
    bool direct =
        vectorsDiffer(p.mv[0], q.mv[0], limitY) || vectorsDiffer(p.mv[1], q.mv[1], limitY);
    // Both lists of both sides on one picture: either pairing may match.
    if (direct && p.ref[0] == p.ref[1])
      return vectorsDiffer(p.mv[0], q.mv[1], limitY) || vectorsDiffer(p.mv[1], q.mv[0], limitY);
    return direct;
  }
  if (p.ref[0] == q.ref[1] && p.ref[1] == q.ref[0])
    return vectorsDiffer(p.mv[0], q.mv[1], limitY) || vectorsDiffer(p.mv[1], q.mv[0], limitY);
  return true;
}

// The filter of one edge: 16 control bytes, each segment's four times.
struct EdgeParams {
  int32_t alpha;
  int32_t beta;
  int8_t tc0[16];
};

// False when no segment is filtered.
bool edgeParams(const H264DeblockRow& row, const uint8_t bs[4], EdgeParams* e) {
  e->alpha = row.alpha;
  e->beta = row.beta;
  bool any = false;
  for (int k = 0; k < 4; ++k) {
    uint8_t c = row.control[bs[k]];
    any = any || c != 255;
    std::memset(e->tc0 + 4 * k, c, 4);
  }
  return any;
}

struct MbQp {
  int32_t y, cb, cr;
};

MbQp qpOf(const H264MbInfo* m, const H264Pps* pps) {
  if (!(m->flags & kMbIPcm)) return {m->qpY, m->qpCb, m->qpCr};
  // I_PCM: QPY 0, the chroma QPs derived from it.
  auto chroma = [](int32_t offset) {
    return h264_chroma_qp(offset < 0 ? 0 : offset > 51 ? 51 : offset);
  };
  return {0, chroma(pps->chroma_qp_index_offset), chroma(pps->second_chroma_qp_index_offset)};
}

const H264DeblockRow& rowOf(const H264DeblockRow* rows, int32_t qpav) {
  return rows[qpav + 24 < 0 ? 0 : qpav + 24 >= kH264DeblockRows ? kH264DeblockRows - 1 : qpav + 24];
}

}  // namespace

void h264_deblock_edge_strengths(const H264DeblockSide& q, const H264DeblockSide& p, int dir,
                                 int edge, bool fieldPicture, uint8_t bs[4]) {
  bool mbEdge = edge == 0;
  if (isIntra(q.mb) || isIntra(p.mb)) {
    uint8_t v = mbEdge && !(dir == 1 && fieldPicture) ? 4 : 3;
    std::memset(bs, v, 4);
    return;
  }
  int limitY = fieldPicture ? 2 : 4;
  // Inside one partition the motion is the same on both sides of an edge: only the
  // coefficients decide (the shape bits are exclusive except for direct macroblocks).
  uint32_t shape = q.mb->flags & (kMbPart16x16 | kMbPart16x8 | kMbPart8x16 | kMbPart8x8);
  bool sameMotion = !mbEdge && (shape == kMbPart16x16 ||
                                (shape == kMbPart16x8 && (dir == 0 || edge != 2)) ||
                                (shape == kMbPart8x16 && (dir == 1 || edge != 2)));
  uint32_t codedQ = q.mb->codedLuma, codedP = p.mb->codedLuma;
  const H264MotionRecord* motionP[2] = {p.motion[0] ? p.motion[0] : &kNoMotion,
                                        p.motion[1] ? p.motion[1] : &kNoMotion};
  const H264MotionRecord* motionQ[2] = {q.motion[0] ? q.motion[0] : &kNoMotion,
                                        q.motion[1] ? q.motion[1] : &kNoMotion};
  const EdgeSegment* segments = kEdgeSegments.s[dir][edge];
  for (int k = 0; k < 4; ++k) {
    const EdgeSegment& g = segments[k];
    if (((codedQ >> g.qBit) | (codedP >> g.pBit)) & 1) {
      bs[k] = 2;
      continue;
    }
    if (sameMotion) {
      bs[k] = 0;
      continue;
    }
    // The same references with the same vectors: no condition of bS 1 can hold.
    int pq = g.pQuad, qq = g.qQuad;
    int pb = g.pBlock, qb = g.qBlock;
    bool same = true;
    for (int l = 0; l < 2 && same; ++l) {
      const H264MotionRecord* rp = motionP[l];
      const H264MotionRecord* rq = motionQ[l];
      bool usedP = rp->ref[pq] >= 0, usedQ = rq->ref[qq] >= 0;
      if (usedP != usedQ) {
        same = false;
      } else if (usedP) {
        uint32_t mvP, mvQ;
        std::memcpy(&mvP, rp->mv[pb], 4);
        std::memcpy(&mvQ, rq->mv[qb], 4);
        same = rp->refId[pq] == rq->refId[qq] && mvP == mvQ;
      }
    }
    bs[k] = !same && motionDiffers(motionOf(p, pb & 3, pb >> 2), motionOf(q, qb & 3, qb >> 2),
                                   limitY)
                ? 1
                : 0;
  }
}

void h264_deblock_picture(const H264SliceContext* context, H264PictureRecord* picture) {
  h264_deblock_picture_rows(context, picture, 0, INT32_MAX);
}

void h264_deblock_picture_rows(const H264SliceContext* context, H264PictureRecord* picture,
                               int32_t firstRow, int32_t endRow) {
  if (!picture || !picture->mbInfo || !picture->planes[0] || !picture->frameStore) return;
  if (picture->frameStore->mbaff && !picture->field_pic_flag) return;
  const H264DspTables& t = h264_dsp_tables;
  int level = context->simdLevel;
  int32_t width = picture->widthMbs, rows = picture->mbRows;
  bool field = picture->field_pic_flag != 0;
  bool chroma = picture->frameStore->chromaFormat == 1 && picture->planes[1] && picture->planes[2];
  const H264Pps* pps = &picture->pps;
  int32_t strideY = picture->strides[0], strideC = picture->strides[1];
  H264DeblockRow table[kH264DeblockRows];
  int32_t tableSlice = -1;

  if (firstRow < 0) firstRow = 0;
  if (endRow > rows) endRow = rows;
  for (int32_t addr = firstRow * width; addr < endRow * width; ++addr) {
    const H264MbInfo* m = &picture->mbInfo[addr];
    int32_t s = m->sliceNum;
    if (s < 0 || s >= picture->sliceCount || !picture->slices[s]) continue;
    const H264SliceRecord* slice = picture->slices[s];
    const H264SliceHeader& h = slice->header;
    if (!slice->deblock || h.disable_deblocking_filter_idc == 1) continue;
    if (s != tableSlice) {
      h264_build_deblock_table(2 * h.slice_alpha_c0_offset_div2, 2 * h.slice_beta_offset_div2,
                               table);
      tableSlice = s;
    }
    int32_t mx = addr % width, my = addr / width;
    H264DeblockSide q{m, {nullptr, nullptr}};
    for (int l = 0; l < 2; ++l) q.motion[l] = h264_motion_record(picture, l, addr);
    MbQp qpQ = qpOf(m, pps);
    uint8_t* y0 = picture->planes[0] + std::ptrdiff_t(16 * my) * strideY + 16 * mx;
    std::ptrdiff_t c0 = std::ptrdiff_t(8 * my) * strideC + 8 * mx;
    bool transform8x8 = (m->flags & kMbTransform8x8) != 0;
    bool internal = !(m->flags & kMbIPcm);

    for (int dir = 0; dir < 2; ++dir) {
      int32_t naddr = dir == 0 ? (mx > 0 ? addr - 1 : -1) : (my > 0 ? addr - width : -1);
      const H264MbInfo* n = naddr >= 0 ? &picture->mbInfo[naddr] : nullptr;
      if (n && (n->sliceNum < 0 || (h.disable_deblocking_filter_idc == 2 && n->sliceNum != s)))
        n = nullptr;
      H264DeblockSide p{n, {nullptr, nullptr}};
      if (n)
        for (int l = 0; l < 2; ++l) p.motion[l] = h264_motion_record(picture, l, naddr);
      MbQp qpP = n ? qpOf(n, pps) : qpQ;
      uint8_t bs[4][4];
      bool filter[4] = {n != nullptr, internal && !transform8x8, internal,
                        internal && !transform8x8};
      for (int e = 0; e < 4; ++e)
        if (filter[e]) h264_deblock_edge_strengths(q, e == 0 ? p : q, dir, e, field, bs[e]);
      int kind = dir == 0 ? 0 : 1;
      for (int e = 0; e < 4; ++e) {
        if (!filter[e]) continue;
        const MbQp& other = e == 0 ? qpP : qpQ;
        EdgeParams ep;
        if (edgeParams(rowOf(table, (qpQ.y + other.y + 1) >> 1), bs[e], &ep)) {
          uint8_t* pix = dir == 0 ? y0 + 4 * e : y0 + std::ptrdiff_t(4 * e) * strideY;
          t.deblock_luma[std::size_t(h264_deblock_index(level, kind, bs[e][0]))](
              pix, strideY, ep.alpha, ep.beta, ep.tc0);
        }
      }
      if (!chroma) continue;
      // 4:2:0: chroma edges 0 and 2 with the strengths of luma edges 0 and 2.
      for (int e = 0; e < 4; e += 2) {
        if (!filter[e]) continue;
        const MbQp& other = e == 0 ? qpP : qpQ;
        const int32_t qpc[2][2] = {{qpQ.cb, other.cb}, {qpQ.cr, other.cr}};
        for (int cpl = 0; cpl < 2; ++cpl) {
          EdgeParams ep;
          if (!edgeParams(rowOf(table, (qpc[cpl][0] + qpc[cpl][1] + 1) >> 1), bs[e], &ep)) continue;
          uint8_t* base = picture->planes[1 + cpl] + c0;
          uint8_t* pix = dir == 0 ? base + 2 * e : base + std::ptrdiff_t(2 * e) * strideC;
          t.deblock_chroma[std::size_t(h264_deblock_index(level, kind, bs[e][0]))](
              pix, strideC, ep.alpha, ep.beta, ep.tc0);
        }
      }
    }
  }
}
