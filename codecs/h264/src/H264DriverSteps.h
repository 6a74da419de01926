// Steps of the picture decoding driver that the compact path of the second sub-decoder runs
// as well (H264SecondPath.cpp): the frame store and picture record of a slice, the slice
// record with its lists and its decoding, and the closing of a picture.
#pragma once

#include "H264CoreContext.h"

// A new frame store for the core's slice header; false when none is free. dropQueued: the
// store's pending items are dropped first (the primary path).
bool h264_driver_begin_frame_store(H264CoreContext* core, bool dropQueued);
// The picture record of the slice in the open frame store; false when the unit is dropped.
// fillGaps: a frame_num gap is filled (or, where gaps are not allowed, flags the picture).
bool h264_driver_begin_picture(H264CoreContext* core, bool fillGaps);
// The slice record of the core's slice header, its reference lists, and its decoding through
// core->decodeSliceData.
void h264_driver_queue_slice(H264CoreContext* core);
// Deblocks and stores the open picture.
void h264_driver_close_picture(H264CoreContext* core, bool headerIsItsLast);
// Appends the open frame store to the finished list (the core's hold moves) and forgets it.
void h264_driver_append_finished(H264CoreContext* core);
// The store was begun as a field pair and one of its fields is missing.
bool h264_driver_field_pair_waiting(const FrameStore* fs);
