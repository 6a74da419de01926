#pragma once
// What the HLS stream holds, and the first of the classes it is built from, one per job (each
// deriving from the one before): this state, the variant choice (HlsVariantChoice.h), the play
// positions (HlsPlayPositions.h), the playlist reloads (HlsPlaylistReloads.h), the failure and
// retry rules (HlsFailureRules.h), the per-track segment walk (HlsSegmentWalk.h), the
// grouping of audio and subtitles with their video (HlsGrouping.h), trick play
// (HlsTrickPlay.h) and the stream's own calls (HlsStream.h). A job calls one above it through
// the hooks declared here. The state: the master playlist and the tracks by kind, the settings
// the stream is made with, and the stream's place on the shared media-stream base (its
// listeners, stream buffer, controls and bound check), which reaches the session through its
// event queue (`SessionQueueLink`: its status sink answers the stream's questions).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hls/HlsTransportStreamFile.h"
#include "hls/RenditionAligner.h"
#include "hls/RenditionSelection.h"
#include "hls/RenditionStateMap.h"
#include "hls/TrackScheduling.h"
#include "base/ClockTime.h"
#include "parsers/hls/HlsManifest.h"
#include "pipeline/stream/BitrateLogic.h"
#include "pipeline/stream/BufferLevelSource.h"
#include "pipeline/stream/MediaStream.h"
#include "pipeline/stream/PlayPosition.h"
#include "pipeline/stream/PresentationModel.h"
#include "pipeline/stream/SessionQueueCallbacks.h"
#include "pipeline/stream/StreamEvents.h"
#include "session/BandwidthSelector.h"
#include "session/ProtocolSelector.h"

namespace orbel::abr {

class DeliverySink;
class HandlerStreamContext;
class SessionEventQueue;
class SessionTask;

// Told of each segment once its bytes are through the fragment pipeline, and of the stream's
// events (`StreamEventSink`) unless the stream is given a sink of its own for them.
class HlsSegmentConsumer : public StreamEventSink {
 public:
  // `kind` 0 audio, 1 video, 2 subtitles; `format` the segment handler's (0 TS, 1 fMP4,
  // 2 WebVTT, 3 elementary); `firstTime` the pipeline's first media time (90 kHz).
  virtual void segment(int32_t kind, int32_t format, const std::string& uri, uint64_t bytes,
                       uint64_t firstTime) = 0;
};

// The segment bytes streams hold: joined as they arrive, waiting for their group, or handed on
// in fragments the delivery side has not released yet; and the most they held at once.
class SegmentBytesAccount {
 public:
  void add(uint64_t bytes) {
    const uint64_t now = held_.fetch_add(bytes) + bytes;
    uint64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  void remove(uint64_t bytes) { held_.fetch_sub(bytes); }
  uint64_t held() const { return held_.load(); }
  uint64_t peak() const { return peak_.load(); }
  void resetPeak() { peak_.store(held_.load()); }

 private:
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> peak_{0};
};

class HlsStreamState : private SessionQueueLink,
                       public MediaStream,
                       public SegmentAvailability,
                       public HlsTransportStreamFile {
 public:
  // The configuration every HLS stream is made with (25 frames per second: trick-play frames
  // at least 40 ms from one to the next).
  static const StreamConfiguration kConfiguration;
  // The largest segment (bytes) the stream joins; a larger one is refused and fails.
  static constexpr size_t kDefaultSegmentByteLimit = size_t{128} << 20;

  // SegmentAvailability: the kind's playlist lists a segment after (before) its current one.
  bool hasNext(int32_t kind) override;
  bool hasPrevious(int32_t kind) override;

  // Where the stream's events go in place of the segment consumer (none: nowhere).
  void setStreamEvents(StreamEventSink* events) { consumer_ = events; }
  // Paces the video downloads against the buffer (none: no pacing).
  void setBufferLevels(BufferLevelSource* levels) { levels_ = levels; }
  BufferLevelSource* bufferLevelSource() override { return levels_; }
  // The bitrate logic whose choice the video follows behind a master of several video
  // variants (none: the stream's own selector over each segment's throughput).
  void setBitrateLogic(BitrateLogic* logic) { logic_ = logic; }
  const TrackSelection& selection() const { return selection_; }
  const std::string& mainUrl() const { return mainUrl_; }
  const RenditionStateMap& renditionStates() const { return mediaGroups_; }
  // The segment size of a transport-stream file read by ranges (rounded down to whole
  // packets, at least one) and the bytes of its tail read for its last time stamp.
  void setFileSegmentBytes(uint64_t bytes);
  void setFileProbeBytes(uint64_t bytes) { fileProbeBytes_ = std::max<uint64_t>(bytes, 188); }
  // The account this stream's segment bytes are kept in (its own unless set).
  void setHeldBytes(std::shared_ptr<SegmentBytesAccount> account);
  const SegmentBytesAccount& heldBytes() const { return *held_; }
  void setSegmentByteLimit(size_t bytes) { segmentByteLimit_ = bytes; }
  // The session's delivery side reads transport streams only (the engine's transport-stream
  // table): a video or audio kind whose segments are fragmented MP4 (a segment the stream reads
  // as such, or an initialisation section that is no transport stream) is not fetched but
  // refused with 5, the code of an unsupported media type, since nothing of it would ever be
  // delivered. Off (the default), every kind is read in the format its segments have.
  void setTransportStreamSession(bool on) { transportStreamSession_ = on; }
  // How close to a live presentation's edge playback counts as near live (0: three target
  // durations, the hold-back RFC 8216 asks of a player).
  void setNearLiveThreshold(int32_t ms) { nearLiveThresholdMs_ = ms; }
  // A complete playlist's position from its end (query type 1) is answered as 0 or more: 0
  // wherever playback is inside the presentation. Off (the default), it is 0 or less.
  void setFromEndNotNegative(bool on) { fromEndNotNegative_ = on; }
  // Trick play steps over segments at this many frames per second (0: one at a time).
  void setTrickPlayFrameRate(uint32_t rate) { trickFrameRate_ = rate; }
  bool inIFrameMode() const { return iframeMode_; }
  // The bitrate the master declares for the variant the video segments come from (0 for a
  // lone media playlist).
  uint64_t mainBitrate() const { return mainBitrate_; }

 protected:
  // `delivery` takes the media operations of every complete group, and the end marker; none:
  // the groups are formed and dropped. `consumer` is told of each finished segment (none: not).
  HlsStreamState(const MediaStreamRequest& request, HlsSegmentConsumer* consumer,
                 RenditionListener* renditions, DeliverySink* delivery);

  struct Track;
  struct Frame;
  Track* trackOfKind(int32_t kind);
  Track* trackOfStream(int32_t streamId);
  // The audio track that the video's segments carry, or null.
  Track* carriedAudio();
  // The track's walk is over (a video's carries its audio's with it).
  void markEnded(Track& track);

  // The hooks: the jobs above that the tracks and the jobs below them call.
  // A playlist (or a transport-stream file's tail) is in, or its transfer failed.
  virtual void playlistLoaded(Track& track, const std::vector<uint8_t>& body) = 0;
  virtual void playlistFailed(Track& track, int32_t result, int32_t status,
                              bool unreadable = false) = 0;
  virtual void fileTailLoaded(Track& track, const std::vector<uint8_t>& body) = 0;
  // The track's segment in flight is in, or its transfer failed.
  virtual void segmentDone(Track& track) = 0;
  virtual void segmentFailed(Track& track, int32_t result, int32_t status) = 0;
  // The track's next segment (after `delayMs`).
  virtual void fetchNext(Track& track, int32_t delayMs = 0) = 0;
  // The finished segments are grouped and handed on; the end once every kind is done (in
  // trick play once every frame is out).
  virtual void formGroups() = 0;
  virtual void endIfDone() = 0;
  virtual void trickEndIfDone() = 0;

  SessionEventQueue* services_;
  std::vector<uint8_t> body_;
  // Told of the stream's events, and of each finished segment.
  StreamEventSink* consumer_;
  HlsSegmentConsumer* segmentConsumer_;
  RenditionListener* renditionListener_;
  std::unique_ptr<HlsManifest> master_;
  std::string mainUrl_;
  TrackSelection selection_;
  // The master's presentation, read once per load of it: its video variants (those of normal
  // play and the I-frame ones) and its renditions.
  std::vector<PresentationVariant> variants_;
  std::vector<PresentationVariant> iframeVariants_;
  std::vector<PresentationRendition> masterRenditions_;
  // The renditions last chosen from and their enable flags as the element left them.
  std::vector<PresentationRendition> renditions_;
  std::vector<bool> renditionEnabled_;
  std::vector<std::unique_ptr<Track>> tracks_;
  // Tracks replaced while streaming, kept while their transfers may still report.
  std::vector<std::unique_ptr<Track>> retired_;
  bool positioned_ = false;
  // Where positioning starts, in ms from the video window's start: the seek's offset, then the
  // resolver's start position once the video playlist gave the window.
  int32_t startOffsetMs_ = 0;
  // Reloads are aligned to the tune.
  int32_t tuneTime_ = 0;
  BufferLevelSource* levels_ = nullptr;
  bool paused_ = false;
  std::shared_ptr<SessionTask> offPeriodTimer_;
  bool ended_ = false;
  std::unique_ptr<RenditionAligner> aligner_;
  bool groupOpen_ = false;
  std::shared_ptr<HandlerStreamContext> handlerContext_;
  // Fragmented-MP4 audio keeps timelines of its own, separate from the video's.
  std::shared_ptr<HandlerStreamContext> audioHandlerContext_;
  // A variant whose segments carry several tracks: the track ids of its video and audio (0
  // when it carries one track), the audio's language, and whether that audio is listed.
  uint32_t variantVideoTrack_ = 0;
  uint32_t variantAudioTrack_ = 0;
  std::string variantAudioLanguage_;
  bool variantAudioListed_ = false;
  uint64_t mainBitrate_ = 0;
  RenditionStateMap mediaGroups_;
  size_t segmentByteLimit_ = kDefaultSegmentByteLimit;
  bool transportStreamSession_ = false;
  int32_t speed_ = 1000;
  int32_t playMode_ = 0;
  bool iframeMode_ = false;
  uint32_t trickFrameRate_ = 0;
  std::deque<std::unique_ptr<Frame>> frames_;
  int32_t lastDispatchMs_ = 0;
  std::shared_ptr<SessionTask> dispatchTimer_;
  BitrateLogic* logic_ = nullptr;
  std::unique_ptr<SelectorBitrateLogic> ownLogic_;
  // The keys last given to the bitrate logic (the list changes with the thresholds).
  std::vector<std::string> logicKeys_;
  int32_t pacingWindowMs_ = 0;
  // The ladder name (bitrate path) of the main variant.
  std::string variantName_;
  // The document is a playlist made for a media file: the video track reads it from body_.
  bool madePlaylist_ = false;
  // The tune's body (body_) is a playlist not yet loaded by a track: set at each open, taken
  // by the first playlist request, which reads it instead of fetching the same URL again.
  bool tuneBodyUnread_ = false;
  // A transport-stream file read by ranges: its length, the time stamps its playlist spans
  // (the last one invalid until its tail is read), the segment size and the tail's.
  struct RangedFile {
    uint64_t length = 0;
    ClockTime first;
    ClockTime last;
  };
  RangedFile file_;
  uint64_t fileSegmentBytes_ = kDefaultFileSegmentBytes;
  uint64_t fileProbeBytes_ = kMediaFileProbeBytes;
  std::shared_ptr<SegmentBytesAccount> held_;
  // What the consumer was last told of the presentation (live, duration, target duration, live
  // edge); none yet: -1.
  int32_t toldLive_ = -1;
  int32_t toldDurationMs_ = -1;
  int32_t toldTargetMs_ = -1;
  int32_t toldEdgeMs_ = -1;
  // The play position's account on the stream's timeline since the position.
  PlayPositionAccount handedOn_;
  // The near-live report and its threshold (0: three target durations).
  NearLiveReport nearLive_;
  int32_t nearLiveThresholdMs_ = 0;
  bool fromEndNotNegative_ = false;
  int32_t deliveryMode_ = 0;
  // Held delivery (mode 3): a playlist received since the mode applied sets `nearLiveLatched`;
  // the first group handed on records its video segment number (the base's live-edge latch,
  // -1 unset); a video fetch on a live playlist that reaches it tells the consumer 0 and
  // applies the mode again.
  bool nearLiveLatched_ = false;
};

}  // namespace orbel::abr
