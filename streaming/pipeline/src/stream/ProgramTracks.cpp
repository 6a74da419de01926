#include "pipeline/stream/ProgramTracks.h"

#include "pipeline/handlers/TsSegmentHandler.h"
#include "pipeline/stream/StreamEvents.h"

namespace orbel::abr {

bool offerProgramTracks(SegmentHandler& handler, std::vector<uint8_t>& bytes, StreamEventSink* sink) {
  auto* ts = dynamic_cast<TsSegmentHandler*>(&handler);
  if (ts == nullptr || bytes.empty()) return false;
  return ts->selectTracks(bytes.data(), bytes.size(), [sink](std::vector<TrackDescriptor>& tracks) {
    if (sink != nullptr) sink->programTracks(tracks);
  });
}

}  // namespace orbel::abr
