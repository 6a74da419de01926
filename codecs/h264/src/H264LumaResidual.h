#pragma once
// The luma residual of a macroblock as both entropy decoders walk it: an Intra_16x16
// macroblock's DC (dequantised and transformed together) and, with all four 8x8 bits of its
// coded_block_pattern, its sixteen AC blocks; the 4x4 or 8x8 blocks of any other macroblock.
// Only the reading of the levels differs between CAVLC and CABAC; the order, the counts, the
// record bits and the inverse transforms are here once.

#include <cstddef>
#include <cstdint>

#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264SliceDecoder.h"
#include "h264dsp/H264DspTables.h"

// The 4x4 scan of the current macroblock: frame or field, in the transposed layout of the
// transforms or, for transform-bypass macroblocks, in raster order.
inline const H264Scan4x4& h264_mb_scan4x4(const H264SliceDecoder* d) {
  if (d->transformBypass) return d->fieldScan ? kH264ScanField4x4Raster : kH264ScanFrame4x4Raster;
  return d->fieldScan ? kH264ScanField4x4 : kH264ScanFrame4x4;
}

// Dequantisation lists of luma (lists Intra Y, Cb, Cr, Inter Y, Cb, Cr).
constexpr int kH264ListIntraY = 0;
constexpr int kH264ListInterY = 3;

inline void h264_mb_idct4(int level, int16_t* block, bool dcOnly) {
  h264_dsp_tables.idct4[std::size_t(h264_idct_index(level, dcOnly))](block);
}

// Intra_16x16 luma. `readDc(rasterScan, levels)` reads the sixteen DC levels into `levels` in
// raster order of the 4x4 DC matrix: < 0 on a syntax error, else their count.
// `readAc(cell, scan, scale, block)` reads the AC levels of one block (`scan` from its first AC
// position, `scale` by coefficient): < 0 on a syntax error, else their count. False on a
// syntax error.
template <class ReadDc, class ReadAc>
bool h264_luma16x16_residual(H264SliceDecoder* d, const H264SliceContext* c, int level,
                             ReadDc&& readDc, ReadAc&& readAc) {
  const bool bypass = d->transformBypass != 0;
  const uint8_t* rasterScan =
      d->fieldScan ? kH264ScanField4x4Raster.pos : kH264ScanFrame4x4Raster.pos;
  int16_t levels[16] = {};
  const int32_t dcCount = readDc(rasterScan, levels);
  if (dcCount < 0) return false;
  if (dcCount > 0) {
    if (bypass) {
      for (int i = 0; i < 16; ++i) {
        int x = i & 3, y = i >> 2;
        d->coeffLuma[16 * (8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1))] = levels[i];
      }
    } else {
      int32_t dc[16];
      for (int i = 0; i < 16; ++i) dc[i] = levels[i];
      h264_luma_dc_dequant_idct(dc, d->coeffLuma, d->qpYDiv6,
                                c->levelScale4x4T[kH264ListIntraY][d->qpYMod6][0]);
    }
    d->mb.codedLuma |= 1;
  }
  const bool dcCoded = dcCount > 0;
  if ((d->mb.cbp & 15) == 15) {
    const int32_t* scale = bypass ? nullptr : c->levelScale4x4T[kH264ListIntraY][d->qpYMod6];
    const uint8_t* scan = h264_mb_scan4x4(d).pos + 1;
    for (int b = 0; b < 16; ++b) {
      int cell = kH264BlockCell[b];
      int16_t* block = d->coeffLuma + 16 * b;
      int32_t m = readAc(cell, scan, scale, block);
      if (m < 0) return false;
      if (m > 0) {
        d->counts[cell] = uint8_t(m);
        d->mb.codedLuma |= 1u << (1 + b);
        if (!bypass) h264_mb_idct4(level, block, false);
      } else if (dcCoded && !bypass && block[0] != 0) {
        h264_mb_idct4(level, block, true);
      }
    }
  } else if (dcCoded && !bypass) {
    for (int b = 0; b < 16; ++b)
      if (d->coeffLuma[16 * b] != 0) h264_mb_idct4(level, d->coeffLuma + 16 * b, true);
  }
  return true;
}

// Luma of an I_NxN or inter macroblock, the 8x8 blocks whose coded_block_pattern bit is set.
// `read8x8(q, scale, block)` reads 8x8 block q of a macroblock with the 8x8 transform and
// keeps its counts in the cells: < 0 on a syntax error, 0 when it has no levels.
// `read4x4(cell, scan, scale, block)` reads one 4x4 block: < 0 on a syntax error, else its
// count. False on a syntax error.
template <class Read8x8, class Read4x4>
bool h264_luma_nxn_residual(H264SliceDecoder* d, const H264SliceContext* c, int level,
                            Read8x8&& read8x8, Read4x4&& read4x4) {
  const bool t8 = (d->mb.flags & kMbTransform8x8) != 0;
  const int list = (d->mb.flags & kMbIntraMask) != 0 ? kH264ListIntraY : kH264ListInterY;
  const bool bypass = d->transformBypass != 0;
  for (int q = 0; q < 4; ++q) {
    if (!(d->mb.cbp & (1u << q))) continue;
    if (t8) {
      int16_t* block = d->coeffLuma + 64 * q;
      const int32_t* scale = bypass ? nullptr : c->levelScale8x8T[list][d->qpYMod6];
      int32_t n = read8x8(q, scale, block);
      if (n < 0) return false;
      if (n == 0) continue;
      d->mb.codedLuma |= 0xFu << (1 + 4 * q);
      if (!bypass) h264_dsp_tables.idct8[std::size_t(h264_idct_index(level, false))](block);
      continue;
    }
    const int32_t* scale = bypass ? nullptr : c->levelScale4x4T[list][d->qpYMod6];
    const uint8_t* scan = h264_mb_scan4x4(d).pos;
    for (int k = 0; k < 4; ++k) {
      int b = 4 * q + k;
      int cell = kH264BlockCell[b];
      int16_t* block = d->coeffLuma + 16 * b;
      int32_t n = read4x4(cell, scan, scale, block);
      if (n < 0) return false;
      if (n == 0) continue;
      d->counts[cell] = uint8_t(n);
      d->mb.codedLuma |= 1u << (1 + b);
      if (!bypass) h264_mb_idct4(level, block, n == 1 && block[0] != 0);
    }
  }
  return true;
}
