#pragma once
// The home-network time-shift module (type 13): in front of the seek-request module, it turns
// the set-top box's one continuous transport stream, addressed by play position, into a live
// HLS presentation: playlist requests get a sliding-window media playlist built from the
// time range the box reports, segment requests ("<number>.ts") get one-second segments cut
// from the stream by its clock references (csm/SegmentBuffer.h). It pauses the upstream when
// more than 10 segments wait and resumes it at 5 or fewer, and repositions it when the player
// asks for a segment it does not hold.

#include "csm/Modules.h"

#include <cstdint>

const csm_module_ops* csm_time_shift_ops();
inline constexpr const char* CSM_TIME_SHIFT_NAME = "timeshift";
inline constexpr int CSM_MODULE_TIME_SHIFT = 13;

enum csm_time_shift_option {
  CSM_TIME_SHIFT_NEXT_MODULE = 1,  // const char*
  CSM_TIME_SHIFT_URL = 2,          // const char*: the box's stream
  CSM_TIME_SHIFT_START_MS = 5,     // int: the playlist's start offset and first play position
};

// The box's headers: the time range it holds ("<live> npt=<start>-<end>", seconds with
// optional fractions) and whether that range still grows ("1").
inline constexpr const char* CSM_TIME_SHIFT_RANGE_HEADER = "availableSeekRange.dlna.org";
inline constexpr const char* CSM_TIME_SHIFT_GROWING_HEADER = "X-Range-Growing";
// Segment URIs carry this parameter (the router's default branch takes them).
inline constexpr const char* CSM_TIME_SHIFT_SEGMENT_PARAM = "svKind=video";

// Store levels: more than this many segments pause the upstream, this many or fewer resume.
inline constexpr int CSM_TIME_SHIFT_PAUSE_ABOVE = 10;
inline constexpr int CSM_TIME_SHIFT_RESUME_AT = 5;

enum csm_time_shift_event {
  CSM_TIME_SHIFT_EVENT_SENT = 1,
  CSM_TIME_SHIFT_EVENT_FAILED = 4,
  CSM_TIME_SHIFT_EVENT_NO_RANGE = 6,
  CSM_TIME_SHIFT_EVENT_BAD_RANGE = 7,
  // Ours, for whoever watches the pacing (the engine passes them over).
  CSM_TIME_SHIFT_EVENT_PAUSED = 1010,
  CSM_TIME_SHIFT_EVENT_RESUMED = 1011,
};

// The time range of a header value; false when none of the four forms matches completely.
struct csm_time_range {
  int live;
  int64_t start_ms;
  int64_t end_ms;
};
bool csm_time_range_parse(const char* value, csm_time_range* out);
