// Concealment of what a damaged stream lost: every macroblock that no slice decoded (a slice
// lost, or cut short by an error) and every one whose prediction found no reference takes the
// co-located samples of the picture's nearest reference, or mid grey when it has none. The
// pictures that follow then predict from an approximation, not from the samples a recycled
// frame store happened to hold.
#pragma once

#include <cstdint>

#include "H264PictureStore.h"

struct H264RowProgress;
struct DecodedPictureStore;

// The picture that `picture` (just begun in the frame store `fs`) takes lost samples from: the
// other field of its frame store when that is decoded, else the most recently decoded
// reference of the store in the same structure (a field of the same parity, a frame), or null.
H264PictureRecord* h264_conceal_source(const DecodedPictureStore* store,
                                       const H264PictureRecord* picture);

// Conceals the lost macroblocks of rows `fromRow` .. `toRow` - 1 of `picture` (macroblock rows
// in the picture's own lines; an MBAFF frame's rows count macroblocks, two to a pair row),
// waiting through `progress` (null on one thread) for the source's rows it reads.
void h264_conceal_rows(H264RowProgress* progress, H264PictureRecord* picture, int32_t fromRow,
                       int32_t toRow);
