// Neighbour loading into the block grids and the store of a macroblock's cells (frame and
// field pictures, macroblocks in raster order).
//
// The grids keep the previous macroblock's cells: its right column becomes the left column of
// the next one, and its bottom row goes to the line buffer for the macroblock below.
#include <cstring>

#include "H264MbFlags.h"
#include "H264SliceDecoder.h"

namespace {

// Cells of the left column (column 15 of the rows before rows 1..4) and their sources (column
// 3 of rows 1..4); the chroma cells sit 8 columns further on.
constexpr int kLeftCells[4] = {15, 31, 47, 63};
constexpr int kRightCells[4] = {19, 35, 51, 67};

}  // namespace

void h264_load_neighbours(H264SliceDecoder* d) {
  bool intra = (d->mb.flags & kMbIntraMask) != 0;
  bool constrained = d->constrainedIntra && intra;
  // Left: the previous macroblock's right column, when it is A.
  if (d->mbA) {
    bool modesOk = !constrained || isIntra(d->mbA);
    for (int r = 0; r < 4; ++r) {
      d->counts[kLeftCells[r]] = d->counts[kRightCells[r]];
      d->counts[kLeftCells[r] + 8] = d->counts[kRightCells[r] + 8];
      d->modes[kLeftCells[r] + 8] = d->modes[kRightCells[r] + 8];
      d->modes[kLeftCells[r]] = modesOk ? d->modes[kRightCells[r]] : kH264ModeUnavailable;
    }
  } else {
    for (int r = 0; r < 4; ++r) {
      d->counts[kLeftCells[r]] = kH264CountUnavailable;
      d->counts[kLeftCells[r] + 8] = kH264CountUnavailable;
      d->modes[kLeftCells[r] + 8] = int8_t(kH264CountUnavailable);
      d->modes[kLeftCells[r]] = kH264ModeUnavailable;
    }
  }
  // Above: the line buffer of this column.
  if (d->mbB) {
    const H264LineEntry& e = d->line[d->mbX];
    bool modesOk = !constrained || isIntra(d->mbB);
    // Only columns 0..3 and 8..11: column 15 of row 0 is the left cell of row 1.
    std::memcpy(d->counts, e.counts, 4);
    std::memcpy(d->counts + 8, e.counts + 8, 4);
    std::memcpy(d->modes + 8, e.modes + 8, 4);
    if (modesOk) {
      std::memcpy(d->modes, e.modes, 4);
    } else {
      std::memset(d->modes, kH264ModeUnavailable, 4);
    }
  } else {
    std::memset(d->counts, kH264CountUnavailable, 4);
    std::memset(d->counts + 8, kH264CountUnavailable, 4);
    std::memset(d->modes, kH264ModeUnavailable, 4);
    std::memset(d->modes + 8, kH264CountUnavailable, 4);
  }
  h264_clear_mb_cells(d);
}

void h264_clear_mb_cells(H264SliceDecoder* d) {
  for (int r = 1; r <= 4; ++r) {
    std::memset(d->counts + 16 * r, 0, 4);
    std::memset(d->counts + 16 * r + 8, 0, 4);
    std::memset(d->modes + 16 * r, 2, 4);
    std::memset(d->modes + 16 * r + 8, 0, 4);
  }
}

void h264_store_neighbours(H264SliceDecoder* d) {
  H264LineEntry& e = d->line[d->mbX];
  std::memcpy(e.counts, d->counts + 64, 16);
  std::memcpy(e.modes, d->modes + 64, 16);
}
