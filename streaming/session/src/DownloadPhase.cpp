#include "session/DownloadPhase.h"

namespace orbel::abr {

bool changeDownloadPhase(DownloadPhase& phase, DownloadPhase requested) {
  using P = DownloadPhase;
  bool allowed = requested == P::INITIAL_TUNE || requested == P::CHANNEL_CHANGE_1ST_CHUNK;
  if (!allowed) {
    switch (phase) {
      case P::INITIAL_TUNE: allowed = requested == P::INITIAL_TUNE_2ND_CHUNK; break;
      case P::INITIAL_TUNE_2ND_CHUNK: allowed = requested == P::INITIAL_TUNE_3RD_CHUNK; break;
      case P::INITIAL_TUNE_3RD_CHUNK: allowed = requested == P::NORMAL_PLAYBACK; break;
      case P::CHANNEL_CHANGE_1ST_CHUNK:
        allowed =
            requested == P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS || requested == P::NORMAL_PLAYBACK;
        break;
      case P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS: allowed = requested == P::NORMAL_PLAYBACK; break;
      default: break;  // NORMAL_PLAYBACK, and values outside the enumeration
    }
  }
  if (allowed) phase = requested;
  return allowed;
}

}  // namespace orbel::abr
