// Settings and queries of the decoder core: the numbered interfaces through which the
// decoder's control layer configures and inspects a core.
#pragma once

#include <cstdint>

#include "h264/H264CoreContext.h"

// Query types of h264_core_get beyond the numbered ones of the control layer.
enum : int32_t {
  // H264Status of the last activation (why the last slice was refused, if it was).
  kH264GetActivationStatus = 24,
};

// Prepares a created core for use: the processor feature word, the caller data areas, the
// current bitstream buffer (buffer 0) and the buffer indices, and no parameter sets active
// (the current slice header's pic_parameter_set_id -1). Returns 1.
int32_t h264_core_init_settings(H264CoreContext* core, uint32_t cpuFlags);

// Stores a setting: 1 when accepted, 0 for an unknown type (nothing changes). Types 5, 6, 7,
// 9, 10, 11, 12, 14, 15, 16 and 17 take the first int32 of `value` (6, 15 and 16 capped at 16,
// 64 and 2, compared unsigned); type 8 takes an H264CallerData (at most 256 bytes kept);
// 13, 19 and 20 are accepted without effect.
int32_t h264_core_set(H264CoreContext* core, int32_t type, const void* value, uint32_t size);

// Reads core state into `out`: 1 when something was written (see the table in the design
// notes), 0 for unknown types or when the value does not exist yet.
//  0: const H264NalHeader*     1: const H264Sps* (last parsed)   2: const H264Pps* (last parsed)
//  3: const H264SliceHeader*   7, 10, 14: int32 setting           13: nothing, returns 1
//  15: int32 DPB size + 1 of the last parsed SPS
//  18: H264SeiPayloadView of the collected payloads (1 when any)
//  24: int32 H264Status of the last activation
// Type 4 (the frame store of the last fetch) returns 0 until the decoded picture store exists.
int32_t h264_core_get(H264CoreContext* core, int32_t type, void* out);
