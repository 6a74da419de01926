// Macroblock decoding in CAVLC slices (ITU-T H.264 clauses 7.3.4 and 7.3.5): the skip run,
// macroblock_layer() with mb_pred(), sub_mb_pred() and residual(), leaving the record, the block
// grids and the inverse-transformed residual ready for reconstruction.
#include <cstring>

#include "H264CavlcTables.h"
#include "H264ChromaResidual.h"
#include "H264InterMbPred.h"
#include "H264IntraModes.h"
#include "H264LumaResidual.h"
#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264Motion.h"
#include "H264SliceDecoder.h"
#include "h264dsp/H264DspTables.h"

namespace {

// The coeff_token table (0..3 of H264CavlcTables::coeffToken: nC 0..1, 2..3, 4..7, 8 and
// above) by the sum of the left and upper cells, either kH264CountUnavailable for a neighbour
// that is not available: nC is the rounded mean of two counts, the one available count, or 0
// with neither (clause 9.2.1).
struct NcClasses {
  uint8_t v[2 * kH264CountUnavailable + 1];
};
constexpr NcClasses makeNcClasses() {
  NcClasses t{};
  for (int sum = 0; sum <= 2 * kH264CountUnavailable; ++sum) {
    int nC = sum < kH264CountUnavailable ? (sum + 1) >> 1 : sum % kH264CountUnavailable;
    t.v[sum] = uint8_t(nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3);
  }
  return t;
}
constexpr NcClasses kNcClasses = makeNcClasses();

// The coeff_token of the block whose cell is `cell` in `cells`: (TrailingOnes << 5) |
// TotalCoeff in the low seven bits, 0 for a pattern that is no code. A code of eight bits or
// fewer (most of them) comes from one look at the next eight bits.
[[gnu::always_inline]] inline uint32_t readCoeffToken(H264BitReader* r, const uint8_t* cells,
                                                      int cell) {
  const H264CavlcTables& t = h264_cavlc_tables();
  int nClass = kNcClasses.v[int(cells[cell - 1]) + int(cells[cell - 16])];
  if (nClass < 3) {
    uint32_t entry = t.coeffToken8[nClass][r->peek(8)];
    if (entry != 0) [[likely]] {
      r->consume(int(entry >> 8));
      return entry;
    }
    return h264_cavlc_read_vlc2(r, kH264CoeffTokenZeros, t.coeffToken[nClass].entries,
                                kH264CoeffTokenBits);
  }
  return h264_cavlc_read_vlc2(r, 0, t.coeffToken[3].entries, 6);
}

struct MbDecoder {
  H264SliceDecoder* d;
  H264SliceContext* c;
  H264BitReader* r;
  int level;

  bool intra() const { return (d->mb.flags & kMbIntraMask) != 0; }

  // One residual block after its coeff_token: < 0 on a syntax error, else its TotalCoeff.
  [[gnu::always_inline]] int32_t block(uint32_t token, H264ResidualKind kind, int32_t maxNumCoeff,
                                       int32_t qpPer, const uint8_t* scan, const int32_t* scale,
                                       int16_t* coeffs) {
    int32_t total = int32_t(token & 31);
    if (total == 0) return 0;
    if (total > maxNumCoeff) return -1;
    return h264_cavlc_residual_block(r, token, kind, maxNumCoeff, d->chromaFormat, qpPer, scan,
                                     scale, coeffs);
  }

  const H264Scan8x8Parts& scan8x8() const {
    if (d->transformBypass)
      return d->fieldScan ? kH264ScanField8x8PartsRaster : kH264ScanFrame8x8PartsRaster;
    return d->fieldScan ? kH264ScanField8x8Parts : kH264ScanFrame8x8Parts;
  }

  // Luma of an I_NxN or inter macroblock.
  bool lumaNxN() {
    return h264_luma_nxn_residual(
        d, c, level,
        [&](int q, const int32_t* scale, int16_t* block) -> int32_t {
          // Four interleaved parts, each with its own coeff_token and count. The scan and the
          // quantiser are the macroblock's: found once, not after each part's stores.
          bool coded = false;
          const H264Scan8x8Parts& parts = scan8x8();
          const int32_t qpPer = d->qpYDiv6;
          for (int k = 0; k < 4; ++k) {
            int cell = kH264BlockCell[4 * q + k];
            uint32_t token = readCoeffToken(r, d->counts, cell);
            int32_t n = this->block(token, H264ResidualKind::kLuma8x8Part, 16, qpPer,
                                    parts.part[k], scale, block);
            if (n < 0) return -1;
            d->counts[cell] = uint8_t(n);
            coded = coded || n > 0;
          }
          return coded ? 1 : 0;
        },
        [&](int cell, const uint8_t* scan, const int32_t* scale, int16_t* block) {
          uint32_t token = readCoeffToken(r, d->counts, cell);
          return this->block(token, H264ResidualKind::kLuma4x4, 16, d->qpYDiv6, scan, scale, block);
        });
  }

  bool luma16x16() {
    return h264_luma16x16_residual(
        d, c, level,
        [&](const uint8_t* rasterScan, int16_t* levels) {
          uint32_t token = readCoeffToken(r, d->counts, kH264BlockCell[0]);
          return this->block(token, H264ResidualKind::kLumaDc, 16, 0, rasterScan, nullptr, levels);
        },
        [&](int cell, const uint8_t* scan, const int32_t* scale, int16_t* block) {
          uint32_t token = readCoeffToken(r, d->counts, cell);
          return this->block(token, H264ResidualKind::kLumaAc, 15, d->qpYDiv6, scan, scale, block);
        });
  }

  bool chroma() {
    const H264CavlcTables& t = h264_cavlc_tables();
    return h264_chroma_residual_420(
        d, c, level, h264_mb_scan4x4(d),
        [&](int, int16_t* levels) -> int32_t {
          // Every code of 4:2:0 chroma DC has eight bits or fewer.
          uint32_t token = t.coeffToken8[3][r->peek(8)];
          r->consume(int(token >> 8));
          return this->block(token, H264ResidualKind::kChromaDc, 4, 0, kH264ChromaDcScan, nullptr,
                             levels);
        },
        [&](int p, uint8_t* cells, int cell, const H264Scan4x4& scan, const int32_t* scale,
            int16_t* block) -> int32_t {
          uint32_t token = readCoeffToken(r, cells, cell);
          int32_t n = this->block(token, H264ResidualKind::kChromaAc, 15, d->qpCDiv6[p],
                                  scan.pos + 1, scale, block);
          if (n >= 0) h264_set_chroma_cells(cells, cell, uint8_t(n));
          return n;
        });
  }

  bool intraPred() {
    if ((d->mb.flags & kMbINxN) &&
        !h264_read_intra_nxn_modes(d, [this] { return r->readBit() ? -1 : int(r->read(3)); }))
      return false;
    if (d->chromaFormat == 1 || d->chromaFormat == 2) {
      int32_t mode = r->readUe();
      if (mode < 0 || mode > 3) return false;
      d->mb.intraChromaMode = uint8_t(mode);
    }
    return true;
  }

  // The syntax of h264_inter_mb_pred. ref_idx of one partition: te(v) with two references,
  // ue(v) above.
  bool refIdx(int list, int /*block*/, int32_t* value) {
    // A field macroblock of an MBAFF frame counts the fields of the references.
    int32_t active = c->numRefIdxActive[list] * (d->mbaff && d->pairField ? 2 : 1);
    if (active <= 1 || (d->mb.flags & kMbRef0)) {
      *value = 0;
    } else if (active == 2) {
      *value = int32_t(r->readBit() ^ 1);
    } else {
      int32_t v = r->readUe();
      if (v < 0) return false;
      *value = v & 31;
    }
    return true;
  }

  bool subMbTypes(bool bSlice, int32_t types[4]) {
    for (int i = 0; i < 4; ++i) {
      types[i] = r->readUe();
      if (types[i] < 0 || types[i] > (bSlice ? 12 : 3)) return false;
    }
    return true;
  }
  void directMb() {}
  void directBlock(int) {}

  // The vector of a partition from its predictor and the mvd read next, into its cells.
  bool motion(int list, int /*block*/, int x, int y, int w, int h, const int16_t mvp[2]) {
    int32_t dx = r->readSe();
    int32_t dy = r->readSe();
    if (dx == kH264InvalidCode || dy == kH264InvalidCode) return false;
    h264_fill_mv(d, list, x, y, w, h, int16_t(mvp[0] + dx), int16_t(mvp[1] + dy));
    return true;
  }

  bool interPred(const H264InterMbType& type, bool bSlice, bool* transform8x8Allowed) {
    return h264_inter_mb_pred(d, type, bSlice, transform8x8Allowed, *this);
  }

  // Residual part (steps 11 of the macroblock layer).
  bool residual(bool i16, bool transform8x8Allowed = false) {
    if (!i16) {
      int32_t code = r->readUe();
      bool mono = d->chromaFormat == 0 || d->chromaFormat == 3;
      if (code < 0 || code > (mono ? 15 : 47)) return false;
      int column = intra() ? 0 : 1;
      d->mb.cbp = mono ? kH264CbpMono[column][code] : kH264CbpChroma[column][code];
      if (!intra() && transform8x8Allowed && c->pps->transform_8x8_mode_flag && (d->mb.cbp & 15) &&
          r->readBit())
        d->mb.flags |= kMbTransform8x8;
    }
    if (i16 || d->mb.cbp != 0) {
      int32_t delta = r->readSe();
      if (delta == kH264InvalidCode) return false;
      if (delta != 0) h264_apply_qp_delta(d, delta);
    }
    d->transformBypass =
        c->sps->qpprime_y_zero_transform_bypass_flag && d->qpY + d->qpBdOffsetY == 0 ? 1 : 0;
    // The blocks read the reader in a local copy through a local decoder, neither of whose
    // addresses leaves this function: the coefficient stores and the transforms cannot be
    // taken to change them, so the reader's cache, count and pointers and the decoder's
    // pointers stay in machine registers.
    H264BitReader local = *r;
    MbDecoder blocks{d, c, &local, level};
    bool ok = i16 ? blocks.luma16x16() : blocks.lumaNxN();
    ok = ok && blocks.chroma();
    *r = local;
    return ok;
  }
};

}  // namespace

int32_t h264_cavlc_decode_mb(H264SliceDecoder* d) {
  H264SliceContext* c = d->context;
  MbDecoder m{d, c, &c->reader, c->simdLevel};
  H264BitReader* r = &c->reader;
  d->transformBypass = 0;
  int32_t sliceType = c->sliceType % 5;
  bool iSlice = sliceType == 2 || sliceType == 4;

  if (!iSlice) {
    if (d->skipRun == -1) {
      d->skipRun = r->readUe();
      if (d->skipRun < 0) return 0;
    }
    int32_t run = d->skipRun--;
    if (run > 0) {
      if (d->mbaff && !d->bottom) {
        // The pair's field flag: read now when the bottom macroblock is coded, else inferred
        // from the left pair, else the pair above, else frame.
        if (d->skipRun == 0 && h264_more_rbsp_data(r)) {
          d->pairField = int32_t(r->readBit());
        } else {
          d->pairField = d->mbA   ? (d->mbA->flags & kMbField) != 0
                         : d->mbB ? (d->mbB->flags & kMbField) != 0
                                  : 0;
        }
      }
      d->mb.intra16x16Mode = 0;
      if (d->mbaff && d->pairField) d->mb.flags |= kMbField;
      if (d->mbaff) {
        // The motion load reads the holders alone: the store keeps constants for a skipped
        // macroblock, and the next macroblock's load sets every neighbour cell it reads.
        h264_mbaff_find_current_holders(d);
      } else {
        h264_load_neighbours(d);
      }
      h264_load_motion(d, sliceType == 1 ? 2 : 1);
      h264_skip_motion(d);
      h264_store_mb_neighbours(d);
      if (d->skipRun > 0 || h264_more_rbsp_data(r) || (d->mbaff && !d->bottom)) return 1;
      return 2;
    }
  }

  if (d->mbaff) {
    // A coded top macroblock carries the pair's field flag; after a skipped top macroblock it
    // was read with the skip run.
    if (!d->bottom) d->pairField = int32_t(r->readBit());
    if (d->pairField) d->mb.flags |= kMbField;
    d->fieldScan = c->fieldPicFlag || d->pairField;
  }
  int32_t mbType = r->readUe();
  if (mbType < 0) return 0;
  const H264InterMbType* inter = nullptr;
  if (sliceType == 1) {
    if (mbType < 23) inter = &kH264BMbTypes[mbType];
    mbType -= 23;
  } else if (sliceType == 0 || sliceType == 3) {
    if (mbType < 5) inter = &kH264PMbTypes[mbType];
    mbType -= 5;
  }
  if (inter) {
    d->mb.flags |= inter->flags;
    h264_load_mb_neighbours(d);
    h264_load_motion(d, sliceType == 1 ? 2 : 1);
    bool allowed = true;
    if (!m.interPred(*inter, sliceType == 1, &allowed)) return 0;
    if (!m.residual(false, allowed)) return 0;
    h264_store_mb_neighbours(d);
    if (r->overrun()) return 0;
    return h264_more_rbsp_data(r) ? 1 : 2;
  }
  if (mbType > 25) return 0;
  const H264IMbType& type = kH264IMbTypes[mbType];
  d->mb.flags |= type.flags;
  d->mb.intra16x16Mode = type.mode;
  d->mb.cbp = type.cbp;
  h264_load_mb_neighbours(d);

  if (type.flags & kMbIPcm) {
    if (!h264_read_pcm_samples(d)) return 0;
    for (int r4 = 1; r4 <= 4; ++r4) {
      std::memset(d->counts + 16 * r4, 16, 4);
      std::memset(d->counts + 16 * r4 + 8, 16, 4);
      std::memset(d->modes + 16 * r4 + 8, 16, 4);
    }
    d->mb.cbp = 47;
    d->mb.codedLuma = 0xFFFFFFFFu;
    d->mb.codedChromaAC = 0xFFFFFFFFu;
  } else {
    if ((type.flags & kMbINxN) && c->pps->transform_8x8_mode_flag && r->readBit())
      d->mb.flags |= kMbTransform8x8;
    if (!m.intraPred()) return 0;
    if (!m.residual((type.flags & kMbI16x16) != 0)) return 0;
  }
  h264_store_mb_neighbours(d);
  if (r->overrun()) return 0;  // the macroblock read past the end of the slice data
  if (h264_more_rbsp_data(r) || (d->mbaff && !d->bottom)) return 1;
  return 2;
}
