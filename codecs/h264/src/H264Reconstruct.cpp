// Macroblock reconstruction (ITU-T H.264 clauses 8.3 and 8.5): intra prediction block by block
// in the work area, the residual added through the kernel tables, the edges kept for the next
// macroblocks, and the copy into the picture.
//
// Work area planes have rows 64 bytes apart; the sample (x, y) of the macroblock lies at
// plane + 64 * (y + 1) + x. Row 0 holds the row above (and above right), x = -1 of each row the
// left column, x = -1 of row 0 the above-left sample. Columns -4..-1 of row 17 keep the
// above-left sample of the next macroblock.
#include <bit>
#include <cstring>

#include "H264MbFlags.h"
#include "H264Motion.h"
#include "H264SliceDecoder.h"
#include "h264dsp/H264DspTables.h"

namespace {

// The work area's planes: luma 16 samples square, 4:2:0 chroma 8 (count 1: luma only).
struct Planes {
  uint8_t* p[3];
  int count;
};

Planes planesOf(H264SliceDecoder* d) {
  uint8_t* y = d->workArea + 64;
  Planes w{{y, y + kH264WorkPlane, y + 2 * kH264WorkPlane}, d->chromaFormat == 0 ? 1 : 3};
  return w;
}

// A row cache entry holds 32 bytes a macroblock column: 16 luma samples, then 8 Cb and 8 Cr.
constexpr int kRowCacheOffset[3] = {0, 16, 24};

uint8_t* rowCacheEntry(H264SliceDecoder* d, int column, int plane) {
  return d->rowCache + 32 * column + kRowCacheOffset[plane];
}

// The edges of one plane `n` samples wide (16 luma, 8 chroma): sizes the compiler knows, so
// that the copies are a few moves each.
template <int n>
void loadPlaneEdges(H264SliceDecoder* d, uint8_t* base, int plane) {
  for (int y = 1; y <= n; ++y) std::memcpy(base + 64 * y - 4, base + 64 * y + n - 4, 4);
  std::memcpy(base - 4, base + 64 * 17 - 4, 4);
  std::memcpy(base, rowCacheEntry(d, d->mbX, plane), n);
  if (n == 16) std::memcpy(base + 16, rowCacheEntry(d, d->mbX + 1, 0), 8);
}

template <int n>
void savePlaneEdges(H264SliceDecoder* d, uint8_t* base, int plane) {
  uint8_t* entry = rowCacheEntry(d, d->mbX, plane);
  std::memcpy(base + 64 * 17 - 4, entry + n - 4, 4);
  std::memcpy(entry, base + 64 * n, n);
}

// Left column, above-left and above row of every plane from the previous macroblock and the
// row cache.
void loadEdges(H264SliceDecoder* d, const Planes& w) {
  loadPlaneEdges<16>(d, w.p[0], 0);
  if (w.count == 1) return;
  loadPlaneEdges<8>(d, w.p[1], 1);
  loadPlaneEdges<8>(d, w.p[2], 2);
}

void saveEdges(H264SliceDecoder* d, const Planes& w) {
  savePlaneEdges<16>(d, w.p[0], 0);
  if (w.count == 1) return;
  savePlaneEdges<8>(d, w.p[1], 1);
  savePlaneEdges<8>(d, w.p[2], 2);
}

// 8.5.15: with the transform bypass, the residual of a vertical or horizontal intra block is
// accumulated along the prediction direction. `at(x, y)` gives the residual sample.
template <typename At>
void accumulate(int size, bool vertical, At at) {
  for (int i = 1; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      if (vertical) {
        at(j, i) += at(j, i - 1);
      } else {
        at(i, j) += at(i - 1, j);
      }
    }
  }
}

// Luma 4x4 block n at x = 8·((n >> 2) & 1) + 4·(n & 1), y = 8·(n >> 3) + 4·((n >> 1) & 1).
constexpr int blockX(int n) { return 8 * ((n >> 2) & 1) + 4 * (n & 1); }
constexpr int blockY(int n) { return 8 * (n >> 3) + 4 * ((n >> 1) & 1); }
constexpr int blockAt(int x, int y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }

// Where luma 4x4 block n starts in a work-area plane (rows 64 bytes apart).
struct BlockOffsets {
  uint16_t v[16];
};
constexpr BlockOffsets makeBlockOffsets() {
  BlockOffsets t{};
  for (int n = 0; n < 16; ++n) t.v[n] = uint16_t(64 * blockY(n) + blockX(n));
  return t;
}
constexpr BlockOffsets kBlockOffsets = makeBlockOffsets();

// The 4x4 residual blocks of luma whose bits are set in `coded` (bit n: block n) onto `y0`.
void addLuma4x4(H264SliceDecoder* d, uint8_t* y0, uint32_t coded, int level) {
  H264AddFn add = h264_dsp_tables.add_luma[std::size_t(h264_add_index(level, 0))];
  for (; coded; coded &= coded - 1) {
    int b = std::countr_zero(coded);
    add(y0 + kBlockOffsets.v[b], d->coeffLuma + 16 * b);
  }
}

// The AC-coded 4x4 blocks of a chroma plane (bit k: block k) onto its 8x8 block `dst`.
void addChroma4x4(uint8_t* dst, int16_t* residual, uint32_t coded, int level) {
  H264AddFn add = h264_dsp_tables.add_chroma[std::size_t(h264_add_index(level, 0))];
  for (; coded; coded &= coded - 1) {
    int k = std::countr_zero(coded);
    add(dst + 256 * (k >> 1) + 4 * (k & 1), residual + 16 * k);
  }
}

// 4:2:0 chroma DC prediction (clause 8.3.4.1 to 8.3.4.3) of one 8x8 block in the work area
// (rows 64 bytes apart, the upper neighbours in the row before, the left ones in the column
// before) when only one half of the left column is available: each 4x4 block's DC from the
// left samples of its rows and the upper samples of its columns, by the rules of its place.
void splitChromaDc(uint8_t* block, const int32_t leftHalves[2], bool top) {
  for (int k = 0; k < 4; ++k) {
    int xO = 4 * (k & 1), yO = 4 * (k >> 1);
    bool left = leftHalves[k >> 1] != 0;
    int sumT = 0, sumL = 0;
    for (int i = 0; i < 4; ++i) {
      sumT += block[-64 + xO + i];
      sumL += block[64 * (yO + i) - 1];
    }
    int dc = 128;
    bool bothFirst = xO == yO;  // blocks (0, 0) and (4, 4)
    if (bothFirst) {
      dc = left && top ? (sumT + sumL + 4) >> 3 : left ? (sumL + 2) >> 2 : top ? (sumT + 2) >> 2 : 128;
    } else if (yO == 0) {  // (4, 0): the upper samples first
      dc = top ? (sumT + 2) >> 2 : left ? (sumL + 2) >> 2 : 128;
    } else {  // (0, 4): the left samples first
      dc = left ? (sumL + 2) >> 2 : top ? (sumT + 2) >> 2 : 128;
    }
    for (int y = 0; y < 4; ++y) std::memset(block + 64 * (yO + y) + xO, dc, 4);
  }
}

bool available(const H264SliceDecoder* d, const H264MbInfo* m) {
  return m && (!d->constrainedIntra || (m->flags & kMbIntraMask));
}

void reconstructIntra(H264SliceDecoder* d, const Planes& w, int level) {
  const H264DspTables& t = h264_dsp_tables;
  uint32_t flags = d->mb.flags;
  bool bypass = d->transformBypass != 0;
  uint8_t* y0 = w.p[0] + 64;

  bool hasA, hasB, hasC, hasD;
  if (d->mbaff) {
    hasA = d->edgeAvailable[0] != 0;
    hasB = d->edgeAvailable[1] != 0;
    hasC = d->edgeAvailable[2] != 0;
    hasD = d->edgeAvailable[3] != 0;
  } else {
    hasA = available(d, d->mbA);
    hasB = available(d, d->mbB);
    hasC = available(d, d->mbC);
    hasD = available(d, d->mbD);
  }
  H264IntraMasks masks = h264_intra_masks(hasA, hasB, hasC, hasD);
  uint32_t maskL = masks.left, maskT = masks.top, maskTR = masks.topRight, maskTL = masks.topLeft;
  // MBAFF: one available half of the left column serves the blocks beside it (and, as their
  // above-left sample, the block rows below its last row).
  bool splitLeft = d->mbaff && !hasA && (d->leftHalves[0] || d->leftHalves[1]);
  if (splitLeft) {
    if (d->leftHalves[0]) {
      // Blocks 0 and 2 (rows 0..7); above left, block 2 (row 3).
      maskL |= 0x0005;
      maskTL |= 0x0004;
    } else {
      // Blocks 8 and 10 (rows 8..15); above left, blocks 8 and 10 (rows 7 and 11).
      maskL |= 0x0500;
      maskTL |= 0x0500;
    }
    // Block 8's above-left sample, row 7, lies in the upper half, but ffmpeg and x264 take
    // it with the lower one, and theirs are the pictures streams are made against.
  }

  // Chroma first.
  if (d->chromaFormat == 1) {
    int mode = d->mb.intraChromaMode;
    int slot = h264_intra_mb_index(mode, hasA, hasB);
    uint8_t* cb = w.p[1] + 64;
    uint8_t* cr = w.p[2] + 64;
    // Beside half a left column, ffmpeg predicts vertical chroma as split DC too (its
    // pictures are the ones streams are made against); DC is split DC by the standard.
    if (splitLeft && (mode == 0 || mode == 2)) {
      splitChromaDc(cb, d->leftHalves, hasB);
      splitChromaDc(cr, d->leftHalves, hasB);
    } else {
      t.intra_chroma[std::size_t(h264_intra_mb_entry(level, slot))](cb, cr);
    }
    int16_t* res[2] = {d->coeffCb, d->coeffCr};
    uint8_t* dst[2] = {cb, cr};
    for (int p = 0; p < 2; ++p) {
      if (bypass && (mode == 1 || mode == 2)) {
        int16_t* r = res[p];
        accumulate(8, mode == 2, [r](int x, int y) -> int16_t& {
          return r[16 * (2 * (y >> 2) + (x >> 2)) + 4 * (y & 3) + (x & 3)];
        });
      }
      if ((d->mb.codedLuma & (1u << (17 + p))) || (bypass && (mode == 1 || mode == 2))) {
        t.add_chroma[std::size_t(h264_add_index(level, 1))](dst[p], res[p]);
      } else {
        addChroma4x4(dst[p], res[p], (d->mb.codedChromaAC >> (16 * p)) & 0xFu, level);
      }
    }
  }

  if (flags & kMbI16x16) {
    int mode = d->mb.intra16x16Mode;
    t.intra16x16[std::size_t(h264_intra_mb_entry(level, h264_intra_mb_index(mode, hasA, hasB)))](
        y0);
    if (bypass && (mode == 1 || mode == 2)) {
      int16_t* r = d->coeffLuma;
      accumulate(16, mode == 2, [r](int x, int y) -> int16_t& {
        return r[16 * blockAt(x >> 2, y >> 2) + 4 * (y & 3) + (x & 3)];
      });
    }
    if ((d->mb.codedLuma & 1) || (bypass && (mode == 1 || mode == 2))) {
      t.add_luma[std::size_t(h264_add_index(level, 2))](y0, d->coeffLuma);
    } else {
      addLuma4x4(d, y0, (d->mb.codedLuma >> 1) & 0xFFFFu, level);
    }
    return;
  }

  if (flags & kMbTransform8x8) {
    for (int q = 0; q < 4; ++q) {
      int b = 4 * q;
      uint8_t* dst = y0 + 64 * blockY(b) + blockX(b);
      int mode = d->modes[kH264BlockCell[b]];
      if (mode == 2) {
        bool left = ((maskL >> b) & 3) == 3;
        bool top = ((maskT >> b) & 3) == 3;
        if (!(left && top)) mode = left ? 9 : top ? 10 : 11;
      }
      t.intra8x8[std::size_t(h264_intra8x8_entry(level, mode))](dst, int32_t((maskTL >> b) & 1),
                                                                int32_t((maskTR >> (b + 1)) & 1));
      int16_t* res = d->coeffLuma + 64 * q;
      if (d->mb.codedLuma & (0xFu << (1 + b))) {
        if (bypass && (mode == 0 || mode == 1)) {
          accumulate(8, mode == 0, [res](int x, int y) -> int16_t& { return res[8 * y + x]; });
        }
        t.add_luma[std::size_t(h264_add_index(level, 1))](dst, res);
      }
    }
    return;
  }

  for (int b = 0; b < 16; ++b) {
    uint8_t* dst = y0 + 64 * blockY(b) + blockX(b);
    int mode = d->modes[kH264BlockCell[b]];
    if ((mode == 3 || mode == 7) && !((maskTR >> b) & 1)) {
      uint32_t v = dst[-64 + 3] * 0x01010101u;
      std::memcpy(dst - 64 + 4, &v, 4);
    }
    if (mode == 2) {
      bool left = (maskL >> b) & 1;
      bool top = (maskT >> b) & 1;
      if (!(left && top)) mode = left ? 9 : top ? 10 : 11;
    }
    t.intra4x4[std::size_t(mode)](dst);
    if (d->mb.codedLuma & (1u << (1 + b))) {
      int16_t* res = d->coeffLuma + 16 * b;
      if (bypass && (mode == 0 || mode == 1)) {
        accumulate(4, mode == 0, [res](int x, int y) -> int16_t& { return res[4 * y + x]; });
      }
      t.add_luma[std::size_t(h264_add_index(level, 0))](dst, res);
    }
  }
}

void reconstructPcm(H264SliceDecoder* d, const Planes& w) {
  for (int y = 0; y < 16; ++y) std::memcpy(w.p[0] + 64 * (y + 1), d->pcm + 16 * y, 16);
  if (d->chromaFormat == 1) {
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < 8; ++y)
        std::memcpy(w.p[p] + 64 * (y + 1), d->pcm + 256 + 64 * (p - 1) + 8 * y, 8);
  }
}

// The residual of an inter macroblock onto its prediction.
void addInterResidual(H264SliceDecoder* d, const Planes& w, int level) {
  const H264DspTables& t = h264_dsp_tables;
  uint8_t* y0 = w.p[0] + 64;
  uint32_t coded = d->mb.codedLuma;
  // Most skipped and direct macroblocks have no residual: one test for all of it.
  if (!(coded & 0x7FFFEu) && !d->mb.codedChromaAC) return;
  if (d->mb.flags & kMbTransform8x8) {
    for (int q = 0; q < 4; ++q)
      if (coded & (0xFu << (1 + 4 * q)))
        t.add_luma[std::size_t(h264_add_index(level, 1))](y0 + 64 * blockY(4 * q) + blockX(4 * q),
                                                          d->coeffLuma + 64 * q);
  } else {
    addLuma4x4(d, y0, (coded >> 1) & 0xFFFFu, level);
  }
  if (d->chromaFormat != 1) return;
  int16_t* res[2] = {d->coeffCb, d->coeffCr};
  for (int p = 0; p < 2; ++p) {
    uint8_t* dst = w.p[1 + p] + 64;
    if (coded & (1u << (17 + p))) {
      t.add_chroma[std::size_t(h264_add_index(level, 1))](dst, res[p]);
      continue;
    }
    addChroma4x4(dst, res[p], (d->mb.codedChromaAC >> (16 * p)) & 0xFu, level);
  }
}

}  // namespace

H264IntraMasks h264_intra_masks(bool leftMb, bool aboveMb, bool aboveRightMb, bool aboveLeftMb) {
  // The blocks whose neighbour lies inside the macroblock, then those the neighbours add.
  H264IntraMasks m{0xFAFA, 0xFFCC, 0x5744, 0xFAC8};
  if (leftMb) {
    m.left = 0xFFFF;
    m.topLeft |= 0x0504;
  }
  if (aboveMb) {
    m.top = 0xFFFF;
    m.topRight = 0x5757;
    m.topLeft |= 0x32;
  }
  if (aboveRightMb) m.topRight |= 0x20;
  if (aboveLeftMb) m.topLeft |= 1;
  return m;
}

int32_t h264_reconstruct_mb(H264SliceDecoder* d) {
  H264SliceContext* c = d->context;
  int level = c->simdLevel;
  Planes w = planesOf(d);
  uint32_t flags = d->mb.flags;
  int32_t result = 1;
  if (flags & kMbIntraMask) {
    if (d->mbaff) {
      h264_load_edge_samples_mbaff(d, w.p);
    } else {
      loadEdges(d, w);
    }
    if (flags & kMbIPcm) {
      reconstructPcm(d, w);
    } else {
      reconstructIntra(d, w, level);
    }
  } else {
    result = h264_inter_pred_mb(d);
    addInterResidual(d, w, level);
  }
  const H264PictureRecord* picture = c->picture;
  int32_t strideY = picture->strides[0];
  int32_t strideC = picture->strides[1];
  int32_t rowY = 16 * d->mbY;
  int32_t rowC = 8 * d->mbY;
  int32_t rowStep = 1;
  if (d->mbaff) {
    // Samples come from the picture; a field macroblock writes every second row.
    rowY = h264_mbaff_picture_row(d, 0, false);
    rowC = h264_mbaff_picture_row(d, 0, true);
    rowStep = d->pairField ? 2 : 1;
  } else {
    saveEdges(d, w);
  }
  uint8_t* dstY = picture->planes[0] + std::ptrdiff_t(rowY) * strideY + 16 * d->mbX;
  h264_dsp_tables.copy_luma[std::size_t(level)](dstY, w.p[0] + 64, rowStep * strideY);
  if (16 * d->mbX + 64 < picture->lumaWidth) {
    // The picture lines of the macroblocks four to the right, four luma rows a macroblock (rows
    // 4 (mbX % 4) on) and two of each chroma plane, asked for ahead of their stores.
    int32_t r = 4 * (d->mbX & 3);
    uint8_t* ahead = dstY + 64 + std::ptrdiff_t(r) * rowStep * strideY;
    for (int k = 0; k < 4; ++k)
      __builtin_prefetch(ahead + std::ptrdiff_t(k) * rowStep * strideY, 1);
    if (d->chromaFormat == 1 && picture->planes[1] && picture->planes[2]) {
      std::ptrdiff_t c = std::ptrdiff_t(rowC + (r >> 1) * rowStep) * strideC + 8 * d->mbX + 32;
      __builtin_prefetch(picture->planes[1] + c, 1);
      __builtin_prefetch(picture->planes[2] + c, 1);
      __builtin_prefetch(picture->planes[1] + c + rowStep * strideC, 1);
      __builtin_prefetch(picture->planes[2] + c + rowStep * strideC, 1);
    }
  }
  if (d->chromaFormat == 1 && picture->planes[1] && picture->planes[2]) {
    std::ptrdiff_t offset = std::ptrdiff_t(rowC) * strideC + 8 * d->mbX;
    strideC *= rowStep;
    h264_dsp_tables.copy_chroma[std::size_t(level)](picture->planes[1] + offset,
                                                    picture->planes[2] + offset, w.p[1] + 64,
                                                    w.p[2] + 64, strideC);
  }
  return result;
}
