#pragma once
// The HLS media stream: a presentation opened from its master playlist (or a lone media
// playlist), its first variant with the first enabled audio and subtitle renditions, each
// kind's media playlist fetched through the session, and each kind's segments fetched through
// the session in sequence order (the track scheduling decisions) and through the fragment
// pipeline. Each finished segment becomes a downloaded fragment; the first audio and subtitle
// segments are aligned with the first video segment by their times, later ones fill each video
// segment's group by duration, and every complete group goes to the delivery sink as media
// operations (subtitles, audio, video). A live kind past its window's end reloads its playlist
// at the reload time; the end of every kind ends the stream. Behind a master of several video
// variants, each finished video segment's throughput (its bytes over its time on the session
// clock) goes to a bandwidth selector, and the next segment comes from the variant it chooses:
// that variant's playlist is fetched and the walk goes on after the current segment's number.
// Only the variants the rendition listener allows are chosen (docs/design/hls-stream.md).
// A fragmented-MP4 variant whose segments carry video and audio gives each segment two
// fragments, one read as each track, the audio one grouped as the audio kind's segment.
// A segment with a byte range is fetched as that range of its URI. A transport-stream file
// whose server answers ranges plays as a made playlist of byte-range segments (see
// `transportStreamRangePlaylist`), read a few segments at a time.
//
// The stream is built from a class per job (HlsStreamState.h lists them); this one holds its
// tune, positions and stop.

#include <cstdint>
#include <memory>
#include <vector>

#include "hls/HlsTrickPlay.h"
#include "session/ProtocolSelector.h"

namespace orbel::abr {

class HlsStream : public HlsTrickPlay {
 public:
  // `delivery` takes the media operations of every complete group, and the end marker; none:
  // the groups are formed and dropped. `consumer` is told of each finished segment (none: not).
  HlsStream(const MediaStreamRequest& request, HlsSegmentConsumer* consumer,
            RenditionListener* renditions = nullptr, DeliverySink* delivery = nullptr);
  ~HlsStream() override;

  int32_t open(uint32_t timeMs) override;
  int32_t reload(uint32_t timeMs) override;
  void startPositioning(const PositionRequest& request) override;
  void startStreaming(uint32_t timeMs) override;
  void stop() override;
  int32_t refreshTracks() override;
  // The subtitle choice changed while streaming: the old subtitle track is dropped and the
  // new one (if any) follows from the video's current segment on.
  bool checkSubtitles(uint32_t timeMs) override;
};

// The protocol selection's maker of HLS streams (DASH is not made here).
class HlsStreamFactory : public MediaStreamFactory {
 public:
  explicit HlsStreamFactory(HlsSegmentConsumer* consumer = nullptr,
                            RenditionListener* renditions = nullptr,
                            DeliverySink* delivery = nullptr)
      : consumer_(consumer), renditions_(renditions), delivery_(delivery) {}
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest& request) override;
  void setBufferLevels(BufferLevelSource* levels) { levels_ = levels; }
  // Where the streams made from now on tell their events (`HlsStream::setStreamEvents`; none:
  // the segment consumer). There the maker tells each playlist's variants as it makes the
  // playlist's stream (`readOfferedVariants`).
  void setStreamEvents(StreamEventSink* events) { events_ = events; }
  void setBitrateLogic(BitrateLogic* logic) { logic_ = logic; }
  void setSegmentByteLimit(size_t bytes) { segmentByteLimit_ = bytes; }
  // The streams made from now on answer a complete playlist's position from its end as 0 or
  // more (`HlsStream::setFromEndNotNegative`).
  void setFromEndNotNegative(bool on) { fromEndNotNegative_ = on; }
  // The transport-stream files' segment and tail sizes of the streams made from now on
  // (`HlsStream::setFileSegmentBytes`, `setFileProbeBytes`).
  void setFileSegmentBytes(uint64_t bytes) { fileSegmentBytes_ = bytes; }
  void setFileProbeBytes(uint64_t bytes) { fileProbeBytes_ = bytes; }
  // The segment bytes all the streams made here hold, and the most they held at once.
  const SegmentBytesAccount& heldBytes() const { return *held_; }
  SegmentBytesAccount& heldBytes() { return *held_; }
  // The streams made from now on serve a transport-stream session
  // (`HlsStream::setTransportStreamSession`).
  void setTransportStreamSession(bool on) { transportStreamSession_ = on; }
  // Where the streams made from now on deliver their media operations.
  void setDeliverySink(DeliverySink* delivery) { delivery_ = delivery; }
  void setRenditionListener(RenditionListener* renditions) { renditions_ = renditions; }
  std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest&) override {
    return nullptr;
  }
  bool acceptsDash() override { return false; }
  // A transport-stream file (a body that starts with three packets) plays as a complete
  // media playlist. Sent whole (no ranged answer), it is one segment, the file itself, as
  // long as its PTS span; when the body is the head of a longer file (`resourceLength`), the
  // stream reads the file's tail for the end of the span and plays its byte-range segments.
  std::shared_ptr<MediaStreamBase> createMediaFileStream(const MediaStreamRequest& request) override;
  // The request of such a stream: the made playlist in `playlist` (for a ranged file one
  // segment of the whole file and the head's first time stamp, until the stream has the
  // tail); false for no such file.
  bool mediaFileRequest(const MediaStreamRequest& request, std::vector<uint8_t>& playlist,
                        MediaStreamRequest& made) override;

 private:
  HlsSegmentConsumer* consumer_;
  StreamEventSink* events_ = nullptr;
  RenditionListener* renditions_;
  DeliverySink* delivery_;
  BufferLevelSource* levels_ = nullptr;
  BitrateLogic* logic_ = nullptr;
  size_t segmentByteLimit_ = HlsStream::kDefaultSegmentByteLimit;
  bool transportStreamSession_ = false;
  bool fromEndNotNegative_ = false;
  uint64_t fileSegmentBytes_ = HlsStream::kDefaultFileSegmentBytes;
  uint64_t fileProbeBytes_ = kMediaFileProbeBytes;
  std::shared_ptr<SegmentBytesAccount> held_ = std::make_shared<SegmentBytesAccount>();
};

}  // namespace orbel::abr
