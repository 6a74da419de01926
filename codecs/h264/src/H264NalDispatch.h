// NAL unit dispatch: the first step the picture decoding driver applies to every unit the
// splitter completes. It reads the NAL unit header and hands the unit to its parser by
// nal_unit_type: parameter sets into their tables, SEI messages into the core's records and
// payload list, slice headers (with activation of their parameter sets) into the core's slice
// header; every other type is ignored.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

enum H264NalResult : int32_t {
  kH264NalDropped = 0,           // the header, parameter set or slice header was refused
  kH264NalIgnored = 1,           // a type the decoder does not use
  kH264NalParameterSet = 2,      // an SPS or a PPS was stored
  kH264NalSeiHandled = 3,        // the SEI messages were walked
  kH264NalSliceNewPicture = 4,   // a slice accepted: the first of a new picture
  kH264NalSliceSamePicture = 5,  // a slice accepted: it continues the picture of the last one
};

// Dispatches the unit [start, end) of the current bitstream buffer: points the core's reader
// at it (registered with the buffer) and parses it. The unit's bytes stay in the buffer; the
// driver releases them, or keeps a slice's for its picture job.
H264NalResult h264_dispatch_nal_unit(H264CoreContext* core);
// The same over whatever the core's reader has been initialised on.
H264NalResult h264_dispatch_rbsp(H264CoreContext* core);

// Walks the SEI messages of the unit under the core's reader (its header byte already read):
// stores a copy of each payload in the payload list while it has room, interprets it
// (h264_parse_sei_message) and sets the SEI event bit.
void h264_sei_walk(H264CoreContext* core);

// Non-zero when a slice with header `now` is the first VCL NAL unit of a new primary coded
// picture after the slice with header `previous` (ITU-T H.264 clause 7.4.1.2.4).
int32_t h264_is_new_picture(const H264SliceHeader* now, const H264SliceHeader* previous,
                            const H264Sps* sps);

// Zero when the field slice `now` is the second field of the frame store the driver holds
// open (`openFieldPairWaiting`: that store was begun as a field pair and one of its fields has
// not begun); non-zero when the slice needs a new frame store.
int32_t h264_needs_new_frame_store(const H264Sps* sps, const H264SliceHeader* now,
                                   const H264SliceHeader* previous, int32_t openFieldPairWaiting);
