#pragma once
// The 4:2:0 chroma residual of a macroblock as both entropy decoders walk it: each plane's DC
// (dequantised and transformed together), then, with a coded_block_pattern of 32 and above,
// the four AC blocks of each plane. Only the reading of the levels differs between CAVLC and
// CABAC; the order, the record bits and the reconstruction are here once.

#include <cstddef>
#include <cstdint>

#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264SliceDecoder.h"
#include "h264dsp/H264DspTables.h"

// Writes a count into the 2x2 cells of a 4:2:0 chroma block.
inline void h264_set_chroma_cells(uint8_t* cells, int cell, uint8_t count) {
  cells[cell] = cells[cell + 1] = cells[cell + 16] = cells[cell + 17] = count;
}

// `readDc(plane, levels)` reads one plane's four DC levels: < 0 on a syntax error, 0 when the
// plane has none, else their count. `readAc(plane, cells, cell, scan, scale, block)` reads one
// AC block into `block` and keeps its count in the plane's cells: < 0 on a syntax error, else
// the count. False on a syntax error.
template <class ReadDc, class ReadAc>
bool h264_chroma_residual_420(H264SliceDecoder* d, const H264SliceContext* c, int level,
                              const H264Scan4x4& scan, ReadDc&& readDc, ReadAc&& readAc) {
  if (d->chromaFormat != 1 || d->mb.cbp < 16) return true;
  auto idct4 = [level](int16_t* block, bool dcOnly) {
    h264_dsp_tables.idct4[std::size_t(h264_idct_index(level, dcOnly))](block);
  };
  const bool bypass = d->transformBypass != 0;
  int16_t* planes[2] = {d->coeffCb, d->coeffCr};
  uint8_t* cells[2] = {d->counts, reinterpret_cast<uint8_t*>(d->modes)};
  const int listBase = (d->mb.flags & kMbIntraMask) != 0 ? 1 : 4;
  bool dcCoded[2] = {false, false};
  for (int p = 0; p < 2; ++p) {
    int16_t levels[16] = {};
    const int32_t n = readDc(p, levels);
    if (n < 0) return false;
    if (n == 0) continue;
    dcCoded[p] = true;
    d->mb.codedLuma |= 1u << (17 + p);
    if (bypass) {
      for (int k = 0; k < 4; ++k) planes[p][16 * k] = levels[k];
    } else {
      int32_t dc[4] = {levels[0], levels[1], levels[2], levels[3]};
      h264_chroma_dc_dequant_idct(dc, planes[p], d->qpCDcDiv6[p],
                                  c->levelScale4x4T[listBase + p][d->qpCDcMod6[p]][0]);
    }
  }
  if (d->mb.cbp < 32) {
    for (int p = 0; p < 2; ++p) {
      if (!dcCoded[p] || bypass) continue;
      for (int k = 0; k < 4; ++k)
        if (planes[p][16 * k] != 0) idct4(planes[p] + 16 * k, true);
    }
    return true;
  }
  for (int p = 0; p < 2; ++p) {
    const int32_t* scale = bypass ? nullptr : c->levelScale4x4T[listBase + p][d->qpCMod6[p]];
    for (int k = 0; k < 4; ++k) {
      const int cell = kH264BlockCell[4 * k] + 8;
      int16_t* block = planes[p] + 16 * k;
      const int32_t n = readAc(p, cells[p], cell, scan, scale, block);
      if (n < 0) return false;
      if (n > 0) {
        d->mb.codedChromaAC |= 1u << (16 * p + k);
        if (!bypass) idct4(block, false);
      } else if (block[0] != 0 && !bypass) {
        idct4(block, true);
      }
    }
  }
  return true;
}
