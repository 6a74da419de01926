#pragma once
// Where a stream stands in its start-up sequence, and the phase changes that are allowed.

#include <cstdint>

namespace orbel::abr {

enum class DownloadPhase : int32_t {
  INITIAL_TUNE = 0,
  INITIAL_TUNE_2ND_CHUNK = 1,
  INITIAL_TUNE_3RD_CHUNK = 2,
  CHANNEL_CHANGE_1ST_CHUNK = 3,
  CHANNEL_CHANGE_SUBSEQUENT_CHUNKS = 4,
  NORMAL_PLAYBACK = 5,
};

// Moves `phase` to `requested` when the change is allowed: to INITIAL_TUNE or
// CHANNEL_CHANGE_1ST_CHUNK from anywhere, otherwise only 0->1, 1->2, 2->5, 3->4, 3->5, 4->5.
// A refused change (staying put included) leaves the phase as it is; the result says which.
bool changeDownloadPhase(DownloadPhase& phase, DownloadPhase requested);

}  // namespace orbel::abr
