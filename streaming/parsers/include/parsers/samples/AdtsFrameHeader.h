#pragma once
// The ADTS header fields the audio frame splitter needs (ISO/IEC 14496-3 1.A.2.2), read over
// a list of spans. A narrow stand-in for the ADTS header scanner of the audio readers, which
// can take its place.

#include <cstdint>
#include <vector>

#include "parsers/samples/MediaUnits.h"

namespace orbel::abr {

struct AdtsFrameHeader {
  uint64_t offset = 0;        // of the sync word in the spans
  uint32_t frameLength = 0;   // aac_frame_length, header included
  uint32_t headerLength = 7;  // 9 with a CRC
  uint32_t sampleRate = 0;    // 0 for an index without a rate
};

// The first header (sync word 0xFFF) at or after `from`; false when none is complete.
bool findAdtsFrameHeader(const std::vector<Span>& spans, uint64_t from, AdtsFrameHeader& out);

}  // namespace orbel::abr
