// Inter prediction of a macroblock's partitions (ITU-T H.264 clause 8.4.2) into the work area:
// reference selection, fractional sample interpolation through the kernel tables with edge
// emulation where a block's filter window leaves the reference, and weighted prediction
// (8.4.2.3, explicit and implicit).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "H264MbFlags.h"
#include "H264Motion.h"
#include "H264RowSignals.h"
#include "h264dsp/H264ChromaMc.h"
#include "h264dsp/H264DspTables.h"

namespace {

constexpr int sizeIndexOf(int width) { return width == 16 ? 0 : width == 8 ? 1 : 2; }

// The reference list set of the macroblock: 0 frame macroblocks and pictures, 2 and 4 the top
// and bottom field macroblocks of an MBAFF frame.
int listSetOf(const H264SliceDecoder* d) {
  return d->mbaff && d->pairField ? 2 + 2 * d->bottom : 0;
}

struct Dest {
  uint8_t* p[3];
};

// The block at (x, y) of three planes laid out as the work area's (sample (x, y) of a plane at
// plane + 64 * (y + 1) + x, the planes kH264WorkPlane bytes apart); chroma of 4:2:0.
Dest destOf(uint8_t* planes, int x, int y) {
  uint8_t* y0 = planes + 64;
  return {{y0 + 64 * y + x, y0 + kH264WorkPlane + 32 * y + (x >> 1),
           y0 + 2 * kH264WorkPlane + 32 * y + (x >> 1)}};
}

// Where a partition of the macroblock predicts from: its list set (listSetOf) and the picture
// row of its macroblock's first line in the reference (field rows for a field macroblock of an
// MBAFF frame, which predicts from the fields of its parity's lists).
struct PartitionPlace {
  int set;
  int32_t mbRow;
};

PartitionPlace placeOf(const H264SliceDecoder* d) {
  return {listSetOf(d), d->mbaff && d->pairField ? 16 * (d->mbY >> 1) : 16 * d->mbY};
}

// Asks the cache for the reference samples the macroblock two to the right will read if it
// moves as this one's block with the vector (mvx, mvy) into `pic` moves: on each of the 21 luma
// rows of its six-tap window (2 above to 3 below its 16) the line holding the window's right
// end, and on each of the 9 rows of each chroma plane the line holding the chroma block's right
// end. The rest of that window is mostly the lines this macroblock and the next read; on the
// rows above and below the macroblock's own, no neighbour on the row asks for them, and rows
// a stride apart are no stream the hardware prefetcher follows, so without this each new line
// was a first touch the interpolation waited for. Two macroblocks ahead leaves the next one's
// decode between the hint and the use. A prefetch never faults, so the places are not clamped
// to the picture: they are formed as integers (no pointer leaves its plane) and a place outside
// the picture only wastes its hint.
inline void prefetchAhead(const H264SliceDecoder* d, const PartitionPlace& place,
                          const H264PictureRecord* pic, int32_t mvx, int32_t mvy) {
  constexpr int kAhead = 32;  // samples: two macroblocks
  std::intptr_t x = 16 * d->mbX + kAhead + (mvx >> 2);
  std::intptr_t y = place.mbRow + (mvy >> 2) - 2;
  std::intptr_t stride = pic->strides[0];
  // Rows four at a time from one running address (the stride scaled in the address), Cr at
  // Cb's place plus the planes' distance: about one instruction a line.
  auto line = [](std::uintptr_t at) { __builtin_prefetch(reinterpret_cast<const void*>(at)); };
  std::uintptr_t luma = reinterpret_cast<std::uintptr_t>(pic->planes[0]) + y * stride + x + 18;
  std::uintptr_t s = std::uintptr_t(stride);
  for (int r = 0; r < 20; r += 4, luma += 4 * s) {
    line(luma);
    line(luma + s);
    line(luma + 2 * s);
    line(luma + 3 * s);
  }
  line(luma);
  if (d->context->chromaFormat != 1) return;
  std::intptr_t cstride = pic->strides[1];
  std::intptr_t offset = ((4 * place.mbRow + mvy) >> 3) * cstride + (x >> 1) + 8;
  std::uintptr_t cb = reinterpret_cast<std::uintptr_t>(pic->planes[1]) + offset;
  std::uintptr_t toCr = reinterpret_cast<std::uintptr_t>(pic->planes[2]) -
                        reinterpret_cast<std::uintptr_t>(pic->planes[1]);
  for (int r = 0; r < 9; ++r, cb += std::uintptr_t(cstride)) {
    line(cb);
    line(cb + toCr);
  }
}

// The prefetch of prefetchAhead for the first block's vector of `list`, where it has one.
void prefetchReference(const H264SliceDecoder* d, const PartitionPlace& place, int list) {
  int8_t ref = d->refGrid[list][17];
  if (ref < 0) return;
  const H264PictureRecord* pic = d->context->slice->refList[place.set + list][ref & 31];
  if (!pic) return;
  prefetchAhead(d, place, pic, d->mvGrid[list][17][0], d->mvGrid[list][17][1]);
}

// One list's prediction of the block (x, y, width W, height) into `dst`; false when the
// reference is missing. W is 16, 8 or 4. Inlined where the block's place and size are
// constants (the whole macroblock), which then fold into the edge tests and offsets; with
// `prefetch` the samples ahead are asked for from the same reference and vector.
template <int W, bool prefetch = false>
[[gnu::always_inline]] inline bool predictBlock(H264SliceDecoder* d, const Dest& dst,
                                                const PartitionPlace& place, int list, int height,
                                                int x, int y, bool avg) {
  constexpr int width = W;
  constexpr int s = sizeIndexOf(W);
  const H264SliceContext* c = d->context;
  int level = c->simdLevel;
  int cell = 17 + 16 * (y >> 2) + (x >> 2);
  int32_t rawX = d->mvGrid[list][cell][0], rawY = d->mvGrid[list][cell][1];
  int32_t mvx = rawX & c->mbMask;
  int32_t mvy = rawY & c->mbMask;
  int ref = d->refGrid[list][cell] & 31;
  int set = place.set;
  const H264PictureRecord* pic = c->slice->refList[set + list][ref];
  if (!pic) return false;
  if constexpr (prefetch) prefetchAhead(d, place, pic, rawX, rawY);
  if (!pic->planes[0]) return false;

  int32_t mbRow = place.mbRow;
  int32_t xq = 4 * (16 * d->mbX + x) + mvx;
  int32_t yq = 4 * (mbRow + y) + mvy;
  int xFrac = xq & 3, yFrac = yq & 3;
  int32_t xInt = xq >> 2, yInt = yq >> 2;
  int32_t lw = pic->lumaWidth, lh = pic->lumaHeight;
  int32_t stride = pic->strides[0];
  const uint8_t* src;
  int32_t srcStride;
  // The block is read in place when the samples its filters read lie inside the reference (the
  // six-tap window, 2 before and 3 after, in each direction with a fraction), else from a copy
  // with the edges repeated. The whole window is tested first: most blocks pass, and only those
  // near an edge take the test by their fractions.
  if ((xInt >= 2 && xInt <= lw - width - 3 && yInt >= 2 && yInt <= lh - height - 3) ||
      (xInt >= (xFrac ? 2 : 0) && xInt + width + (xFrac ? 3 : 0) <= lw &&
       yInt >= (yFrac ? 2 : 0) && yInt + height + (yFrac ? 3 : 0) <= lh)) [[likely]] {
    h264_ref_lines_needed(c->progress, pic, yInt + height + kH264RowWaitMargin);
    src = pic->planes[0] + std::ptrdiff_t(yInt) * stride + xInt;
    srcStride = stride;
  } else {
    // Further out every sample repeats the edge: the block keeps one column and row inside.
    xInt = std::clamp(xInt, -width - 2, lw + 1);
    yInt = std::clamp(yInt, -height - 2, lh + 1);
    h264_ref_lines_needed(c->progress, pic, yInt + height + kH264RowWaitMargin);
    h264_emulate_edges(xInt - 2, yInt - 2, d->edgeScratch,
                       pic->planes[0] + std::ptrdiff_t(yInt - 2) * stride + (xInt - 2), lw, lh,
                       stride, width + 5, height + 5);
    src = d->edgeScratch + 2 * 64 + 2;
    srcStride = 64;
  }
  h264_dsp_tables.luma_mc[std::size_t(h264_luma_mc_index(level, avg, s, xFrac, yFrac))](
      dst.p[0], src, srcStride, height);

  if (c->chromaFormat != 1 || !pic->planes[1] || !pic->planes[2]) return true;
  int32_t yqC = yq + c->chromaOffsets[set + list][ref];
  int32_t xIntC = xq >> 3, xFracC = xq & 7;
  int32_t yIntC = yqC >> 3, yFracC = yqC & 7;
  constexpr int widthC = W / 2;
  int heightC = height >> 1;
  int32_t cw = pic->chromaWidth, ch = pic->chromaHeight;
  int32_t cstride = pic->strides[1];
  int32_t cbStride = cstride;
  const uint8_t* cb;
  const uint8_t* cr;
  // In place when the block and the column and row after it lie inside the reference.
  if (xIntC >= 0 && xIntC <= cw - widthC - 1 && yIntC >= 0 && yIntC <= ch - heightC - 1)
      [[likely]] {
    std::ptrdiff_t offset = std::ptrdiff_t(yIntC) * cstride + xIntC;
    cb = pic->planes[1] + offset;
    cr = pic->planes[2] + offset;
  } else {
    xIntC = std::clamp(xIntC, -widthC, cw - 1);
    yIntC = std::clamp(yIntC, -heightC, ch - 1);
    std::ptrdiff_t offset = std::ptrdiff_t(yIntC) * cstride + xIntC;
    cb = pic->planes[1] + offset;
    cr = pic->planes[2] + offset;
    h264_emulate_edges(xIntC, yIntC, d->edgeScratch, cb, cw, ch, cstride, widthC + 1, heightC + 1);
    h264_emulate_edges(xIntC, yIntC, d->edgeScratch + 32, cr, cw, ch, cstride, widthC + 1,
                       heightC + 1);
    cb = d->edgeScratch;
    cr = d->edgeScratch + 32;
    cbStride = 64;
  }
  h264_dsp_tables.chroma_mc[std::size_t(h264_chroma_mc_index(level, avg, s))](
      dst.p[1], dst.p[2], cb, cr, cbStride, heightC,
      &h264_chroma_weights_420[std::size_t(xFracC + 8 * yFracC)]);
  return true;
}

template <int W, bool prefetch>
[[gnu::always_inline]] inline bool predictList(H264SliceDecoder* d, const Dest& dst,
                                               const PartitionPlace& place, int list, int height,
                                               int x, int y, bool avg) {
  return predictBlock<W, prefetch>(d, dst, place, list, height, x, y, avg);
}

// The partition (x, y, width W, height) of the macroblock from the lists l0 and l1, with the
// prefetch of predictBlock where `prefetch` is set; inlined into predictWhole and
// predictPartition, one function a width.
template <int W, bool prefetch = false>
[[gnu::always_inline]] inline bool predictPartitionOf(H264SliceDecoder* d,
                                                      const PartitionPlace& place, int height,
                                                      int x, int y, bool l0, bool l1) {
  const H264SliceContext* c = d->context;
  Dest dst = destOf(d->workArea + 64, x, y);
  int cell = 17 + 16 * (y >> 2) + (x >> 2);
  // Implicit weights by the macroblock's structure variant, for a partition of both lists;
  // without them and without an explicit table the reference indices are not needed here.
  int variant = place.set / 2;
  bool implicitBi = c->implicitWeights && l0 && l1;
  int16_t implicitW0 = 32;
  if (implicitBi) implicitW0 = c->implicitW0[variant][d->refGrid[0][cell] & 31][d->refGrid[1][cell] & 31];
  if (!c->explicitWeightBits && implicitW0 == 32) {
    bool ok = true;
    if (l0) ok = predictList<W, prefetch>(d, dst, place, 0, height, x, y, false);
    if (l1) ok = predictList<W, prefetch>(d, dst, place, 1, height, x, y, l0) && ok;
    return ok;
  }
  // Explicit weights of a field macroblock are those of the frame holding its field (refIdx >>
  // 1, clause 8.4.2.3).
  int r0 = d->refGrid[0][cell] & 31, r1 = d->refGrid[1][cell] & 31;
  if (variant) {
    r0 >>= 1;
    r1 >>= 1;
  }
  bool implicitWeighted = implicitBi && implicitW0 != 32;
  int level = c->simdLevel;
  constexpr int s = sizeIndexOf(W);
  std::size_t wi = std::size_t(h264_weight_index(level, s));
  const H264DspTables& t = h264_dsp_tables;
  bool chroma = c->chromaFormat == 1;
  int heightC = height >> 1;
  const H264PredWeightTable& w = c->slice->header.predWeightTable;
  if (l0 && l1) {
    Dest second = destOf(d->predArea, x, y);
    bool ok = predictList<W, prefetch>(d, dst, place, 0, height, x, y, false);
    ok = predictList<W, prefetch>(d, second, place, 1, height, x, y, false) && ok;
    if (implicitWeighted) {
      int w0 = implicitW0;
      t.biweight_luma[wi](dst.p[0], second.p[0], 5, w0, 64 - w0, 0, height);
      if (chroma) {
        for (int p = 1; p < 3; ++p)
          t.biweight_chroma[wi](dst.p[p], second.p[p], 5, w0, 64 - w0, 0, heightC);
      }
      return ok;
    }
    if (c->implicitWeights) return ok;  // equal implicit weights: the plain average
    t.biweight_luma[wi](dst.p[0], second.p[0], w.luma_log2_weight_denom, w.lumaWeight[0][r0],
                        w.lumaWeight[1][r1], w.lumaOffset[0][r0] + w.lumaOffset[1][r1], height);
    if (chroma) {
      for (int p = 1; p < 3; ++p)
        t.biweight_chroma[wi](dst.p[p], second.p[p], w.chroma_log2_weight_denom,
                              w.chromaWeight[0][r0][p - 1], w.chromaWeight[1][r1][p - 1],
                              w.chromaOffset[0][r0][p - 1] + w.chromaOffset[1][r1][p - 1], heightC);
    }
    return ok;
  }
  int list = l0 ? 0 : 1;
  int r = l0 ? r0 : r1;
  bool ok = predictList<W, prefetch>(d, dst, place, list, height, x, y, false);
  if (c->implicitWeights) return ok;
  if (c->explicitWeightBits & 1)
    t.weight_luma[wi](dst.p[0], w.luma_log2_weight_denom, w.lumaWeight[list][r],
                      w.lumaOffset[list][r], height);
  if (chroma && (c->explicitWeightBits & 2)) {
    for (int p = 1; p < 3; ++p)
      t.weight_chroma[wi](dst.p[p], w.chroma_log2_weight_denom, w.chromaWeight[list][r][p - 1],
                          w.chromaOffset[list][r][p - 1], heightC);
  }
  return ok;
}

// The whole macroblock from one list or both, with the prefetch of the samples ahead from each
// list it predicts from: the straight path of most skipped, direct and 16x16 macroblocks, the
// block's place and size constants.
[[gnu::noinline]] int32_t predictWhole(H264SliceDecoder* d, const PartitionPlace& place, bool l0,
                                       bool l1) {
  return predictPartitionOf<16, true>(d, place, 16, 0, 0, l0, l1) ? 1 : 0;
}

// A partition of any other place and size; one function a width.
template <int W>
[[gnu::noinline]] bool predictPartition(H264SliceDecoder* d, const PartitionPlace& place,
                                        int height, int x, int y, bool l0, bool l1) {
  return predictPartitionOf<W>(d, place, height, x, y, l0, l1);
}

// The shape bits and the lists bits of a macroblock or sub-macroblock type.
constexpr uint32_t kShape = kMbPart16x16 | kMbPart16x8 | kMbPart8x16 | kMbPart8x8;
constexpr uint32_t kLists = kMbP0L0 | kMbP0L1;

// Two 8x8 blocks of shape 8x8 (sub-macroblock or direct 8x8) predict alike: the same lists,
// reference indices and vectors.
bool sameBlockMotion(const H264SliceDecoder* d, int a, int b) {
  uint32_t sa = d->mb.subMbType[a], sb = d->mb.subMbType[b];
  if ((sa & kShape) != kMbPart16x16 || (sb & kShape) != kMbPart16x16 ||
      (sa & kLists) != (sb & kLists) || !(sa & kLists))
    return false;
  int ca = 17 + 32 * (a >> 1) + 2 * (a & 1), cb = 17 + 32 * (b >> 1) + 2 * (b & 1);
  for (int l = 0; l < 2; ++l) {
    if (!(sa & (kMbP0L0 << (2 * l)))) continue;
    uint32_t ma, mb;
    std::memcpy(&ma, d->mvGrid[l][ca], 4);
    std::memcpy(&mb, d->mvGrid[l][cb], 4);
    if (ma != mb || d->refGrid[l][ca] != d->refGrid[l][cb]) return false;
  }
  return true;
}

// The widest shape an 8x8-partitioned macroblock predicts as: 1 one 16x16 block, 2 two 16x8
// halves, 3 two 8x16 halves, 0 four 8x8 blocks.
int mergedShape(const H264SliceDecoder* d) {
  // First the common case, all four blocks alike, by one comparison of their types and one of
  // each list's vectors and reference indices at the blocks' first cells.
  static_assert((kShape | kLists) <= 0xFFFFu, "sub-macroblock types are 16 bits");
  uint64_t types;
  std::memcpy(&types, d->mb.subMbType, sizeof types);
  constexpr uint64_t kEach = 0x0001000100010001u;
  uint64_t kept = types & ((kShape | kLists) * kEach);
  uint32_t s0 = uint32_t(kept & 0xFFFFu);
  if (kept == s0 * kEach && (s0 & kShape) == kMbPart16x16 && (s0 & kLists)) {
    bool alike = true;
    for (int l = 0; l < 2 && alike; ++l) {
      if (!(s0 & (kMbP0L0 << (2 * l)))) continue;
      uint32_t m[4];
      std::memcpy(&m[0], d->mvGrid[l][17], 4);
      std::memcpy(&m[1], d->mvGrid[l][19], 4);
      std::memcpy(&m[2], d->mvGrid[l][49], 4);
      std::memcpy(&m[3], d->mvGrid[l][51], 4);
      const int8_t* r = d->refGrid[l];
      alike = ((m[0] ^ m[1]) | (m[0] ^ m[2]) | (m[0] ^ m[3])) == 0 && r[17] == r[19] &&
              r[17] == r[49] && r[17] == r[51];
    }
    if (alike) return 1;
  }
  bool top = sameBlockMotion(d, 0, 1), bottom = sameBlockMotion(d, 2, 3);
  if (top && bottom) return sameBlockMotion(d, 0, 2) ? 1 : 2;
  if (sameBlockMotion(d, 0, 2) && sameBlockMotion(d, 1, 3)) return 3;
  return 0;
}

// Stores of exactly n bytes (0 .. 32) by at most two overlapping moves of a size the compiler
// knows, in place of the C library's calls for the short rows of an emulated block.
template <int N>
inline void move2(uint8_t* dst, const uint8_t* src, int32_t n) {
  std::memcpy(dst, src, N);
  std::memcpy(dst + n - N, src + n - N, N);
}

inline void copyShort(uint8_t* dst, const uint8_t* src, int32_t n) {
  if (n >= 16) {
    move2<16>(dst, src, n);
  } else if (n >= 8) {
    move2<8>(dst, src, n);
  } else if (n >= 4) {
    move2<4>(dst, src, n);
  } else {
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Thirty-two bytes of `value` from p.
inline void fill32(uint8_t* p, uint8_t value) {
  uint8_t run[32];
  std::memset(run, value, sizeof run);
  std::memcpy(p, run, sizeof run);
}

}  // namespace

void h264_emulate_edges(int32_t x, int32_t y, uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t height, int32_t stride, int32_t w, int32_t h) {
  // Columns c0 .. c1 - 1 of the block lie inside the plane; those left of it repeat column 0,
  // those right of it the last column. A row whose clamped plane row is the one before's
  // (above and below the plane) repeats the row made before it.
  int32_t c0 = std::clamp(-x, 0, w);
  int32_t c1 = std::max(c0, std::clamp(width - x, 0, w));
  bool shortRows = w <= 32;
  int32_t last = -1;
  for (int32_t r = 0; r < h; ++r) {
    int32_t planeRow = std::clamp(y + r, 0, height - 1);
    uint8_t* row = dst + 64 * r;
    if (!shortRows) {
      const uint8_t* s = src + std::ptrdiff_t(planeRow - y) * stride;
      std::memset(row, s[-x], std::size_t(c0));
      std::memcpy(row + c0, s + c0, std::size_t(c1 - c0));
      std::memset(row + c1, s[width - 1 - x], std::size_t(w - c1));
      continue;
    }
    if (planeRow == last) {
      copyShort(row, row - 64, w);
      continue;
    }
    last = planeRow;
    const uint8_t* s = src + std::ptrdiff_t(planeRow - y) * stride;
    if (c0 == 0 && c1 == w) {  // the row inside the plane
      copyShort(row, s, w);
      continue;
    }
    // The row made in a local line by whole 32-byte fills on each side of the samples inside
    // (c1 + 32 <= 64), then moved out with exactly w bytes.
    alignas(16) uint8_t line[64];
    fill32(line, s[-x]);
    copyShort(line + c0, s + c0, c1 - c0);
    fill32(line + c1, s[width - 1 - x]);
    copyShort(row, line, w);
  }
}

int32_t h264_inter_pred_mb(H264SliceDecoder* d) {
  uint32_t f = d->mb.flags;
  bool ok = true;
  const PartitionPlace place = placeOf(d);
  const H264SliceContext* c = d->context;
  int32_t sliceType = c->sliceType;  // B is 1 or 6 (slice_type 0..9)
  bool bSlice = sliceType == 1 || sliceType == 6;
  // 8x8 blocks that move alike (direct macroblocks mostly) are predicted as one 16x16 block
  // or as two 16x8 or 8x16 halves: the samples are the same, in fewer and wider calls.
  int merged = (f & kMbPart8x8) ? mergedShape(d) : 0;
  if ((f & kMbPart16x16) || merged == 1) {
    uint32_t lists = merged == 1 ? d->mb.subMbType[0] : f;
    return predictWhole(d, place, lists & kMbP0L0, lists & kMbP0L1);
  }
  prefetchReference(d, place, 0);
  if (bSlice) prefetchReference(d, place, 1);
  if (f & kMbPart16x8) {
    ok = predictPartition<16>(d, place, 8, 0, 0, f & kMbP0L0, f & kMbP0L1);
    ok = predictPartition<16>(d, place, 8, 0, 8, f & kMbP1L0, f & kMbP1L1) && ok;
  } else if (f & kMbPart8x16) {
    ok = predictPartition<8>(d, place, 16, 0, 0, f & kMbP0L0, f & kMbP0L1);
    ok = predictPartition<8>(d, place, 16, 8, 0, f & kMbP1L0, f & kMbP1L1) && ok;
  } else if (f & kMbPart8x8) {
    if (merged == 2 || merged == 3) {
      uint32_t s0 = d->mb.subMbType[0], s1 = d->mb.subMbType[merged == 2 ? 2 : 1];
      if (merged == 2) {
        ok = predictPartition<16>(d, place, 8, 0, 0, s0 & kMbP0L0, s0 & kMbP0L1);
        ok = predictPartition<16>(d, place, 8, 0, 8, s1 & kMbP0L0, s1 & kMbP0L1) && ok;
      } else {
        ok = predictPartition<8>(d, place, 16, 0, 0, s0 & kMbP0L0, s0 & kMbP0L1);
        ok = predictPartition<8>(d, place, 16, 8, 0, s1 & kMbP0L0, s1 & kMbP0L1) && ok;
      }
      return ok ? 1 : 0;
    }
    for (int i = 0; i < 4; ++i) {
      uint32_t s = d->mb.subMbType[i];
      int x0 = 8 * (i & 1), y0 = 8 * (i >> 1);
      bool l0 = s & kMbP0L0, l1 = s & kMbP0L1;
      if (!l0 && !l1) {
        ok = false;
      } else if (s & kMbPart16x16) {
        ok = predictPartition<8>(d, place, 8, x0, y0, l0, l1) && ok;
      } else if (s & kMbPart16x8) {
        ok = predictPartition<8>(d, place, 4, x0, y0, l0, l1) && ok;
        ok = predictPartition<8>(d, place, 4, x0, y0 + 4, l0, l1) && ok;
      } else if (s & kMbPart8x16) {
        ok = predictPartition<4>(d, place, 8, x0, y0, l0, l1) && ok;
        ok = predictPartition<4>(d, place, 8, x0 + 4, y0, l0, l1) && ok;
      } else {
        for (int k = 0; k < 4; ++k)
          ok = predictPartition<4>(d, place, 4, x0 + 4 * (k & 1), y0 + 4 * (k >> 1), l0, l1) && ok;
      }
    }
  } else {
    return 0;
  }
  return ok ? 1 : 0;
}
