#pragma once
// The program map of a video segment in transport stream, offered to the session's stream
// filter: the HLS and the DASH stream both hand each such segment here before it becomes a
// fragment, so what the filter leaves out of the program is never delivered.

#include <cstdint>
#include <vector>

namespace orbel::abr {

class SegmentHandler;
class StreamEventSink;

// When `handler` reads transport streams and its program table is new or changed, the
// program's tracks go to `sink`'s `programTracks` (each offered selected); the packets of the
// tracks it leaves unselected are blanked in `bytes`. True when a packet was. Nothing happens
// for another format, an empty segment or a handler context that takes no track selections;
// without a sink every track stays selected.
bool offerProgramTracks(SegmentHandler& handler, std::vector<uint8_t>& bytes, StreamEventSink* sink);

}  // namespace orbel::abr
