// Settings and queries of the decoder core: the numbered interfaces through which the
// decoder's control layer configures and inspects a core.
#pragma once

#include <cstdint>

#include "H264CoreContext.h"

// Setting types of h264_core_set: the numbers the decoder's control layer passes. Each takes
// the first int32 of the value unless said otherwise; caps compare unsigned.
enum class H264SetType : int32_t {
  kMultithreaded = 5,
  kJobSlots = 6,  // capped at 16
  kPictureMemory = 7,
  kCallerData = 8,  // an H264CallerData; at most 256 bytes are kept
  kDeblockingMode = 9,
  kSkipMode = 10,
  kEightBitPlanes = 11,
  kOutputImmediately = 12,
  kAcceptedUnused13 = 13,  // accepted and ignored
  kSetting14 = 14,
  kMinFrameStores = 15,  // capped at 64
  kDecodeMode = 16,      // capped at 2
  kSetting17 = 17,
  kAcceptedUnused19 = 19,  // accepted and ignored
  kAcceptedUnused20 = 20,  // accepted and ignored
};

// Query types of h264_core_get and what each writes to `out`.
enum class H264GetType : int32_t {
  kNalHeader = 0,           // const H264NalHeader*
  kLastSps = 1,             // const H264Sps*, the last parsed (0 before any)
  kLastPps = 2,             // const H264Pps*, the last parsed (0 before any)
  kSliceHeader = 3,         // const H264SliceHeader*
  kFrameStore = 4,          // FrameStore* of the last fetch, with a hold for the caller
  kPictureMemory = 7,       // int32 setting
  kSkipMode = 10,           // int32 setting
  kAcceptedNothing13 = 13,  // writes nothing and returns 1
  kSetting14 = 14,          // int32 setting
  kDpbSize = 15,            // int32 DPB size + 1 of the last parsed SPS
  kSeiPayloads = 18,        // H264SeiPayloadView of the collected payloads (1 when any)
  kActivationStatus = 24,   // int32 H264Status of the last activation (an addition)
};

// Prepares a created core for use: the processor feature word, the caller data areas, the
// current bitstream buffer (buffer 0) and the buffer indices, and no parameter sets active
// (the current slice header's pic_parameter_set_id -1). Returns 1.
int32_t h264_core_init_settings(H264CoreContext* core, uint32_t cpuFlags);

// Stores a setting (`type` is an H264SetType): 1 when accepted, 0 for an unknown type
// (nothing changes).
int32_t h264_core_set(H264CoreContext* core, int32_t type, const void* value, uint32_t size);

// Reads core state into `out` (`type` is an H264GetType): 1 when something was written (or
// for kAcceptedNothing13), 0 for unknown types or when the value does not exist yet.
int32_t h264_core_get(H264CoreContext* core, int32_t type, void* out);
