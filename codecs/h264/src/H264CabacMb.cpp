// Macroblock decoding in CABAC slices (ITU-T H.264 clauses 7.3.4 and 7.3.5 with the syntax
// elements of clause 9.3): the skip flag, macroblock_layer() with mb_pred(), sub_mb_pred() and
// residual() under coded_block_flag, and end_of_slice_flag. The record, the grids and the
// inverse-transformed residual are left as the CAVLC decoder leaves them.
#include <algorithm>
#include <cstring>

#include "H264CabacSyntax.h"
#include "H264ChromaResidual.h"
#include "H264InterMbPred.h"
#include "H264LumaResidual.h"
#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264Motion.h"
#include "h264dsp/H264DspTables.h"

namespace {

// The 8x8 scans (Table 8-14) by scan index in the transposed coefficient layout of the
// transforms (8 * x + y), and in raster order for transform-bypass macroblocks.
struct Scans8x8 {
  uint8_t frame[64], field[64], frameRaster[64], fieldRaster[64];
};

const Scans8x8& scans8x8() {
  static const Scans8x8 s = [] {
    Scans8x8 t{};
    for (int i = 0; i < 64; ++i) {
      uint8_t z = kH264ZigZag8x8.raster[i], f = kH264Field8x8.raster[i];
      t.frameRaster[i] = z;
      t.fieldRaster[i] = f;
      t.frame[i] = uint8_t(((z & 7) << 3) | (z >> 3));
      t.field[i] = uint8_t(((f & 7) << 3) | (f >> 3));
    }
    return t;
  }();
  return s;
}

// condTermFlagN of coded_block_flag from a grid cell: an unavailable neighbour counts as
// coded for intra macroblocks and as not coded for inter ones.
int cellCond(uint8_t cell, bool intra) {
  return cell == kH264CountUnavailable ? (intra ? 1 : 0) : (cell != 0 ? 1 : 0);
}

// The same from a record bit (DC blocks) of neighbour m.
int recordCond(const H264MbInfo* m, uint32_t bit, bool intra) {
  return m ? ((m->codedLuma & bit) ? 1 : 0) : (intra ? 1 : 0);
}

struct CabacMb {
  H264SliceDecoder* d;
  H264SliceContext* c;
  int level;

  bool intra() const { return (d->mb.flags & kMbIntraMask) != 0; }

  const uint8_t* scan8x8() const {
    const Scans8x8& s = scans8x8();
    if (d->transformBypass) return d->fieldScan ? s.fieldRaster : s.frameRaster;
    return d->fieldScan ? s.field : s.frame;
  }

  // The context of coded_block_flag of a block whose cell is `cell` in `cells`.
  int32_t codedCtx(int base, const uint8_t* cells, int cell) {
    bool in = intra();
    return base + cellCond(cells[cell - 1], in) + 2 * cellCond(cells[cell - 16], in);
  }

  bool lumaNxN() {
    return h264_luma_nxn_residual(
        d, c, level,
        [&](int q, const int32_t* scale, int16_t* block) -> int32_t {
          int32_t n = h264_cabac_residual(d, H264CabacBlockCat::kLuma8x8, 63, d->qpYDiv6,
                                          scan8x8(), scale, block);
          // The cells hold at most 16 (64 marks an unavailable neighbour).
          if (n > 0)
            for (int k = 0; k < 4; ++k) d->counts[kH264BlockCell[4 * q + k]] = uint8_t(n > 16 ? 16 : n);
          return n;
        },
        [&](int cell, const uint8_t* scan, const int32_t* scale, int16_t* block) {
          return h264_cabac_coded_residual(d, codedCtx(93, d->counts, cell),
                                           H264CabacBlockCat::kLuma4x4, 15, d->qpYDiv6, scan,
                                           scale, block);
        });
  }

  bool luma16x16() {
    return h264_luma16x16_residual(
        d, c, level,
        [&](const uint8_t* rasterScan, int16_t* levels) {
          int condA = recordCond(d->mbA, 1, true), condB = recordCond(d->mbB, 1, true);
          return h264_cabac_coded_residual(d, 85 + condA + 2 * condB, H264CabacBlockCat::kLumaDc,
                                           15, 0, rasterScan, nullptr, levels);
        },
        [&](int cell, const uint8_t* scan, const int32_t* scale, int16_t* block) {
          return h264_cabac_coded_residual(d, codedCtx(89, d->counts, cell),
                                           H264CabacBlockCat::kLumaAc, 14, d->qpYDiv6, scan,
                                           scale, block);
        });
  }

  bool chroma() {
    const bool in = intra();
    return h264_chroma_residual_420(
        d, c, level, h264_mb_scan4x4(d),
        [&](int p, int16_t* levels) -> int32_t {
          const uint32_t bit = 1u << (17 + p);
          // 0: not coded (a coded block has one coefficient at least).
          return h264_cabac_coded_residual(
              d, 97 + recordCond(d->mbA, bit, in) + 2 * recordCond(d->mbB, bit, in),
              H264CabacBlockCat::kChromaDc, 3, 0, kH264ChromaDcScan, nullptr, levels);
        },
        [&](int p, uint8_t* cells, int cell, const H264Scan4x4& scan, const int32_t* scale,
            int16_t* block) -> int32_t {
          int32_t n = h264_cabac_coded_residual(d, codedCtx(101, cells, cell),
                                                H264CabacBlockCat::kChromaAc, 14, d->qpCDiv6[p],
                                                scan.pos + 1, scale, block);
          if (n <= 0) return n;
          h264_set_chroma_cells(cells, cell, uint8_t(n));
          return std::max<int32_t>(n, 1);
        });
  }

  // The residual part: coded_block_pattern, transform_size_8x8_flag, mb_qp_delta, blocks.
  bool residual(bool i16, bool transform8x8Allowed) {
    if (!i16) {
      d->mb.cbp = uint32_t(h264_cabac_cbp(d));
      if (!intra() && transform8x8Allowed && c->pps->transform_8x8_mode_flag && (d->mb.cbp & 15) &&
          h264_cabac_transform_8x8_flag(d))
        d->mb.flags |= kMbTransform8x8;
    }
    int32_t delta = 0;
    if (i16 || d->mb.cbp != 0) {
      delta = h264_cabac_mb_qp_delta(d);
      if (delta == kH264InvalidCode) return false;
      if (delta != 0) h264_apply_qp_delta(d, delta);
    }
    d->prevQpDelta = delta;
    d->transformBypass =
        c->sps->qpprime_y_zero_transform_bypass_flag && d->qpY + d->qpBdOffsetY == 0 ? 1 : 0;
    // The blocks through a local decoder whose address stays in this function: its pointers
    // stay in machine registers across the blocks' stores.
    CabacMb blocks{d, c, level};
    if (i16) {
      if (!blocks.luma16x16()) return false;
    } else if (!blocks.lumaNxN()) {
      return false;
    }
    return blocks.chroma();
  }

  // The difference of a partition into its cells (absolute values, clamped).
  void fillMvd(int list, int x, int y, int w, int h, const int16_t mvd[2]) {
    int32_t mx = mvd[0] < 0 ? -int32_t(mvd[0]) : mvd[0];
    int32_t my = mvd[1] < 0 ? -int32_t(mvd[1]) : mvd[1];
    uint8_t ax = uint8_t(mx > kH264MvdClamp ? kH264MvdClamp : mx);
    uint8_t ay = uint8_t(my > kH264MvdClamp ? kH264MvdClamp : my);
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        uint8_t* cell = d->mvdGrid[list][17 + 16 * (y + j) + x + i];
        cell[0] = ax;
        cell[1] = ay;
      }
    }
  }

  bool motion(int list, int block, int x, int y, int w, int h, const int16_t mvp[2]) {
    int16_t mvd[2];
    if (!h264_cabac_mvd(d, list, block, mvd)) return false;
    fillMvd(list, x, y, w, h, mvd);
    h264_fill_mv(d, list, x, y, w, h, int16_t(mvp[0] + mvd[0]), int16_t(mvp[1] + mvd[1]));
    return true;
  }

  bool refIdx(int list, int block, int32_t* ref) {
    // A field macroblock of an MBAFF frame counts the fields of the references.
    if (c->numRefIdxActive[list] * (d->mbaff && d->pairField ? 2 : 1) <= 1) {
      *ref = 0;
      return true;
    }
    *ref = h264_cabac_ref_idx(d, list, block);
    return *ref >= 0;
  }

  // The syntax of h264_inter_mb_pred.
  bool subMbTypes(bool bSlice, int32_t types[4]) {
    h264_cabac_sub_mb_types(d, bSlice, types);
    return true;
  }
  void directMb() { std::memset(d->directGrid + 16, 1, 64); }
  void directBlock(int i) {
    int x0 = 2 * (i & 1), y0 = 2 * (i >> 1);
    for (int j = 0; j < 2; ++j) std::memset(d->directGrid + 17 + 16 * (y0 + j) + x0, 1, 2);
  }

  bool interPred(const H264InterMbType& type, bool bSlice, bool* transform8x8Allowed) {
    return h264_inter_mb_pred(d, type, bSlice, transform8x8Allowed, *this);
  }

  // The CABAC-only grids of the macroblock: differences and, in B slices, direct flags of the
  // neighbours (the contexts of mvd and ref_idx read them; P slices read no direct flag), the
  // macroblock's own cells cleared. A skipped macroblock decodes neither element: its own
  // cells alone are cleared, for the macroblocks right of and below it.
  void loadCabacGrids(int lists, bool bSlice, bool neighbours) {
    if (d->mbaff) return h264_load_cabac_grids_mbaff(d, lists, neighbours);
    for (int l = 0; l < lists; ++l) {
      if (neighbours) loadNeighbourDifferences(l);
      for (int j = 0; j < 4; ++j) std::memset(d->mvdGrid[l][17 + 16 * j], 0, 8);
    }
    if (!bSlice || !neighbours) return;
    for (int j = 0; j < 4; ++j) std::memset(d->directGrid + 17 + 16 * j, 0, 4);
    // The left neighbour's 8x8 blocks 1 and 3, the upper one's 2 and 3.
    const uint8_t left[2] = {directIn(d->mbA, 1), directIn(d->mbA, 3)};
    const uint8_t above[2] = {directIn(d->mbB, 2), directIn(d->mbB, 3)};
    for (int j = 0; j < 4; ++j) {
      d->directGrid[16 * (j + 1)] = left[j >> 1];
      d->directGrid[1 + j] = above[j >> 1];
    }
  }
  // The left column of list l's differences from the last column of the left macroblock (still
  // in the grid until the own cells are cleared), the upper row from the line of the
  // macroblocks above: zero without the neighbour.
  void loadNeighbourDifferences(int l) {
    if (d->mbA) {
      for (int j = 0; j < 4; ++j)
        std::memcpy(d->mvdGrid[l][16 * (j + 1)], d->mvdGrid[l][16 * (j + 1) + 4], 2);
    } else {
      for (int j = 0; j < 4; ++j) std::memset(d->mvdGrid[l][16 * (j + 1)], 0, 2);
    }
    if (d->mbB)
      std::memcpy(d->mvdGrid[l][1], d->mvdLine[l][d->mbX], 8);
    else
      std::memset(d->mvdGrid[l][1], 0, 8);
  }
  static bool directIn(const H264MbInfo* m, int quad) {
    return m && ((m->flags & kMbDirect) || (m->subMbType[quad] & kMbDirect));
  }

  // What later macroblocks read of a skipped macroblock outside MBAFF frames, all of it known:
  // the right columns of its count and mode cells and of its differences (the next
  // macroblock's left columns) and its bottom rows (the line entry of the macroblock below):
  // counts and differences zero, modes 2 (Cr counts zero), as h264_clear_mb_cells leaves them.
  // The count and mode rows 1 to 4 are stored whole (their columns 7 and 15 hold left cells,
  // which no one reads before the next macroblock's load sets them again); the line entry from
  // the same constants, not copied from cells just stored (a 16-byte load over 4-byte stores
  // waits for them to reach the cache). The other difference cells and the direct flags are
  // read by no one: the next macroblock takes its neighbours' direct flags from their records
  // and clears its own cells.
  void storeSkippedCells(int lists) {
    static constexpr H264LineEntry kSkippedLine = {{0}, {2, 2, 2, 2}};
    for (int r = 1; r <= 4; ++r) {
      std::memcpy(d->counts + 16 * r, kSkippedLine.counts, 16);
      std::memcpy(d->modes + 16 * r, kSkippedLine.modes, 16);
    }
    d->line[d->mbX] = kSkippedLine;
    for (int l = 0; l < lists; ++l) {
      for (int j = 0; j < 4; ++j) std::memset(d->mvdGrid[l][20 + 16 * j], 0, 2);
      std::memset(d->mvdLine[l][d->mbX], 0, 8);
    }
  }

  void storeCabacGrids() {
    if (d->mbaff) return h264_store_cabac_grids_mbaff(d);
    for (int l = 0; l < 2; ++l) std::memcpy(d->mvdLine[l][d->mbX], d->mvdGrid[l][17 + 48], 8);
  }

  // end_of_slice_flag, and the end of a slice whose data ran out. The top macroblock of an
  // MBAFF pair has none.
  int32_t end() {
    if (d->mbaff && !d->bottom) return 1;
    if (h264_cabac_decode_terminate(&d->cabac)) return 2;
    if (d->cabac.pastEnd > 4) return 2;
    return 1;
  }
};

// The field flag of a pair before it is decoded: the left pair's, else the upper pair's, else
// frame (clause 7.4.4).
int32_t inferredField(const H264MbInfo* pairA, const H264MbInfo* pairB) {
  if (pairA) return (pairA->flags & kMbField) ? 1 : 0;
  if (pairB) return (pairB->flags & kMbField) ? 1 : 0;
  return 0;
}

int32_t decodeFieldFlag(H264SliceDecoder* d, const H264MbInfo* pairA, const H264MbInfo* pairB) {
  const H264MbInfo* a = d->mbA;
  const H264MbInfo* b = d->mbB;
  d->mbA = pairA;
  d->mbB = pairB;
  int32_t flag = h264_cabac_decode_mb_field_flag(d);
  d->mbA = a;
  d->mbB = b;
  return flag;
}

// The pair decisions of an MBAFF macroblock before its mb_type (A to D name the neighbouring
// pairs' top macroblocks on entry): the skip flag, decided with the field flag inferred
// while the pair's is not known; for a skipped top macroblock the bottom's skip flag at once
// and, when the bottom is coded, the pair's field flag, so that the top's motion is derived
// with it; for a coded top macroblock the field flag. Leaves A to D on the macroblocks of
// Table 6-4 and returns whether the macroblock is skipped.
bool mbaffPairFlags(H264SliceDecoder* d, bool iSlice, bool bSlice) {
  const H264MbInfo* pairA = d->mbA;
  const H264MbInfo* pairB = d->mbB;
  bool skipped = false;
  if (!iSlice) {
    if (d->bottom && d->skipRun >= 0) {
      // Decided with the top macroblock.
      skipped = d->skipRun == 1;
      d->skipRun = -1;
    } else {
      if (!d->bottom) d->pairField = inferredField(pairA, pairB);
      h264_mbaff_adjust_neighbours(d);
      skipped = h264_cabac_decode_mb_skip_flag(d, bSlice) != 0;
      if (skipped && !d->bottom) {
        // The bottom macroblock's skip flag follows in the stream; it sees the top one as
        // skipped, of the inferred kind.
        H264MbInfo* topInfo = &d->context->picture->mbInfo[d->mbAddr];
        H264MbInfo saved = *topInfo;
        topInfo->sliceNum = int16_t(d->sliceNum);
        topInfo->flags = kMbSkip | (d->pairField ? kMbField : 0);
        ++d->mbAddr;
        ++d->mbY;
        d->bottom = 1;
        h264_mbaff_adjust_neighbours(d);
        int32_t bottomSkipped = h264_cabac_decode_mb_skip_flag(d, bSlice);
        --d->mbAddr;
        --d->mbY;
        d->bottom = 0;
        *topInfo = saved;
        d->skipRun = bottomSkipped;
        if (!bottomSkipped) d->pairField = decodeFieldFlag(d, pairA, pairB);
      }
    }
  }
  if (!skipped && !d->bottom) d->pairField = decodeFieldFlag(d, pairA, pairB);
  if (d->pairField) d->mb.flags |= kMbField;
  d->fieldScan = d->pairField;
  h264_mbaff_adjust_neighbours(d);
  return skipped;
}

}  // namespace

int32_t h264_cabac_decode_mb(H264SliceDecoder* d) {
  H264SliceContext* c = d->context;
  CabacMb m{d, c, c->simdLevel};
  if (d->cabac.bmi2 < 0) d->cabac.bmi2 = h264_cabac_bmi2_usable(c->simdLevel) ? 1 : 0;
  d->transformBypass = 0;
  // slice_type % 5 without the division (the header keeps 0..4; 5..9 read the same).
  int32_t sliceType = c->sliceType >= 5 ? c->sliceType - 5 : c->sliceType;
  bool iSlice = sliceType == 2 || sliceType == 4;
  bool bSlice = sliceType == 1;
  int lists = bSlice ? 2 : 1;
  bool skipped = false;
  if (d->mbaff) {
    skipped = mbaffPairFlags(d, iSlice, bSlice);
  } else if (!iSlice) {
    skipped = h264_cabac_decode_mb_skip_flag(d, bSlice) != 0;
  }

  if (skipped) {
    // A skipped macroblock reads none of its neighbours' block cells (counts, modes): only its
    // own are cleared, for the macroblocks right of and below it.
    if (!d->mbaff) {
      h264_load_motion_whole(d, lists);
      h264_skip_motion(d);
      d->prevQpDelta = 0;
      m.storeSkippedCells(lists);
      return m.end();
    }
    // In an MBAFF frame the pair decisions found the holders the motion load reads, and no one
    // reads the count and mode cells the neighbour load would leave: the store keeps constants
    // in the pair's records for a skipped macroblock, and the next macroblock's load sets
    // every neighbour cell it reads, from those records, and clears its own.
    // Nor does anyone read its difference and direct cells: the grid store keeps constants
    // too, the direct flag of the skip's kind (B_Skip 1, P_Skip 0) from the first cell.
    h264_load_motion_whole(d, lists);
    d->directGrid[17] = bSlice ? 1 : 0;
    h264_skip_motion(d);
    d->prevQpDelta = 0;
    h264_store_mb_neighbours(d);
    m.storeCabacGrids();
    return m.end();
  }

  int32_t mbType = h264_cabac_mb_type(d, sliceType);
  const H264InterMbType* inter = nullptr;
  if (bSlice) {
    if (mbType < 23) inter = &kH264BMbTypes[mbType];
    mbType -= 23;
  } else if (!iSlice) {
    if (mbType < 5) inter = &kH264PMbTypes[mbType];
    mbType -= 5;
  }
  if (inter) {
    d->mb.flags |= inter->flags;
    h264_load_mb_neighbours(d);
    h264_load_motion(d, lists);
    m.loadCabacGrids(lists, bSlice, true);
    bool allowed = true;
    if (!m.interPred(*inter, bSlice, &allowed)) return 0;
    if (!m.residual(false, allowed)) return 0;
    h264_store_mb_neighbours(d);
    m.storeCabacGrids();
    return m.end();
  }
  if (mbType < 0 || mbType > 25) return 0;
  const H264IMbType& type = kH264IMbTypes[mbType];
  d->mb.flags |= type.flags;
  d->mb.intra16x16Mode = type.mode;
  d->mb.cbp = type.cbp;
  h264_load_mb_neighbours(d);
  if (!iSlice) {
    // Later neighbours read no motion differences of an intra macroblock.
    m.loadCabacGrids(lists, bSlice, false);
  }

  if (type.flags & kMbIPcm) {
    const uint8_t* p = h264_cabac_pcm_start(&d->cabac);
    int32_t n = 256 + (d->chromaFormat == 1 ? 128 : 0);
    if (d->cabac.end - p < n) return 0;
    std::memcpy(d->pcm, p, std::size_t(n));
    h264_cabac_init_engine(&d->cabac, p + n, d->cabac.end);
    for (int r4 = 1; r4 <= 4; ++r4) {
      std::memset(d->counts + 16 * r4, 16, 4);
      std::memset(d->counts + 16 * r4 + 8, 16, 4);
      std::memset(d->modes + 16 * r4 + 8, 16, 4);
    }
    d->mb.cbp = 47;
    d->mb.codedLuma = 0xFFFFFFFFu;
    d->mb.codedChromaAC = 0xFFFFFFFFu;
    d->prevQpDelta = 0;
  } else {
    if ((type.flags & kMbINxN) && c->pps->transform_8x8_mode_flag &&
        h264_cabac_transform_8x8_flag(d))
      d->mb.flags |= kMbTransform8x8;
    if (!h264_cabac_intra_modes(d)) return 0;
    if (!m.residual((type.flags & kMbI16x16) != 0, false)) return 0;
  }
  h264_store_mb_neighbours(d);
  if (!iSlice) m.storeCabacGrids();
  return m.end();
}
