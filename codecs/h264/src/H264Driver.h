// The picture decoding driver: called each time the byte-stream splitter reports a complete
// NAL unit or an early decision point, it decides where pictures begin and end, sets up frame
// stores and picture records, turns every slice into a slice record with its reference
// lists, decodes it, and stores finished pictures in the decoded picture store, from which
// the caller fetches output (h264_fetch_event, H264PictureStore.h).
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

// Handles the unit (or decision point) in the current bitstream buffer; always 1.
int32_t h264_decode_nal(H264CoreContext* core);
// Ends a stream (reset 0: every pending picture is output) or restarts decoding (reset 1:
// also forgets the recovery point and IDR state).
void h264_core_flush(H264CoreContext* core, int32_t reset);
