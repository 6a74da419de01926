// The Intra4x4 and Intra8x8 prediction modes of an I_NxN macroblock (ITU-T H.264 clause
// 8.3.1.1), shared by the CAVLC and CABAC macroblock decoders, which differ only in how they
// read prev_intra_pred_mode_flag and rem_intra_pred_mode.
#pragma once

#include "H264MbFlags.h"
#include "H264SliceDecoder.h"

// For each 4x4 block (each 8x8 block with the 8x8 transform) the mode predicted from the mode
// grid, then `readRem()`: -1 for prev_intra_pred_mode_flag 1, else rem_intra_pred_mode. The
// mode goes to the block's cells; false when a mode above 8 results.
template <typename ReadRem>
bool h264_read_intra_nxn_modes(H264SliceDecoder* d, ReadRem readRem) {
  bool t8 = (d->mb.flags & kMbTransform8x8) != 0;
  int step = t8 ? 4 : 1;
  for (int b = 0; b < 16; b += step) {
    int cell = kH264BlockCell[b];
    int8_t left = d->modes[cell - 1];
    int8_t above = d->modes[cell - 16];
    // 0x82 (unavailable) is negative and masks to 2, DC.
    int mode = (left < above ? left : above) & 0x7F;
    int rem = readRem();
    if (rem >= 0) mode = rem >= mode ? rem + 1 : rem;
    if (mode > 8) return false;
    for (int k = 0; k < (t8 ? 4 : 1); ++k) d->modes[kH264BlockCell[b + k]] = int8_t(mode);
  }
  return true;
}
