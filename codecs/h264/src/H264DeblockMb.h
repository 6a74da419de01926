// The deblocking filter of decoded pictures (ITU-T H.264 clause 8.7): boundary strengths of the
// macroblock edges (8.7.2.1), the filter parameters of each edge, and the pass over a picture
// that filters every macroblock in address order through the kernel tables.
#pragma once

#include <cstdint>

#include "H264Motion.h"
#include "H264SliceSetup.h"

// One side of an edge: the macroblock and its motion records (null: no motion in that list).
struct H264DeblockSide {
  const H264MbInfo* mb;
  const H264MotionRecord* motion[2];
};

// bS of the four segments of edge `edge` (0..3, 4 samples apart) of macroblock q: direction 0
// the vertical edges, 1 the horizontal ones. Edge 0 lies against neighbour p (left or above);
// the internal edges have p = q. `fieldPicture`: q and p are field macroblocks (field
// pictures), whose horizontal macroblock edges take 3 for intra and whose vertical vector
// limit is 2. Segment by segment; h264_deblock_mb_strengths calls it for the edges it cannot
// take from the masks of coded blocks or from one motion decision.
void h264_deblock_edge_strengths(const H264DeblockSide& q, const H264DeblockSide& p, int dir,
                                 int edge, bool fieldPicture, uint8_t bs[4]);

// bS of the four edges of macroblock q in direction `dir` (bs[edge][segment]) where
// filter[edge] is set, edge 0 against p (p.mb null: not filtered): equal to
// h264_deblock_edge_strengths edge by edge, with the edges that only the coefficients can tell
// apart taken from masks of the coded blocks.
void h264_deblock_mb_strengths(const H264DeblockSide& q, const H264DeblockSide& p, int dir,
                               bool fieldPicture, const bool filter[4], uint8_t bs[4][4]);

// True when each list of the side's motion records is unused by all four 8x8 blocks or used by
// all of them with one reference and one vector for all sixteen 4x4 blocks.
bool h264_deblock_motion_uniform(const H264DeblockSide& side);

// bS (clause 8.7.2.1) between q block (qx, qy) of macroblock q and p block (px, py) of
// macroblock p in an MBAFF frame, each side a field or a frame macroblock: intra gives 4 at
// vertical macroblock edges and at horizontal ones between frame macroblocks, else 3;
// coefficients 2; a macroblock edge between a field and a frame macroblock (mixedModeEdgeFlag)
// at least 1; otherwise the motion test, with the vertical limit 2 for field macroblocks.
uint8_t h264_deblock_mbaff_strength(const H264DeblockSide& q, bool qField, int qx, int qy,
                                    const H264DeblockSide& p, bool pField, int px, int py,
                                    bool mbEdge, bool vertical);

// Filters every macroblock of a decoded frame or field picture whose slice has deblocking on
// (disable_deblocking_filter_idc 0 or 2), in address order; in MBAFF frames with the mixed
// edges of field and frame macroblocks.
void h264_deblock_picture(const H264SliceContext* context, H264PictureRecord* picture);
// The same over macroblock rows firstRow .. endRow - 1 only (the rows above already filtered,
// the rows below still unfiltered), so that a picture can be filtered as it is decoded.
void h264_deblock_picture_rows(const H264SliceContext* context, H264PictureRecord* picture,
                               int32_t firstRow, int32_t endRow);
