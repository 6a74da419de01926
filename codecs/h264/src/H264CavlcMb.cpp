// Macroblock decoding in CAVLC slices (ITU-T H.264 clauses 7.3.4 and 7.3.5): the skip run,
// macroblock_layer() with mb_pred(), sub_mb_pred() and residual(), leaving the record, the block
// grids and the inverse-transformed residual ready for reconstruction.
#include <cstring>

#include "H264CavlcTables.h"
#include "H264ChromaResidual.h"
#include "H264IntraModes.h"
#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264Motion.h"
#include "H264SliceDecoder.h"
#include "h264dsp/H264DspTables.h"

namespace {

// coeff_token table of nC 0..7, 8 and above.
constexpr uint8_t kNcClass[8] = {0, 0, 1, 1, 2, 2, 2, 2};

// Dequantisation list indices (Intra Y, Cb, Cr, Inter Y, Cb, Cr).
constexpr int kListIntraY = 0;
constexpr int kListInterY = 3;

int32_t predictedCount(const uint8_t* cells, int cell) {
  int32_t sum = int32_t(cells[cell - 1]) + int32_t(cells[cell - 16]);
  return sum < 64 ? (sum + 1) >> 1 : sum & 31;
}

uint32_t readCoeffToken(H264BitReader* r, int32_t nC) {
  const H264CavlcTables& t = h264_cavlc_tables();
  return h264_cavlc_read(r, t.coeffToken[nC < 8 ? kNcClass[nC] : 3]);
}

struct MbDecoder {
  H264SliceDecoder* d;
  H264SliceContext* c;
  H264BitReader* r;
  int level;

  bool intra() const { return (d->mb.flags & kMbIntraMask) != 0; }

  void idct4(int16_t* block, bool dcOnly) {
    h264_dsp_tables.idct4[std::size_t(h264_idct_index(level, dcOnly))](block);
  }

  const H264Scan4x4& scan4x4() const {
    if (d->transformBypass) return d->fieldScan ? kH264ScanField4x4Raster : kH264ScanFrame4x4Raster;
    return d->fieldScan ? kH264ScanField4x4 : kH264ScanFrame4x4;
  }
  const H264Scan8x8Parts& scan8x8() const {
    if (d->transformBypass)
      return d->fieldScan ? kH264ScanField8x8PartsRaster : kH264ScanFrame8x8PartsRaster;
    return d->fieldScan ? kH264ScanField8x8Parts : kH264ScanFrame8x8Parts;
  }

  // Luma of an I_NxN or inter macroblock.
  bool lumaNxN() {
    bool t8 = (d->mb.flags & kMbTransform8x8) != 0;
    int list = intra() ? kListIntraY : kListInterY;
    bool bypass = d->transformBypass != 0;
    for (int q = 0; q < 4; ++q) {
      if (!(d->mb.cbp & (1u << q))) continue;
      if (t8) {
        int16_t* block = d->coeffLuma + 64 * q;
        const int32_t* scale = bypass ? nullptr : c->levelScale8x8T[list][d->qpYMod6];
        bool coded = false;
        for (int k = 0; k < 4; ++k) {
          int cell = kH264BlockCell[4 * q + k];
          uint32_t token = readCoeffToken(r, predictedCount(d->counts, cell));
          int32_t n =
              h264_cavlc_residual(r, token, H264ResidualKind::kLuma8x8Part, 16, d->chromaFormat,
                                  d->qpYDiv6, scan8x8().part[k], scale, block);
          if (n < 0) return false;
          d->counts[cell] = uint8_t(n);
          coded = coded || n > 0;
        }
        if (coded) {
          d->mb.codedLuma |= 0xFu << (1 + 4 * q);
          if (!bypass) h264_dsp_tables.idct8[std::size_t(h264_idct_index(level, false))](block);
        }
      } else {
        const int32_t* scale = bypass ? nullptr : c->levelScale4x4T[list][d->qpYMod6];
        for (int k = 0; k < 4; ++k) {
          int b = 4 * q + k;
          int cell = kH264BlockCell[b];
          int16_t* block = d->coeffLuma + 16 * b;
          uint32_t token = readCoeffToken(r, predictedCount(d->counts, cell));
          int32_t n = h264_cavlc_residual(r, token, H264ResidualKind::kLuma4x4, 16, d->chromaFormat,
                                          d->qpYDiv6, scan4x4().pos, scale, block);
          if (n < 0) return false;
          d->counts[cell] = uint8_t(n);
          if (n > 0) {
            d->mb.codedLuma |= 1u << (1 + b);
            if (!bypass) idct4(block, n == 1 && block[0] != 0);
          }
        }
      }
    }
    return true;
  }

  bool luma16x16() {
    bool bypass = d->transformBypass != 0;
    const H264Scan4x4& scan = scan4x4();
    // The DC levels in raster order of the 4x4 DC matrix.
    const uint8_t* rasterScan =
        d->fieldScan ? kH264ScanField4x4Raster.pos : kH264ScanFrame4x4Raster.pos;
    int16_t levels[16] = {};
    uint32_t token = readCoeffToken(r, predictedCount(d->counts, kH264BlockCell[0]));
    int32_t n = h264_cavlc_residual(r, token, H264ResidualKind::kLumaDc, 16, d->chromaFormat, 0,
                                    rasterScan, nullptr, levels);
    if (n < 0) return false;
    if (n > 0) {
      int32_t dc[16];
      for (int i = 0; i < 16; ++i) dc[i] = levels[i];
      if (bypass) {
        for (int i = 0; i < 16; ++i) {
          int x = i & 3, y = i >> 2;
          int blk = 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1);
          d->coeffLuma[16 * blk] = levels[i];
        }
      } else {
        h264_luma_dc_dequant_idct(dc, d->coeffLuma, d->qpYDiv6,
                                  c->levelScale4x4T[kListIntraY][d->qpYMod6][0]);
      }
      d->mb.codedLuma |= 1;
    }
    if ((d->mb.cbp & 15) == 15) {
      const int32_t* scale = bypass ? nullptr : c->levelScale4x4T[kListIntraY][d->qpYMod6];
      for (int b = 0; b < 16; ++b) {
        int cell = kH264BlockCell[b];
        int16_t* block = d->coeffLuma + 16 * b;
        uint32_t t = readCoeffToken(r, predictedCount(d->counts, cell));
        int32_t m = h264_cavlc_residual(r, t, H264ResidualKind::kLumaAc, 15, d->chromaFormat,
                                        d->qpYDiv6, scan.pos + 1, scale, block);
        if (m < 0) return false;
        d->counts[cell] = uint8_t(m);
        if (m > 0) {
          d->mb.codedLuma |= 1u << (1 + b);
          if (!bypass) idct4(block, false);
        } else if (block[0] != 0 && !bypass) {
          idct4(block, true);
        }
      }
    } else if (n > 0 && !bypass) {
      for (int b = 0; b < 16; ++b)
        if (d->coeffLuma[16 * b] != 0) idct4(d->coeffLuma + 16 * b, true);
    }
    return true;
  }

  bool chroma() {
    const H264CavlcTables& t = h264_cavlc_tables();
    return h264_chroma_residual_420(
        d, c, level, scan4x4(),
        [&](int, int16_t* levels) -> int32_t {
          uint32_t token = h264_cavlc_read(r, t.coeffToken[4]);
          return h264_cavlc_residual(r, token, H264ResidualKind::kChromaDc, 4, d->chromaFormat, 0,
                                     kH264ChromaDcScan, nullptr, levels);
        },
        [&](int p, uint8_t* cells, int cell, const H264Scan4x4& scan, const int32_t* scale,
            int16_t* block) -> int32_t {
          uint32_t token = readCoeffToken(r, predictedCount(cells, cell));
          int32_t n =
              h264_cavlc_residual(r, token, H264ResidualKind::kChromaAc, 15, d->chromaFormat,
                                  d->qpCDiv6[p], scan.pos + 1, scale, block);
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

  // ref_idx of one partition for list `list` (te(v) with two references, ue(v) above).
  bool refIdx(int list, int32_t* value) {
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

  bool mvd(int16_t out[2]) {
    int32_t x = r->readSe();
    int32_t y = r->readSe();
    out[0] = int16_t(x);
    out[1] = int16_t(y);
    return x != kH264InvalidCode && y != kH264InvalidCode;
  }

  // The vector of a partition from its predictor and the mvd read next, into its cells.
  bool motion(int list, int x, int y, int w, int h, const int16_t mvp[2]) {
    int16_t delta[2];
    if (!mvd(delta)) return false;
    h264_fill_mv(d, list, x, y, w, h, int16_t(mvp[0] + delta[0]), int16_t(mvp[1] + delta[1]));
    return true;
  }

  // mb_pred() and sub_mb_pred() of an inter macroblock: reference indices into the grids,
  // then each partition's vector, its predictor formed once the partitions before it are
  // known.
  bool interPred(const H264InterMbType& type, bool bSlice, bool* transform8x8Allowed) {
    uint32_t flags = type.flags;
    bool direct8x8 = c->sps->direct_8x8_inference_flag != 0;
    int lists = bSlice ? 2 : 1;
    constexpr bool predict = true;
    if (flags & kMbDirect) {  // B_Direct_16x16
      *transform8x8Allowed = direct8x8;
      if (predict) h264_direct_motion(d, 15);
      return true;
    }
    if (type.parts == 4) {
      const H264InterMbType* sub[4];
      int directMask = 0;
      for (int i = 0; i < 4; ++i) {
        int32_t v = r->readUe();
        if (v < 0 || v > (bSlice ? 12 : 3)) return false;
        sub[i] = bSlice ? &kH264BSubMbTypes[v] : &kH264PSubMbTypes[v];
        d->mb.subMbType[i] = uint16_t(sub[i]->flags);
        bool isDirect = (sub[i]->flags & kMbDirect) != 0;
        if (isDirect) directMask |= 1 << i;
        if (isDirect ? !direct8x8 : !(sub[i]->flags & kMbPart16x16)) *transform8x8Allowed = false;
      }
      if (directMask && predict) h264_direct_motion(d, directMask);
      for (int list = 0; list < lists; ++list) {
        for (int i = 0; i < 4; ++i) {
          if ((sub[i]->flags & kMbDirect) || !(sub[i]->flags & (0x80u << (2 * list)))) continue;
          int32_t ref = 0;
          if (!refIdx(list, &ref)) return false;
          if (predict) h264_fill_ref(d, list, 2 * (i & 1), 2 * (i >> 1), 2, 2, int8_t(ref));
        }
      }
      for (int list = 0; list < lists; ++list) {
        for (int i = 0; i < 4; ++i) {
          uint32_t f = sub[i]->flags;
          if ((f & kMbDirect) || !(f & (0x80u << (2 * list)))) continue;
          int x0 = 2 * (i & 1), y0 = 2 * (i >> 1);
          int ref = d->refGrid[list][17 + 16 * y0 + x0];
          // Sub-partition k: its first block, position and size in 4x4 blocks.
          for (int k = 0; k < sub[i]->parts; ++k) {
            auto [dx, dy, w, h] = h264_sub_partition(f, k);
            int16_t mvp[2] = {0, 0};
            if (predict) h264_mv_predict(d, list, w, 4 * i + 2 * dy + dx, ref, mvp);
            if (!motion(list, x0 + dx, y0 + dy, w, h, mvp)) return false;
          }
        }
      }
      return true;
    }
    // 16x16, 16x8 and 8x16: the partitions' sizes and positions in 4x4 blocks.
    int shape = (flags & kMbPart16x8) ? 1 : (flags & kMbPart8x16) ? 2 : 0;
    int w = shape == 2 ? 2 : 4, h = shape == 1 ? 2 : 4;
    for (int list = 0; list < lists; ++list) {
      for (int p = 0; p < type.parts; ++p) {
        if (!(flags & (0x80u << (p + 2 * list)))) continue;
        int32_t ref = 0;
        if (!refIdx(list, &ref)) return false;
        if (predict)
          h264_fill_ref(d, list, shape == 2 ? 2 * p : 0, shape == 1 ? 2 * p : 0, w, h, int8_t(ref));
      }
    }
    for (int list = 0; list < lists; ++list) {
      for (int p = 0; p < type.parts; ++p) {
        if (!(flags & (0x80u << (p + 2 * list)))) continue;
        int x = shape == 2 ? 2 * p : 0, y = shape == 1 ? 2 * p : 0;
        int16_t mvp[2] = {0, 0};
        if (predict)
          h264_mv_predict_part(d, list, shape, p, d->refGrid[list][17 + 16 * y + x], mvp);
        if (!motion(list, x, y, w, h, mvp)) return false;
      }
    }
    return true;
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
    if (i16) {
      if (!luma16x16()) return false;
    } else if (!lumaNxN()) {
      return false;
    }
    return chroma();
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
      h264_load_mb_neighbours(d);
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
