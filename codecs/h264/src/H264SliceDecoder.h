// The slice decoder: the state one slice worker needs to decode the macroblocks of a slice
// (position, the current macroblock record and its neighbours, quantiser, block grids and the
// line buffer, coefficient buffers, the macroblock work area with its row cache), and the
// slice-data loop over it (ITU-T H.264 clause 7.3.4).
//
// It hangs off the slice context of the slice set-up (H264SliceSetup.h), which holds what a
// slice needs before its first macroblock (pointers, dequantisation, CABAC start state).
#pragma once

#include <cstdint>

#include "H264Cabac.h"
#include "H264SliceSetup.h"

// The largest picture a slice decoder serves: 256 macroblocks a dimension.
constexpr int kH264MaxMbColumns = 256;

// Block grids: 16 cells a row; row 0 holds the cells above the macroblock, column 15 of the row
// before a macroblock row holds the cell on its left. Luma 4x4 block n lies at
// kH264BlockCell[n]; Cb counts at columns 8..11 of the count grid, Cr counts at columns 8..11
// of the mode grid.
constexpr int kH264GridCells = 80;
constexpr uint8_t kH264CountUnavailable = 64;
constexpr int8_t kH264ModeUnavailable = int8_t(0x82);
extern const uint8_t kH264BlockCell[16];

// The work area: three planes of 21 rows of 64 bytes (sample (x, y) at 64 * (y + 1) + x).
constexpr int kH264WorkRows = 21;
constexpr int kH264WorkPlane = kH264WorkRows * 64;

// Motion grids: 16 cells a row; the 4x4 block (bx, by) of the macroblock lies at cell
// 17 + 16 * by + bx, so A = c - 1, B = c - 16, C = c - 16 + w and D = c - 17 of a partition
// starting at cell c with width w (in 4x4 blocks). Row 0 holds the row above (cell 0 above
// left, 1..4 above, 5 above right), column 0 of rows 1..4 the left column.
constexpr int kH264MvGridCells = 80;

struct H264MbCells;

// The macroblock (address, -1 when not available) and its row that hold a neighbouring luma
// or chroma location of the current macroblock in an MBAFF frame (Table 6-4); with an
// available one, its kept cells and whether it is a field macroblock.
struct H264MbaffNeighbour {
  int32_t addr;
  int32_t row;
  const H264MbCells* cells = nullptr;
  bool field = false;
};

// The holders of the luma locations the neighbour loads of an MBAFF macroblock read: left of
// rows -1, 0, 3, 4, 7, 8, 11 and 12 (index yN + 1), above and above right; found for the
// macroblock and field flag of `of` (2 * mbAddr + pairField, -1 none) by
// h264_mbaff_adjust_neighbours or the neighbour load, whichever comes first with them.
struct H264MbaffHolders {
  H264MbaffNeighbour left[17];
  H264MbaffNeighbour above, aboveRight;
  // The records of A, B, C and D: the macroblocks of left[1], above, aboveRight and left[0].
  const H264MbInfo* records[4];
  // The left pair is of the current macroblock's kind and available: left[1] names the
  // macroblock of every row 0 and below (each at its own row), the other rows are not kept.
  bool leftOfKind;
  int32_t of;
};

// What the line buffer keeps of the bottom row of a macroblock, per column.
struct H264LineEntry {
  uint8_t counts[16];  // the count grid's bottom row (luma 0..3, Cb 8..11)
  int8_t modes[16];    // the mode grid's bottom row (luma modes 0..3, Cr counts 8..11)
};

// The cells an MBAFF neighbour reads of a macroblock: luma counts and modes (4x4 blocks in
// raster order); the Cb counts (kept in the count grid) and Cr counts (in the mode grid) of its
// bottom grid row as the grids hold them (each 4:2:0 block over two cells), and of the right
// block of each of its two block rows.
struct H264MbCells {
  uint8_t counts[16];
  int8_t modes[16];
  uint8_t cbBottom[4], crBottom[4];
  uint8_t cbRight[2], crRight[2];
  // CABAC: the absolute motion vector differences of each list (clamped as the grid's), and
  // whether each 8x8 block was predicted in direct mode.
  uint8_t mvd[2][16][2];
  uint8_t direct[4];
};

struct alignas(16) H264SliceDecoder {
  H264SliceContext* context;
  const H264PictureRecord* picture;  // the picture the position belongs to
  // Position.
  int32_t mbAddr;
  int32_t mbX;
  int32_t mbY;
  int32_t sliceNum;
  // The slice's first macroblock (0 with slice groups): no macroblock before it is the
  // slice's, so a neighbour there is not available without a look at its record (which
  // another slice may be writing when slices decode in parallel).
  int32_t firstAddr;
  // Current macroblock record and its neighbours in the picture (null: not available).
  H264MbInfo mb;
  const H264MbInfo* mbA;
  const H264MbInfo* mbB;
  const H264MbInfo* mbC;
  const H264MbInfo* mbD;
  int32_t skipRun;
  int32_t constrainedIntra;
  int32_t chromaFormat;
  int32_t transformBypass;  // qpprime_y_zero_transform_bypass_flag and QP'Y 0
  int32_t fieldScan;
  // Quantiser.
  int32_t qpBdOffsetY;
  int32_t qpBdOffsetC;
  int32_t qpY;
  int32_t qpYDiv6, qpYMod6;
  int32_t qpC[2];
  int32_t qpCDiv6[2], qpCMod6[2];      // AC
  int32_t qpCDcDiv6[2], qpCDcMod6[2];  // DC
  // Block grids and the line buffer of the macroblock row above.
  uint8_t counts[kH264GridCells];
  int8_t modes[kH264GridCells];
  H264LineEntry line[kH264MaxMbColumns + 1];
  // Coefficients (transposed while parsed, residual after the transforms), zero between
  // macroblocks: luma sixteen 4x4 blocks in luma4x4BlkIdx order, Cb and Cr eight each.
  alignas(16) int16_t coeffLuma[16 * 16];
  alignas(16) int16_t coeffCb[8 * 16];
  alignas(16) int16_t coeffCr[8 * 16];
  // Work area: 64 bytes ahead of the luma plane, then the three planes.
  alignas(16) uint8_t workArea[64 + 3 * kH264WorkPlane];
  // Row cache: the bottom row of the last macroblock of each column (16 luma, 8 Cb, 8 Cr).
  alignas(16) uint8_t rowCache[(kH264MaxMbColumns + 1) * 32];
  // I_PCM samples as read (256 luma, 64 Cb, 64 Cr).
  uint8_t pcm[384];
  // MBAFF frames: the pair's field flag, bottom macroblock, the cells of the macroblocks of
  // the last two pair rows, and the intra availability of the current macroblock's left,
  // above, above-right and above-left samples.
  int32_t mbaff;
  int32_t pairField;
  int32_t bottom;
  int32_t edgeAvailable[4];
  // The two halves of the left column (luma rows 0..7 and 8..15, chroma rows 0..3 and 4..7):
  // beside a pair of the other kind they may come from macroblocks of which only one is
  // available for intra prediction (constrained intra prediction).
  int32_t leftHalves[2];
  // The holders of the luma locations the neighbour loads of a macroblock read (`mbaffFound`,
  // H264MbaffHolders), in one of two sets: the other keeps the set found before within the
  // pair, so that the holders the CABAC skip decision of a skipped top macroblock finds for the
  // bottom one and the top's own are each found once.
  H264MbaffHolders mbaffHolders[2];
  H264MbaffHolders* mbaffFound;
  H264MbCells cellStore[2][kH264MaxMbColumns][2];
  // CABAC engine (its macroblock decoder follows in a later step).
  H264CabacEngine cabac;
  // Motion grids of list 0 and 1 (H264Motion.h): reference index and vector per cell.
  int8_t refGrid[2][kH264MvGridCells];
  int16_t mvGrid[2][kH264MvGridCells][2];
  // CABAC contexts: the absolute motion vector differences (clamped to 64) and the direct
  // flags of the cells of the motion grids, the differences of each column's bottom row, and
  // the previous macroblock's mb_qp_delta.
  uint8_t mvdGrid[2][kH264MvGridCells][2];
  uint8_t directGrid[kH264MvGridCells];
  uint8_t mvdLine[2][kH264MaxMbColumns][4][2];
  int32_t prevQpDelta;
  // The list-1 prediction of weighted bi-prediction (planes as the work area's), and the
  // edge-emulation copy of a reference block (rows 64 bytes apart).
  alignas(16) uint8_t predArea[3 * kH264WorkPlane];
  alignas(16) uint8_t edgeScratch[24 * 64];
};

H264SliceDecoder* h264_slice_decoder_create(H264SliceContext* context);
void h264_slice_decoder_destroy(H264SliceDecoder* decoder);

// The slice-data loop: 1 when the slice was processed (also when a macroblock failed and
// decoding stopped), 0 when it was refused before its first macroblock. The six entry-point
// sets are one implementation under six names.
int32_t h264_decode_slice_data(H264SliceContext* context);
int32_t h264_decode_slice_data_v1(H264SliceContext* context);
int32_t h264_decode_slice_data_v2(H264SliceContext* context);
int32_t h264_decode_slice_data_v3(H264SliceContext* context);
int32_t h264_decode_slice_data_v4(H264SliceContext* context);
int32_t h264_decode_slice_data_v5(H264SliceContext* context);
int32_t h264_decode_slice_data_v6(H264SliceContext* context);
// Binds the macroblock layer to the core: entry-point set `set` (0..5, clamped) as its slice
// decoding, the CABAC initialisation with it.
void h264_bind_slice_decoding(struct H264CoreContext* core, int32_t set);

// ---- per-macroblock operations -------------------------------------------------------------

// Clears the current record and derives the neighbours A to D (frame and field pictures).
void h264_mb_record_init(H264SliceDecoder* d);
// The same for the macroblocks of a slice's first row and the one after it (those whose
// above-left neighbour lies before the slice's first macroblock): neighbours before the
// slice's first macroblock are not available, and their records are not read.
void h264_mb_record_init_near_first(H264SliceDecoder* d);
// QP_Y += mb_qp_delta with the wrap of clause 7.4.5, then QP'Y and both QP_C (Table 8-15).
void h264_apply_qp_delta(H264SliceDecoder* d, int32_t mbQpDelta);
// QP_C of qPI (Table 8-15); qPI below 30 maps to itself.
int32_t h264_chroma_qp(int32_t qpi);
// Reads the I_PCM samples at the next byte boundary; false when the slice data is shorter.
bool h264_read_pcm_samples(H264SliceDecoder* d);
// Intra16x16 luma DC: `dc` holds the 16 levels in raster order of the 4x4 DC matrix; the
// results (clause 8.5.10) go to coefficient 0 of each luma block of `coeffs`.
void h264_luma_dc_dequant_idct(const int32_t dc[16], int16_t* coeffs, int32_t qpPer, int32_t scale);
// Chroma DC of 4:2:0 (clause 8.5.11): the 2x2 levels c[0..3] to coefficient 0 of the four
// blocks of `coeffs`.
void h264_chroma_dc_dequant_idct(const int32_t dc[4], int16_t* coeffs, int32_t qpPer,
                                 int32_t scale);

// Neighbour loading into the block grids, and the store of the macroblock's cells.
void h264_load_neighbours(H264SliceDecoder* d);
void h264_store_neighbours(H264SliceDecoder* d);
// The macroblock's own cells start empty: no coefficients, mode DC (what a neighbour that is
// not I_NxN contributes to mode prediction).
void h264_clear_mb_cells(H264SliceDecoder* d);

// MBAFF frames (clause 6.4.12.2): the pair-level neighbours, the block grids loaded from the
// neighbouring pairs and stored for later ones, the edge samples of intra prediction read
// from the picture (which holds unfiltered samples while no deblocking runs), and the
// picture row of a macroblock row.
void h264_mbaff_record_init(H264SliceDecoder* d);
void h264_load_neighbours_mbaff(H264SliceDecoder* d);
void h264_store_neighbours_mbaff(H264SliceDecoder* d);
void h264_load_edge_samples_mbaff(H264SliceDecoder* d, uint8_t* const planes[3]);
// The neighbour load and cell store of either kind of frame, as the slice decodes.
inline void h264_load_mb_neighbours(H264SliceDecoder* d) {
  if (d->mbaff) {
    h264_load_neighbours_mbaff(d);
  } else {
    h264_load_neighbours(d);
  }
}
inline void h264_store_mb_neighbours(H264SliceDecoder* d) {
  if (d->mbaff) {
    h264_store_neighbours_mbaff(d);
  } else {
    h264_store_neighbours(d);
  }
}
// The picture row of row y of the current macroblock (luma, or chroma of 4:2:0).
inline int32_t h264_mbaff_picture_row(const H264SliceDecoder* d, int32_t y, bool chroma) {
  int32_t pairRows = chroma ? 16 : 32;
  int32_t pairY = (d->mbY >> 1) * pairRows;
  if (d->pairField) return pairY + d->bottom + 2 * y;
  return pairY + (d->bottom ? pairRows / 2 : 0) + y;
}
// The macroblock and its row that hold the neighbouring luma or chroma location (xN, yN) of
// the current macroblock.
H264MbaffNeighbour h264_mbaff_neighbour(const H264SliceDecoder* d, int32_t xN, int32_t yN,
                                        bool chroma);
// The holder the neighbour loads found for luma location (xN, yN): left of the rows
// -1, 0, 3, 4, 7, 8, 11 and 12 (xN -1), above (yN -1, xN 0 .. 15) or above right (xN 16).
H264MbaffNeighbour h264_mbaff_found_luma(const H264SliceDecoder* d, int32_t xN, int32_t yN);
// Finds the holders of `key` (2 * mbAddr + pairField) into d->mbaffFound, unless the other
// set of d->mbaffHolders holds them already.
void h264_mbaff_find_holders(H264SliceDecoder* d, int32_t key);
// The holders of the current macroblock and field flag, unless d->mbaffFound holds them (most
// calls: the test alone, inline).
inline void h264_mbaff_find_current_holders(H264SliceDecoder* d) {
  int32_t key = 2 * d->mbAddr + (d->pairField ? 1 : 0);
  if (d->mbaffFound->of != key) h264_mbaff_find_holders(d, key);
}
// Moves A, B, C and D from the neighbouring pairs to the macroblocks holding the luma
// samples left of, above, above right and above left of the current macroblock (its field
// flag known or inferred). Inline: two or three calls a macroblock, most of them with the
// holders found already.
inline void h264_mbaff_adjust_neighbours(H264SliceDecoder* d) {
  h264_mbaff_find_current_holders(d);
  const H264MbaffHolders* found = d->mbaffFound;
  d->mbA = found->records[0];
  d->mbB = found->records[1];
  d->mbC = found->records[2];
  d->mbD = found->records[3];
}
// coded_block_pattern bits of the left neighbours of the current macroblock's 8x8 blocks 0
// and 2, as bits 1 and 3 (set where no neighbour is available); after the neighbour load.
uint32_t h264_mbaff_left_cbp(const H264SliceDecoder* d);
// CABAC grids of MBAFF frames: the neighbours' motion vector differences (scaled between
// field and frame macroblocks) and direct flags (after the neighbour load; with `neighbours`
// false only the macroblock's own cells are cleared, for skipped and intra macroblocks, which
// read none), and the store of the macroblock's own.
void h264_load_cabac_grids_mbaff(H264SliceDecoder* d, int lists, bool neighbours);
void h264_store_cabac_grids_mbaff(H264SliceDecoder* d);

// The CAVLC macroblock decoder: 0 unusable macroblock, 1 more follow, 2 the last one.
int32_t h264_cavlc_decode_mb(H264SliceDecoder* d);

// Intra availability of the neighbours of each 4x4 block, one bit per block in decoding order:
// left, above, above right, above left (inside the macroblock, or in the neighbour named).
struct H264IntraMasks {
  uint32_t left, top, topRight, topLeft;
};
H264IntraMasks h264_intra_masks(bool leftMb, bool aboveMb, bool aboveRightMb, bool aboveLeftMb);

// Reconstruction of the parsed macroblock into the picture; 1 when every partition was
// predicted.
int32_t h264_reconstruct_mb(H264SliceDecoder* d);
