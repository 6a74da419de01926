// The deblocking filter of decoded pictures (ITU-T H.264 clause 8.7).
#include "H264DeblockMb.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "H264MbFlags.h"
#include "h264dsp/H264DspTables.h"

namespace {

constexpr int decodingIndex(int x, int y) {
  return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1);
}

bool hasCoefficients(const H264MbInfo* m, int x, int y) {
  return (m->codedLuma >> (1 + decodingIndex(x, y))) & 1;
}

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
constexpr H264MotionRecord kNoMotion = {{-1, -1, -1, -1}, {255, 255, 255, 255}, {}, {}};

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

// The same from records that are never null (kNoMotion for a list without them), block
// `block` of 8x8 quadrant `quad`: the vectors of an unused list are 0, as motionOf's are.
BlockMotion recordMotion(const H264MotionRecord* const records[2], int quad, int block) {
  BlockMotion b{};
  for (int l = 0; l < 2; ++l) {
    const H264MotionRecord* r = records[l];
    if (r->ref[quad] >= 0) {
      b.ref[l] = r->refId[quad];
      std::memcpy(b.mv[l], r->mv[block], 4);
    } else {
      b.ref[l] = 255;
    }
  }
  return b;
}

bool sameMotionOf(const BlockMotion& p, const BlockMotion& q) {
  uint16_t refP, refQ;
  uint64_t mvP, mvQ;
  std::memcpy(&refP, p.ref, 2);
  std::memcpy(&refQ, q.ref, 2);
  std::memcpy(&mvP, p.mv, 8);
  std::memcpy(&mvQ, q.mv, 8);
  return refP == refQ && mvP == mvQ;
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

// The filter parameters of one qPav (clause 8.7.2.2): alpha and beta, and the control byte of
// each bS (255 for bS 0, tC0 for 1 to 3, 0 for 4) in all four bytes of a word, so that a
// segment's four lines take theirs by one load. `off`: no line is filtered at this qPav.
struct EdgeFilterRow {
  int32_t alpha;
  int32_t beta;
  uint32_t control[5];
  uint32_t off;
};

// The rows of one pair of slice filter offsets by qPav + 128, so that a qPav of two 8-bit
// QPs finds its row without a clamp: the rows outside -24 .. 51 repeat the nearest one.
struct EdgeFilterTable {
  int32_t offsetA = INT32_MIN;
  int32_t offsetB = INT32_MIN;
  EdgeFilterRow rows[256];

  const EdgeFilterRow& at(int32_t qpav) const { return rows[uint8_t(qpav + 128)]; }

  // Built for the offsets unless it already is.
  void prepare(int32_t filterOffsetA, int32_t filterOffsetB) {
    if (filterOffsetA == offsetA && filterOffsetB == offsetB) return;
    H264DeblockRow base[kH264DeblockRows];
    h264_build_deblock_table(filterOffsetA, filterOffsetB, base);
    for (int i = 0; i < 256; ++i) {
      int r = i - 128 + 24;
      const H264DeblockRow& b = base[r < 0 ? 0 : r >= kH264DeblockRows ? kH264DeblockRows - 1 : r];
      EdgeFilterRow& row = rows[i];
      row.alpha = b.alpha;
      row.beta = b.beta;
      bool off = true;
      for (int bs = 0; bs < 5; ++bs) {
        row.control[bs] = b.control[bs] * 0x01010101u;
        off = off && b.control[bs] == 255;
      }
      row.off = off ? 1 : 0;
    }
    offsetA = filterOffsetA;
    offsetB = filterOffsetB;
  }
};

// One table a thread (picture jobs filter on the host's workers), rebuilt only when a slice's
// offsets differ from the last ones it was built for.
EdgeFilterTable& edgeFilterTable() {
  static thread_local EdgeFilterTable table;
  return table;
}

// The parameters of an edge with some bS above 0; false when its row filters nothing.
bool rowParams(const EdgeFilterRow& row, const uint8_t bs[4], EdgeParams* e) {
  if (row.off) return false;
  e->alpha = row.alpha;
  e->beta = row.beta;
  const uint32_t c[4] = {row.control[bs[0]], row.control[bs[1]], row.control[bs[2]],
                         row.control[bs[3]]};
  std::memcpy(e->tc0, c, sizeof c);
  return true;
}

// False when no segment is filtered.
bool edgeParams(const EdgeFilterRow& row, const uint8_t bs[4], EdgeParams* e) {
  uint32_t word;
  std::memcpy(&word, bs, 4);
  return word != 0 && rowParams(row, bs, e);  // bS 0 everywhere: nothing to filter
}

// Bit e set where edge e of a direction's strengths has some bS above 0.
uint32_t strengthEdges(const uint8_t bs[4][4]) {
  uint64_t upper, lower;
  std::memcpy(&upper, bs[0], 8);
  std::memcpy(&lower, bs[2], 8);
  return uint32_t(uint32_t(upper) != 0) | uint32_t((upper >> 32) != 0) << 1 |
         uint32_t(uint32_t(lower) != 0) << 2 | uint32_t((lower >> 32) != 0) << 3;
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

// The kernels of one pass over a picture, looked up once for its kernel level: by direction
// (vertical, horizontal; MBAFF's half-height vertical edges apart) and by filter (normal, or
// strong for bS 4). Each call site below calls one entry only, so that each indirect call has
// one target and the processor predicts it; one call site through the whole table mispredicted
// most calls, its target changing with the direction and with bS 4.
struct EdgeKernels {
  H264DeblockFn luma[3][2];  // [kind][strong]
  H264DeblockFn chroma[3][2];
  H264DeblockPairFn chromaPair[2][2];
};

EdgeKernels edgeKernels(const H264DspTables& t, int level) {
  EdgeKernels k;
  for (int kind = 0; kind < 3; ++kind)
    for (int strong = 0; strong < 2; ++strong) {
      k.luma[kind][strong] =
          t.deblock_luma[std::size_t(h264_deblock_index(level, kind, 4 * strong))];
      k.chroma[kind][strong] =
          t.deblock_chroma[std::size_t(h264_deblock_index(level, kind, 4 * strong))];
      if (kind < 2)
        k.chromaPair[kind][strong] =
            t.deblock_chroma_pair[std::size_t(h264_deblock_pair_index(level, kind, 4 * strong))];
    }
  return k;
}

// One chroma edge of both planes with the kernels of one direction and filter, one bS a
// segment, Cb with the table row rowCb and Cr with rowCr: where the rows are one (equal chroma
// QPs) both planes in one call with the parameters found once.
[[gnu::always_inline]] inline void chromaEdge(H264DeblockPairFn pairFn, H264DeblockFn fn,
                                              uint8_t* cb, uint8_t* cr, int32_t stride,
                                              const EdgeFilterRow& rowCb,
                                              const EdgeFilterRow& rowCr, const uint8_t bs[4]) {
  EdgeParams ep;
  bool filtered = edgeParams(rowCb, bs, &ep);
  if (&rowCr == &rowCb) {
    if (filtered) pairFn(cb, cr, stride, ep.alpha, ep.beta, ep.tc0);
    return;
  }
  if (filtered) fn(cb, stride, ep.alpha, ep.beta, ep.tc0);
  if (edgeParams(rowCr, bs, &ep)) fn(cr, stride, ep.alpha, ep.beta, ep.tc0);
}

// The slice of a macroblock the loop filter passes over (null: the macroblock was not decoded
// or its slice turns the filter off), with `table` built for that slice's offsets.
[[gnu::always_inline]] inline const H264SliceRecord* filteredSlice(const H264PictureRecord* picture,
                                                                   const H264MbInfo* m,
                                                                   EdgeFilterTable& table,
                                                                   int32_t& tableSlice) {
  int32_t s = m->sliceNum;
  if (s < 0 || s >= picture->sliceCount || !picture->slices[s]) return nullptr;
  const H264SliceRecord* slice = picture->slices[s];
  const H264SliceHeader& h = slice->header;
  if (!slice->deblock || h.disable_deblocking_filter_idc == 1) return nullptr;
  if (s != tableSlice) {
    table.prepare(2 * h.slice_alpha_c0_offset_div2, 2 * h.slice_beta_offset_div2);
    tableSlice = s;
  }
  return slice;
}

// A macroblock's samples in the picture: its first luma and chroma samples and the strides
// between its lines (twice the picture's for a field macroblock of an MBAFF frame).
struct MbPlanes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int32_t strideY, strideC;
};

// The edges of direction `dir` of a macroblock whose strengths are known, one bS a segment of
// four luma lines: the luma edges with some bS above 0, edge 0 with p's QPs and the internal
// ones with q's, then (4:2:0) chroma edges 0 and 2 with the strengths of luma edges 0 and 2.
// Cb and Cr share their parameters where their QPs give one row (equal chroma QP offsets).
// Only edge 0, a macroblock edge, can take bS 4 (the strong filter); internal edges take at
// most 3.
template <int dir>
[[gnu::always_inline]] inline void filterDirection(const EdgeKernels& k,
                                                   const EdgeFilterTable& table, const MbPlanes& at,
                                                   bool chroma, const MbQp& qpQ, const MbQp& qpP,
                                                   const uint8_t (&bs)[4][4]) {
  // Only the edges with some bS above 0 are visited.
  uint32_t edges = strengthEdges(bs);
  if (edges == 0) return;
  EdgeParams ep;
  if ((edges & 1) && rowParams(table.at((qpQ.y + qpP.y + 1) >> 1), bs[0], &ep)) {
    if (bs[0][0] == 4)
      k.luma[dir][1](at.y, at.strideY, ep.alpha, ep.beta, ep.tc0);
    else
      k.luma[dir][0](at.y, at.strideY, ep.alpha, ep.beta, ep.tc0);
  }
  const EdgeFilterRow& inner = table.at(qpQ.y);
  for (uint32_t left = edges & ~1u; left != 0; left &= left - 1) {
    int e = std::countr_zero(left);
    if (rowParams(inner, bs[e], &ep)) {
      uint8_t* pix = dir == 0 ? at.y + 4 * e : at.y + std::ptrdiff_t(4 * e) * at.strideY;
      k.luma[dir][0](pix, at.strideY, ep.alpha, ep.beta, ep.tc0);
    }
  }
  if (!chroma || (edges & 5) == 0) return;
  if (edges & 1) {
    const EdgeFilterRow& cb = table.at((qpQ.cb + qpP.cb + 1) >> 1);
    const EdgeFilterRow& cr = table.at((qpQ.cr + qpP.cr + 1) >> 1);
    if (bs[0][0] == 4)
      chromaEdge(k.chromaPair[dir][1], k.chroma[dir][1], at.cb, at.cr, at.strideC, cb, cr, bs[0]);
    else
      chromaEdge(k.chromaPair[dir][0], k.chroma[dir][0], at.cb, at.cr, at.strideC, cb, cr, bs[0]);
  }
  if (edges & 4) {
    std::ptrdiff_t off = dir == 0 ? 4 : std::ptrdiff_t(4) * at.strideC;
    chromaEdge(k.chromaPair[dir][0], k.chroma[dir][0], at.cb + off, at.cr + off, at.strideC,
               table.at(qpQ.cb), table.at(qpQ.cr), bs[2]);
  }
}

}  // namespace

uint8_t h264_deblock_mbaff_strength(const H264DeblockSide& q, bool qField, int qx, int qy,
                                    const H264DeblockSide& p, bool pField, int px, int py,
                                    bool mbEdge, bool vertical) {
  bool mixed = mbEdge && qField != pField;
  if (isIntra(q.mb) || isIntra(p.mb)) {
    if (!mbEdge) return 3;
    if (vertical) return 4;
    return qField || pField ? 3 : 4;
  }
  if (hasCoefficients(q.mb, qx, qy) || hasCoefficients(p.mb, px, py)) return 2;
  if (mixed) return 1;
  return motionDiffers(motionOf(p, px, py), motionOf(q, qx, qy), qField ? 2 : 4) ? 1 : 0;
}

namespace {

// One list of a motion record moves as one 16x16 block: no 8x8 block uses it, or all use the
// same reference with the same vector.
bool listUniform(const H264MotionRecord* r) {
  if (!r) return true;
  uint32_t refs, ids;
  std::memcpy(&refs, r->ref, 4);
  std::memcpy(&ids, r->refId, 4);
  if ((refs & 0x80808080u) == 0x80808080u) return true;  // all four negative
  if ((refs & 0x80808080u) != 0 || ids != (ids & 0xFFu) * 0x01010101u) return false;
  // The sixteen vectors against the first, two a word.
  uint32_t first;
  std::memcpy(&first, r->mv[0], 4);
  const uint64_t pair = first * 0x0000000100000001ull;
  uint64_t differ = 0;
  for (int b = 0; b < 16; b += 2) {
    uint64_t v;
    std::memcpy(&v, r->mv[b], 8);
    differ |= v ^ pair;
  }
  return differ == 0;
}

uint32_t partitionShape(const H264MbInfo* m) {
  return m->flags & (kMbPart16x16 | kMbPart16x8 | kMbPart8x16 | kMbPart8x8);
}

// Inside one partition the motion is the same on both sides of internal edge `edge` of
// direction `dir`: only the coefficients decide (the shape bits are exclusive except for
// direct macroblocks).
bool insidePartition(const H264MbInfo* m, int dir, int edge) {
  uint32_t shape = partitionShape(m);
  return shape == kMbPart16x16 || (shape == kMbPart16x8 && (dir == 0 || edge != 2)) ||
         (shape == kMbPart8x16 && (dir == 1 || edge != 2));
}

// The odd internal edges of an 8x8 block that moves as one (sub-macroblock shape 8x8, or a
// direct 8x8 block under direct_8x8_inference_flag) lie inside one motion block.
bool insideSubBlock(const H264MbInfo* m, int quad) {
  return (m->subMbType[quad] & kMbPart16x16) != 0;
}

}  // namespace

bool h264_deblock_motion_uniform(const H264DeblockSide& s) {
  return listUniform(s.motion[0]) && listUniform(s.motion[1]);
}

void h264_deblock_edge_strengths(const H264DeblockSide& q, const H264DeblockSide& p, int dir,
                                 int edge, bool fieldPicture, uint8_t bs[4]) {
  bool mbEdge = edge == 0;
  if (isIntra(q.mb) || isIntra(p.mb)) {
    uint8_t v = mbEdge && !(dir == 1 && fieldPicture) ? 4 : 3;
    std::memset(bs, v, 4);
    return;
  }
  int limitY = fieldPicture ? 2 : 4;
  bool sameMotion = !mbEdge && insidePartition(q.mb, dir, edge);
  bool oddInside = !mbEdge && (edge & 1) && partitionShape(q.mb) == kMbPart8x8;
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
    if (sameMotion || (oddInside && insideSubBlock(q.mb, g.qQuad))) {
      bs[k] = 0;
      continue;
    }
    BlockMotion mp = recordMotion(motionP, g.pQuad, g.pBlock);
    BlockMotion mq = recordMotion(motionQ, g.qQuad, g.qBlock);
    // The same references with the same vectors: no condition of bS 1 can hold.
    bs[k] = !sameMotionOf(mp, mq) && motionDiffers(mp, mq, limitY) ? 1 : 0;
  }
}

namespace {

// The coded 4x4 luma blocks of a macroblock (codedLuma bits 1..16, decoding order) as two
// 16-bit masks: `rows` with block (x, y) at bit 4y + x, `columns` at bit 4x + y. Nibble n of
// `rows` is block row n, of `columns` block column n.
struct CodedMasks {
  uint32_t rows, columns;
};

// The masks of two 8x8 quadrants side by side (one byte of coded bits: the left quadrant's
// four blocks in the low nibble, decoding order), `rows` at bit 4y + x and `columns` at 4x + y
// of the four columns and two rows of 4x4 blocks they cover.
struct PairSpread {
  uint16_t rows[256], columns[256];
};

constexpr PairSpread makePairSpread() {
  PairSpread t{};
  for (int n = 0; n < 256; ++n)
    for (int b = 0; b < 8; ++b)
      if (n & (1 << b)) {
        int x = 2 * (b >> 2) + (b & 1), y = (b >> 1) & 1;
        t.rows[n] = uint16_t(t.rows[n] | (1u << (4 * y + x)));
        t.columns[n] = uint16_t(t.columns[n] | (1u << (4 * x + y)));
      }
  return t;
}

constexpr PairSpread kPairSpread = makePairSpread();

CodedMasks codedMasks(const H264MbInfo* m) {
  uint32_t coded = m->codedLuma >> 1;
  uint32_t upper = coded & 0xFF, lower = (coded >> 8) & 0xFF;  // quadrants 0, 1 and 2, 3
  return {uint32_t(kPairSpread.rows[upper]) | uint32_t(kPairSpread.rows[lower]) << 8,
          uint32_t(kPairSpread.columns[upper]) | uint32_t(kPairSpread.columns[lower]) << 2};
}

// bS 2 at the segments whose nibble bit is set, else 0 (one byte a segment).
constexpr uint32_t coefficientStrengths(uint32_t nibble) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    if (nibble & (1u << k)) v |= 2u << (8 * k);
  return v;
}

struct StrengthWords {
  uint32_t v[16];
};

constexpr StrengthWords makeStrengthWords() {
  StrengthWords t{};
  for (uint32_t n = 0; n < 16; ++n) t.v[n] = coefficientStrengths(n);
  return t;
}

constexpr StrengthWords kCoefficientStrengths = makeStrengthWords();

// The four bS of an edge whose segments differ only by their coefficients: bS 2 where either
// side has coefficients, else `motion` (0 or 1).
void storeStrengths(uint8_t bs[4], uint32_t nibble, bool motion) {
  uint32_t v = kCoefficientStrengths.v[nibble & 15];
  if (motion) v |= 0x01010101u & ~(v >> 1);
  std::memcpy(bs, &v, 4);
}

// Whether the motion of macroblock q can differ across internal edge `edge` of direction
// `dir` (the tests h264_deblock_edge_strengths makes per segment, for the whole edge).
bool internalEdgeMoves(const H264MbInfo* q, bool qUniform, int dir, int edge) {
  if (qUniform || insidePartition(q, dir, edge)) return false;
  if (partitionShape(q) == kMbPart8x8 && (edge & 1)) {
    // Odd edges inside 8x8 blocks: the two blocks the edge crosses.
    int a = dir == 0 ? (edge >> 1) : 2 * (edge >> 1);
    int b = dir == 0 ? a + 2 : a + 1;
    return !(insideSubBlock(q, a) && insideSubBlock(q, b));
  }
  return true;
}

// Internal edge 2 of macroblock q (not intra) where each 8x8 block beside it moves as one: two
// 16x8 or 8x16 partitions across the edge, or four 8x8 blocks of one motion each.
bool halvesMoveAsOne(const H264MbInfo* q) {
  uint32_t shape = partitionShape(q);
  return shape == kMbPart16x8 || shape == kMbPart8x16 ||
         (shape == kMbPart8x8 && insideSubBlock(q, 0) && insideSubBlock(q, 1) &&
          insideSubBlock(q, 2) && insideSubBlock(q, 3));
}

// How the four blocks of a macroblock along a macroblock edge of direction `dir` move (its first
// column or row as q, its last as p): 1 as one, 2 as two halves (blocks 0, 1 and 2, 3), 4 block
// by block. `uniform`: the macroblock moves as one block.
int lineGroups(const H264MbInfo* m, bool uniform, int dir, bool last) {
  if (uniform) return 1;
  uint32_t shape = partitionShape(m);
  if (shape == kMbPart16x16 || shape == (dir == 1 ? kMbPart16x8 : kMbPart8x16))
    return 1;  // the line lies in one partition
  if (shape == (dir == 1 ? kMbPart8x16 : kMbPart16x8)) return 2;
  if (shape == kMbPart8x8) {
    int a = dir == 0 ? (last ? 1 : 0) : (last ? 2 : 0);
    int b = dir == 0 ? a + 2 : a + 1;
    if (insideSubBlock(m, a) && insideSubBlock(m, b)) return 2;
  }
  return 4;
}

// The bS of edge `edge` between q and p (neither intra) whose segments move in `groups` groups
// of 4 / groups segments, each group with one motion on each side: one motion test a group
// whose segments do not all have coefficients, the coefficients segment by segment (`nibble`,
// bit k set where either side of segment k has them).
[[gnu::noinline]] void groupedStrengths(const H264DeblockSide& q, const H264DeblockSide& p, int dir,
                                        int edge, bool field, int groups, uint32_t nibble,
                                        uint8_t bs[4]) {
  const H264MotionRecord* motionP[2] = {p.motion[0] ? p.motion[0] : &kNoMotion,
                                        p.motion[1] ? p.motion[1] : &kNoMotion};
  const H264MotionRecord* motionQ[2] = {q.motion[0] ? q.motion[0] : &kNoMotion,
                                        q.motion[1] ? q.motion[1] : &kNoMotion};
  const EdgeSegment* segments = kEdgeSegments.s[dir][edge];
  int step = 4 / groups;
  uint32_t group = (1u << step) - 1, groupBytes = step == 4 ? 0x01010101u : 0x0101u;
  uint32_t motion = 0;
  for (int k = 0; k < 4; k += step) {
    if (((nibble >> k) & group) == group) continue;  // bS 2 on every segment of the group
    const EdgeSegment& g = segments[k];
    BlockMotion mp = recordMotion(motionP, g.pQuad, g.pBlock);
    BlockMotion mq = recordMotion(motionQ, g.qQuad, g.qBlock);
    if (!sameMotionOf(mp, mq) && motionDiffers(mp, mq, field ? 2 : 4))
      motion |= groupBytes << (8 * k);
  }
  uint32_t v = kCoefficientStrengths.v[nibble & 15];
  v |= motion & ~(v >> 1);
  std::memcpy(bs, &v, 4);
}

// h264_deblock_motion_uniform of a side with a macroblock record, from the motion store's finding
// where it wrote the records (H264MbInfo::motionShape): their vectors, written a row or more
// before, are not read again.
inline bool sideUniform(const H264DeblockSide& s) {
  if (uint8_t shape = s.mb->motionShape) return shape == kMotionUniform;
  return h264_deblock_motion_uniform(s);
}

// What the strengths of macroblock q's edges take from q alone, found once per macroblock for
// both directions.
struct StrengthSide {
  H264DeblockSide side;
  bool intra;
  bool uniform;  // h264_deblock_motion_uniform
  CodedMasks coded;
  BlockMotion motion;  // of block 0: every block's when uniform
};

// The motion of a side's block 0 (for a uniform side, that of every block).
BlockMotion firstBlockMotion(const H264DeblockSide& s) {
  const H264MotionRecord* records[2] = {s.motion[0] ? s.motion[0] : &kNoMotion,
                                        s.motion[1] ? s.motion[1] : &kNoMotion};
  return recordMotion(records, 0, 0);
}

[[gnu::always_inline]] inline StrengthSide strengthSide(const H264DeblockSide& q) {
  bool intra = isIntra(q.mb);
  // One 16x16 partition moves as one block by its shape.
  bool uniform = !intra && (partitionShape(q.mb) == kMbPart16x16 || sideUniform(q));
  return {q, intra, uniform, codedMasks(q.mb), uniform ? firstBlockMotion(q) : BlockMotion{}};
}

// The bS of the edges of macroblock q in direction `dir` whose `filter` is set, edge 0 against
// p (p.mb null: no edge 0): edges whose segments can differ only by their coefficients from
// the coded masks, the others segment by segment. `pUniform`: p's
// h264_deblock_motion_uniform when the caller knows it from p's own turn, else -1.
[[gnu::always_inline]] inline void mbStrengths(const StrengthSide& qs, const H264DeblockSide& p,
                                               int dir, bool field, const bool filter[4],
                                               uint8_t bs[4][4], int pUniform = -1) {
  const H264DeblockSide& q = qs.side;
  bool qIntra = qs.intra, qUniform = qs.uniform;
  const CodedMasks& codedQ = qs.coded;
  const H264MbInfo* m = q.mb;
  const H264MbInfo* n = p.mb;
  if (qIntra || (n && isIntra(n))) {
    if (filter[0]) std::memset(bs[0], dir == 1 && field ? 3 : 4, 4);
  } else if (filter[0]) {
    uint32_t qNibble = (dir == 0 ? codedQ.columns : codedQ.rows) & 15;
    // p's uniformity counts only beside a uniform q: tested then alone.
    bool pUniformHere =
        qUniform && n && (pUniform >= 0 ? pUniform != 0 : sideUniform(p));
    if (pUniformHere) {
      CodedMasks codedP = codedMasks(n);
      uint32_t pNibble = ((dir == 0 ? codedP.columns : codedP.rows) >> 12) & 15;
      // Both move as one block: one motion test, none where the motion is the same.
      bool motion = false;
      if (~(qNibble | pNibble) & 15) {
        BlockMotion mp = firstBlockMotion(p);
        motion = !sameMotionOf(mp, qs.motion) && motionDiffers(mp, qs.motion, field ? 2 : 4);
      }
      storeStrengths(bs[0], qNibble | pNibble, motion);
    } else {
      // The blocks along the edge on each side may still move in halves or as one.
      int groups = lineGroups(m, qUniform, dir, false);
      if (groups < 4) groups = n ? std::max(groups, lineGroups(n, pUniform > 0, dir, true)) : 4;
      if (groups < 4) {
        CodedMasks codedP = codedMasks(n);
        uint32_t pNibble = ((dir == 0 ? codedP.columns : codedP.rows) >> 12) & 15;
        groupedStrengths(q, p, dir, 0, field, groups, qNibble | pNibble, bs[0]);
      } else {
        h264_deblock_edge_strengths(q, p, dir, 0, field, bs[0]);
      }
    }
  }
  if (qIntra) {
    for (int e = 1; e < 4; ++e)
      if (filter[e]) std::memset(bs[e], 3, 4);
  } else {
    // Block rows (columns) with their upper (left) neighbours: nibble e holds the
    // segments of internal edge e that have coefficients on either side.
    uint32_t mask = dir == 0 ? codedQ.columns : codedQ.rows;
    uint32_t across = mask | (mask << 4);
    for (int e = 1; e < 4; ++e) {
      if (!filter[e]) continue;
      if (!internalEdgeMoves(m, qUniform, dir, e))
        storeStrengths(bs[e], across >> (4 * e), false);
      else if (e == 2 && halvesMoveAsOne(m))
        groupedStrengths(q, q, dir, 2, field, 2, (across >> 8) & 15, bs[e]);
      else
        h264_deblock_edge_strengths(q, q, dir, e, field, bs[e]);
    }
  }
}

// The bS of both directions of macroblock q (bs[dir][edge][segment]) in one call: edge 0
// against sides[dir] where its mb is set, the internal edges where `internal` is set;
// `uniform` holds each side's h264_deblock_motion_uniform when known (else -1). Returns q's own
// motion uniformity, for the macroblocks right of and below it.
[[gnu::noinline]] bool bothStrengths(const H264DeblockSide& q, const H264DeblockSide sides[2],
                                     bool field, const bool internal[4], uint8_t bs[2][4][4],
                                     int leftUniform, int aboveUniform) {
  StrengthSide qs = strengthSide(q);
  bool filter[4] = {sides[0].mb != nullptr, internal[1], internal[2], internal[3]};
  mbStrengths(qs, sides[0], 0, field, filter, bs[0], leftUniform);
  filter[0] = sides[1].mb != nullptr;
  mbStrengths(qs, sides[1], 1, field, filter, bs[1], aboveUniform);
  return qs.uniform;
}

}  // namespace

void h264_deblock_mb_strengths(const H264DeblockSide& q, const H264DeblockSide& p, int dir,
                               bool fieldPicture, const bool filter[4], uint8_t bs[4][4]) {
  mbStrengths(strengthSide(q), p, dir, fieldPicture, filter, bs);
}

namespace {

// ---- MBAFF frames ---------------------------------------------------------------------------
//
// A field macroblock's samples are every second line of its pair, from the pair's first line
// (top) or second (bottom). Edges between macroblocks of different kinds (mixedModeEdgeFlag)
// are filtered line by line against the macroblock that holds each line's p samples: a left
// edge in two half-height calls (the even and the odd lines of a frame macroblock, the upper
// and the lower eight lines of a field macroblock), the top edge of a frame macroblock under a
// field pair twice with the field stride (even lines against the top field macroblock, odd
// lines against the bottom one).

struct MbaffMb {
  const H264MbInfo* mb = nullptr;
  H264DeblockSide side{};
  MbQp qp{};
  bool field = false;
};

MbaffMb mbaffMb(const H264PictureRecord* picture, int32_t addr, const H264Pps* pps) {
  MbaffMb m;
  m.mb = &picture->mbInfo[addr];
  m.side.mb = m.mb;
  for (int l = 0; l < 2; ++l) m.side.motion[l] = h264_motion_record(picture, l, addr);
  m.qp = qpOf(m.mb, pps);
  m.field = (m.mb->flags & kMbField) != 0;
  return m;
}

uint8_t mbaffStrength(const MbaffMb& q, int qx, int qy, const MbaffMb& p, int px, int py,
                      bool mbEdge, bool vertical) {
  return h264_deblock_mbaff_strength(q.side, q.field, qx, qy, p.side, p.field, px, py, mbEdge,
                                     vertical);
}

struct MbaffFilter {
  EdgeKernels k;
  const EdgeFilterTable* table;

  // One luma call of `lines` lines (kind 0 vertical 16, 1 horizontal 16, 2 vertical 8), bS per
  // line.
  void luma(int kind, uint8_t* pix, int32_t stride, int32_t qpav, const uint8_t* bs) const {
    const EdgeFilterRow& row = table->at(qpav);
    int lines = kind == 2 ? 8 : 16;
    int8_t tc0[16];
    bool any = false;
    for (int i = 0; i < lines; ++i) {
      tc0[i] = int8_t(row.control[bs[i]]);
      any = any || uint8_t(row.control[bs[i]]) != 255;
    }
    if (!any) return;
    if (bs[0] == 4)
      k.luma[kind][1](pix, stride, row.alpha, row.beta, tc0);
    else
      k.luma[kind][0](pix, stride, row.alpha, row.beta, tc0);
  }
  // One chroma call of 8 lines (kind 0, 1) or 4 (kind 2), bS per line.
  void chroma(int kind, uint8_t* pix, int32_t stride, int32_t qpav, const uint8_t* bs) const {
    const EdgeFilterRow& row = table->at(qpav);
    int lines = kind == 2 ? 4 : 8;
    int8_t tc0[16];
    bool any = false;
    for (int i = 0; i < lines; ++i) {
      tc0[2 * i] = tc0[2 * i + 1] = int8_t(row.control[bs[i]]);
      any = any || uint8_t(row.control[bs[i]]) != 255;
    }
    if (!any) return;
    if (bs[0] == 4)
      k.chroma[kind][1](pix, stride, row.alpha, row.beta, tc0);
    else
      k.chroma[kind][0](pix, stride, row.alpha, row.beta, tc0);
  }
};

// Where a macroblock's samples lie and what its edges against macroblocks of the other kind
// read: its first samples (cb, cr null without chroma) and the picture's strides.
struct MixedEdgePlace {
  const H264PictureRecord* picture;
  const H264Pps* pps;
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int32_t strideY, strideC;
};

// Both chroma planes of one call of `kind` against p, `offset` bytes from q's first samples.
void mixedChroma(const MbaffFilter& f, const MixedEdgePlace& at, const MbaffMb& q, int kind,
                 std::ptrdiff_t offset, int32_t stride, const MbaffMb& p, const uint8_t* bs) {
  if (!at.cb) return;
  f.chroma(kind, at.cb + offset, stride, (q.qp.cb + p.qp.cb + 1) >> 1, bs);
  f.chroma(kind, at.cr + offset, stride, (q.qp.cr + p.qp.cr + 1) >> 1, bs);
}

// The left edge of q against a left pair of the other kind, line by line in two half-height
// calls (mixedModeEdgeFlag). Out of line, as few pairs meet one of the other kind: the pass's
// same-kind path stays short.
[[gnu::noinline]] void mixedLeftEdge(const MbaffFilter& f, const MixedEdgePlace& at,
                                     const MbaffMb& q, int32_t leftTop, int bottom) {
  bool field = q.field;
  int32_t sy = field ? 2 * at.strideY : at.strideY;
  int32_t sc = field ? 2 * at.strideC : at.strideC;
  uint8_t bs[8], bsC[4];
  for (int j = 0; j < 2; ++j) {
    MbaffMb p = mbaffMb(at.picture, leftTop + j, at.pps);
    for (int r = 0; r < 8; ++r) {
      int qy = field ? 2 * j + (r >> 2) : r >> 1;
      int py = field ? r >> 1 : 2 * bottom + (r >> 2);
      bs[r] = mbaffStrength(q, 0, qy, p, 3, py, true, true);
    }
    std::ptrdiff_t offY = field ? std::ptrdiff_t(8 * j) * sy : std::ptrdiff_t(j) * at.strideY;
    f.luma(2, at.y + offY, 2 * at.strideY, (q.qp.y + p.qp.y + 1) >> 1, bs);
    for (int r = 0; r < 4; ++r) bsC[r] = bs[2 * r];
    std::ptrdiff_t offC = field ? std::ptrdiff_t(4 * j) * sc : std::ptrdiff_t(j) * at.strideC;
    mixedChroma(f, at, q, 2, offC, 2 * at.strideC, p, bsC);
  }
}

// The top edge of q against the pair above of the other kind (out of line, as mixedLeftEdge):
// a frame macroblock under a field pair twice with the field stride (aboveAddr -1: even lines
// against the top field macroblock, odd lines against the bottom one, aboveTop the upper
// pair's top macroblock); a field macroblock against macroblock aboveAddr, the bottom one of a
// frame pair.
[[gnu::noinline]] void mixedTopEdge(const MbaffFilter& f, const MixedEdgePlace& at,
                                    const MbaffMb& q, int32_t aboveTop, int32_t aboveAddr) {
  uint8_t bs[16], bsC[8];
  if (aboveAddr < 0) {
    for (int j = 0; j < 2; ++j) {
      MbaffMb p = mbaffMb(at.picture, aboveTop + j, at.pps);
      for (int i = 0; i < 16; ++i) bs[i] = mbaffStrength(q, i >> 2, 0, p, i >> 2, 3, true, false);
      f.luma(1, at.y + std::ptrdiff_t(j) * at.strideY, 2 * at.strideY,
             (q.qp.y + p.qp.y + 1) >> 1, bs);
      for (int i = 0; i < 8; ++i) bsC[i] = bs[2 * i];
      mixedChroma(f, at, q, 1, std::ptrdiff_t(j) * at.strideC, 2 * at.strideC, p, bsC);
    }
    return;
  }
  const MbaffMb p = mbaffMb(at.picture, aboveAddr, at.pps);
  for (int i = 0; i < 16; ++i) bs[i] = mbaffStrength(q, i >> 2, 0, p, i >> 2, 3, true, false);
  f.luma(1, at.y, 2 * at.strideY, (q.qp.y + p.qp.y + 1) >> 1, bs);
  for (int i = 0; i < 8; ++i) bsC[i] = bs[2 * i];
  mixedChroma(f, at, q, 1, 0, 2 * at.strideC, p, bsC);
}

// The macroblocks of pair rows firstRow / 2 .. endRow / 2 - 1 (rows in macroblock rows), pair
// by pair: the pair's column and row, its first samples and the places of the left and upper
// pairs are found once a pair (no division a macroblock); the edges between kinds, which few
// pairs have, are filtered out of line (mixedLeftEdge, mixedTopEdge), so that the same-kind
// path runs straight.
void deblockMbaffFrame(const H264SliceContext* context, H264PictureRecord* picture,
                       int32_t firstRow, int32_t endRow) {
  MbaffFilter f{edgeKernels(h264_dsp_tables, context->simdLevel), nullptr};
  int32_t width = picture->widthMbs;
  if (firstRow < 0) firstRow = 0;
  if (endRow > picture->mbRows) endRow = picture->mbRows;
  bool chroma = picture->frameStore->chromaFormat == 1 && picture->planes[1] && picture->planes[2];
  const H264Pps* pps = &picture->pps;
  const H264MbInfo* info = picture->mbInfo;
  int32_t strideY = picture->strides[0], strideC = picture->strides[1];
  EdgeFilterTable& table = edgeFilterTable();
  int32_t tableSlice = -1;
  f.table = &table;
  // Pictures wider than the slice decoder takes have no decoded macroblock to filter.
  if (width > kH264MaxMbColumns) return;
  // Each filtered macroblock's motion uniformity (StrengthSide) for the macroblocks right of
  // and below it, by pair row parity, column and macroblock of the pair (-1: not known).
  int8_t uniformOf[2][kH264MaxMbColumns][2];
  std::memset(uniformOf, -1, sizeof uniformOf);

  for (int32_t pairRow = firstRow >> 1; pairRow < endRow >> 1; ++pairRow) {
    int8_t(*const uniformRow)[2] = uniformOf[pairRow & 1];
    int8_t(*const uniformAboveRow)[2] = uniformOf[(pairRow - 1) & 1];
    uint8_t* const yRow = picture->planes[0] + std::ptrdiff_t(32 * pairRow) * strideY;
    const std::ptrdiff_t cRow = std::ptrdiff_t(16 * pairRow) * strideC;
    for (int32_t mx = 0; mx < width; ++mx) {
      const int32_t top = 2 * (pairRow * width + mx);
      const int32_t leftTop = mx > 0 ? top - 2 : -1;
      const int32_t aboveTop = pairRow > 0 ? top - 2 * width : -1;
      uint8_t* const yPair = yRow + 16 * mx;
      const std::ptrdiff_t cPair = cRow + 8 * mx;
      for (int bottom = 0; bottom < 2; ++bottom) {
        const int32_t addr = top + bottom;
        const H264MbInfo* m = &info[addr];
        int8_t& uniformHere = uniformRow[mx][bottom];
        const H264SliceRecord* slice = filteredSlice(picture, m, table, tableSlice);
        if (!slice) {
          uniformHere = -1;
          continue;
        }
        int32_t s = m->sliceNum;
        const H264SliceHeader& h = slice->header;
        // A neighbour counts when it was decoded and, with idc 2, lies in the same slice.
        auto usable = [&](int32_t n) {
          if (n < 0) return false;
          int32_t ns = info[n].sliceNum;
          return ns >= 0 && !(h.disable_deblocking_filter_idc == 2 && ns != s);
        };
        MbaffMb q = mbaffMb(picture, addr, pps);
        bool field = q.field;
        int32_t sy = field ? 2 * strideY : strideY;
        int32_t sc = field ? 2 * strideC : strideC;
        int32_t lineY = field ? bottom : 16 * bottom;
        int32_t lineC = field ? bottom : 8 * bottom;
        uint8_t* y0 = yPair + std::ptrdiff_t(lineY) * strideY;
        std::ptrdiff_t c0 = cPair + std::ptrdiff_t(lineC) * strideC;
        uint8_t* cb0 = chroma ? picture->planes[1] + c0 : nullptr;
        uint8_t* cr0 = chroma ? picture->planes[2] + c0 : nullptr;
        bool transform8x8 = (m->flags & kMbTransform8x8) != 0;
        bool internal = !(m->flags & kMbIPcm);
        // The left and upper neighbours. The bottom macroblock of a frame pair meets the top
        // one above it. Otherwise, against the pair above: a frame macroblock under a frame
        // pair meets its bottom macroblock, under a field pair both field macroblocks (line by
        // line); a field macroblock meets the lines of its parity above: the field macroblock
        // of that parity, or the bottom macroblock of a frame pair.
        bool leftUsable = usable(leftTop);
        bool leftField = leftUsable && (info[leftTop].flags & kMbField) != 0;
        MbaffMb leftSame;
        if (leftUsable && leftField == field) leftSame = mbaffMb(picture, leftTop + bottom, pps);
        bool inPair = !field && bottom;
        bool aboveUsable = inPair || usable(aboveTop);
        bool aboveField = !inPair && aboveUsable && (info[aboveTop].flags & kMbField) != 0;
        bool aboveTwice = aboveUsable && !inPair && !field && aboveField;
        MbaffMb above;
        if (inPair)
          above = mbaffMb(picture, addr - 1, pps);
        else if (aboveUsable && !aboveTwice)
          above = mbaffMb(picture, aboveTop + (field && aboveField ? bottom : 1), pps);
        int aboveUniform = inPair         ? uniformRow[mx][0]
                           : pairRow > 0 ? uniformAboveRow[mx][field && aboveField ? bottom : 1]
                                         : -1;

        // A macroblock edge against a macroblock of the same kind and the internal edges,
        // which lie inside one macroblock of one kind, take the strengths of a frame or field
        // picture's edges (four lines a segment): both directions in one call.
        const bool internalEdges[4] = {false, internal && !transform8x8, internal,
                                       internal && !transform8x8};
        // (leftSame is empty unless of the current macroblock's kind.)
        H264DeblockSide sameKind[2] = {leftSame.side, above.side};
        if (field != aboveField) sameKind[1] = H264DeblockSide{};
        uint8_t segments[2][4][4] = {};
        bool qUniform = bothStrengths(q.side, sameKind, field, internalEdges, segments,
                                      mx > 0 ? uniformRow[mx - 1][bottom] : -1, aboveUniform);

        // The edges of one kind on both sides as a frame or field picture's, with the
        // macroblock's own strides.
        const MbPlanes at{y0, cb0, cr0, sy, sc};

        // Vertical edges: a left edge between kinds line by line, then the left edge against a
        // macroblock of the same kind and the internal ones.
        const auto mixedAt = [&] {
          return MixedEdgePlace{picture, pps, y0, cb0, cr0, strideY, strideC};
        };
        if (leftUsable && leftField != field) [[unlikely]]
          mixedLeftEdge(f, mixedAt(), q, leftTop, bottom);
        filterDirection<0>(f.k, table, at, chroma, q.qp, leftSame.mb ? leftSame.qp : q.qp,
                           segments[0]);

        // Horizontal edges: a top edge between kinds line by line, then the same-kind top edge
        // and the internal ones.
        if (aboveTwice) [[unlikely]]
          mixedTopEdge(f, mixedAt(), q, aboveTop, -1);
        else if (above.mb && field != aboveField) [[unlikely]]
          mixedTopEdge(f, mixedAt(), q, aboveTop, int32_t(above.mb - info));
        filterDirection<1>(f.k, table, at, chroma, q.qp,
                           above.mb && field == aboveField ? above.qp : q.qp, segments[1]);
        uniformHere = qUniform ? 1 : 0;
      }
    }
  }
}

}  // namespace

void h264_deblock_picture(const H264SliceContext* context, H264PictureRecord* picture) {
  h264_deblock_picture_rows(context, picture, 0, INT32_MAX);
}

void h264_deblock_picture_rows(const H264SliceContext* context, H264PictureRecord* picture,
                               int32_t firstRow, int32_t endRow) {
  if (!picture || !picture->mbInfo || !picture->planes[0] || !picture->frameStore) return;
  if (picture->frameStore->mbaff && !picture->field_pic_flag)
    return deblockMbaffFrame(context, picture, firstRow, endRow);
  const EdgeKernels kernels = edgeKernels(h264_dsp_tables, context->simdLevel);
  int32_t width = picture->widthMbs, rows = picture->mbRows;
  bool field = picture->field_pic_flag != 0;
  bool chroma = picture->frameStore->chromaFormat == 1 && picture->planes[1] && picture->planes[2];
  const H264Pps* pps = &picture->pps;
  int32_t strideY = picture->strides[0], strideC = picture->strides[1];
  EdgeFilterTable& table = edgeFilterTable();
  int32_t tableSlice = -1;

  if (firstRow < 0) firstRow = 0;
  if (endRow > rows) endRow = rows;
  // Pictures wider than the slice decoder takes have no decoded macroblock to filter.
  if (width > kH264MaxMbColumns) return;
  // Each filtered macroblock's motion uniformity (StrengthSide), for its right and lower
  // neighbours: the left one's, and each column's last (-1: not known, found again).
  int8_t uniformAbove[kH264MaxMbColumns];
  std::memset(uniformAbove, -1, sizeof uniformAbove);
  for (int32_t my = firstRow; my < endRow; ++my) {
    int uniformLeft = -1;
    for (int32_t mx = 0; mx < width; ++mx) {
      int32_t addr = my * width + mx;
      const H264MbInfo* m = &picture->mbInfo[addr];
      const H264SliceRecord* slice = filteredSlice(picture, m, table, tableSlice);
      if (!slice) {
        uniformLeft = uniformAbove[mx] = -1;
        continue;
      }
      int32_t s = m->sliceNum;
      const H264SliceHeader& h = slice->header;
      H264DeblockSide q{m, {nullptr, nullptr}};
      for (int l = 0; l < 2; ++l) q.motion[l] = h264_motion_record(picture, l, addr);
      MbQp qpQ = qpOf(m, pps);
      uint8_t* y0 = picture->planes[0] + std::ptrdiff_t(16 * my) * strideY + 16 * mx;
      std::ptrdiff_t c0 = std::ptrdiff_t(8 * my) * strideC + 8 * mx;
      bool transform8x8 = (m->flags & kMbTransform8x8) != 0;
      bool internal = !(m->flags & kMbIPcm);

      // The left and upper neighbours (null: not filtered against) and the strengths of both
      // directions in one call.
      H264DeblockSide sides[2];
      MbQp qpOfSide[2];
      for (int dir = 0; dir < 2; ++dir) {
        int32_t naddr = dir == 0 ? (mx > 0 ? addr - 1 : -1) : (my > 0 ? addr - width : -1);
        const H264MbInfo* n = naddr >= 0 ? &picture->mbInfo[naddr] : nullptr;
        if (n && (n->sliceNum < 0 || (h.disable_deblocking_filter_idc == 2 && n->sliceNum != s)))
          n = nullptr;
        sides[dir] = {n, {nullptr, nullptr}};
        if (n)
          for (int l = 0; l < 2; ++l) sides[dir].motion[l] = h264_motion_record(picture, l, naddr);
        qpOfSide[dir] = n ? qpOf(n, pps) : qpQ;
      }
      alignas(8) uint8_t strengths[2][4][4] = {};  // the edges not filtered keep bS 0
      const bool internalEdges[4] = {false, internal && !transform8x8, internal,
                                     internal && !transform8x8};
      bool qUniform =
          bothStrengths(q, sides, field, internalEdges, strengths, uniformLeft, uniformAbove[mx]);

      const MbPlanes at{y0, chroma ? picture->planes[1] + c0 : nullptr,
                        chroma ? picture->planes[2] + c0 : nullptr, strideY, strideC};
      filterDirection<0>(kernels, table, at, chroma, qpQ, qpOfSide[0], strengths[0]);
      filterDirection<1>(kernels, table, at, chroma, qpQ, qpOfSide[1], strengths[1]);
      uniformLeft = uniformAbove[mx] = qUniform ? 1 : 0;
    }
  }
}
