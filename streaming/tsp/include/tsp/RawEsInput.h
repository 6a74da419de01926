// An input of raw elementary streams (one kind per delivered unit, no transport-stream
// packets): its stream context follows a pseudo-PID. The consumers that read it come with the
// elementary-stream consumers.
#pragma once

#include <cstdint>
#include <memory>

#include "tsp/EsStreamSlots.h"

namespace orbel::tsp {

struct RawEsInput {
  std::unique_ptr<EsStreamSlots> context;
  uint8_t flushPending = 0;
  uint8_t announcePending = 0;
};

class EsDemux;

// One ADTS frame of the chunk to the decoder router: the read pointer and the remaining count
// move on by its length. -1 when fewer than 6 bytes remain or the header is refused; a frame
// shorter than its header or longer than the bytes left drops the rest of the chunk (0).
int32_t consumeAdts(EsDemux& demux, RawEsInput& input, const uint8_t*& data, uint32_t& remaining,
                    uint8_t discontinuity, int64_t pts);
// The whole buffer of H.264 Annex B data as one key unit, each sequence parameter set in it
// announced; -1 for fewer than 3 bytes, else 0 with remaining 0.
int32_t consumeH264(EsDemux& demux, RawEsInput& input, const uint8_t*& data, uint32_t& remaining,
                    uint8_t discontinuity, int64_t pts);
// The ends of the raw inputs (the packed-audio reader ends the same way as the audio input).
void endRawAudio(EsDemux& demux);
void endRawVideo(EsDemux& demux);

}  // namespace orbel::tsp
