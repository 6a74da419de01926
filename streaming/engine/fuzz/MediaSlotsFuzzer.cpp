// The engine's media slots on arbitrary network bytes: a subtitle segment (its time stamp is
// searched in the raw bytes, which hold no NUL and may end anywhere) split into two pieces, a
// transport-stream range and a fragmented-MP4 fragment, with the data flags from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/AbrConsumer.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t flags = data[0] & 0x0f;
  const size_t split = size > 2 ? 1 + data[1] % (size - 2) : 1;
  // Exactly the input's bytes, in buffers of their own so that any over-read is seen.
  std::vector<uint8_t> first(data + 2, data + 2 + (split - 1));
  std::vector<uint8_t> second(data + 1 + split, data + size);
  for (int32_t urlKind : {1, 2}) {
    AbrConsumerImpl consumer(ElementCallbacks{
        .subtitle = [](const std::string&, const uint8_t*, size_t, const std::string&) {}});
    consumer.setUrlKind(urlKind);
    consumer.setLanguages("default", "default", true);
    SessionTrackEntry tracks[3];
    tracks[0].identifier = 1;
    tracks[0].type = SessionTrackType::Video;
    tracks[1].identifier = 2;
    tracks[1].type = SessionTrackType::Audio;
    tracks[2].identifier = 3;
    tracks[2].type = SessionTrackType::Subtitles;
    tracks[2].flags = 1;
    consumer.trackList(tracks, 3);
    SessionPiece pieces[2] = {{first.data(), static_cast<uint32_t>(first.size())},
                              {second.data(), static_cast<uint32_t>(second.size())}};
    for (uint16_t id : {1, 2, 3}) {
      SessionPieceRecord record{0, pieces, 2, id};
      consumer.pieceData(&record, flags);
    }
    consumer.mainData(second.data(), static_cast<uint32_t>(second.size()), flags);
    MediaBufferPtr out;
    while (consumer.pullBlock(0, out) == 0) consumer.releaseBlock(0, out);
  }
  return 0;
}
