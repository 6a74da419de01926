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

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hls/RenditionAligner.h"
#include "hls/RenditionSelection.h"
#include "hls/RenditionStateMap.h"
#include "hls/TrackScheduling.h"
#include "base/ClockTime.h"
#include "parsers/hls/HlsManifest.h"
#include "pipeline/StreamBuffer.h"
#include "pipeline/stream/BitrateLogic.h"
#include "pipeline/stream/MediaStream.h"
#include "pipeline/stream/PlayPosition.h"
#include "pipeline/stream/SessionQueueCallbacks.h"
#include "session/BandwidthSelector.h"
#include "session/FragmentPipeline.h"
#include "session/ProtocolSelector.h"
#include "session/Transfer.h"
#include "session/VariantEntry.h"

namespace orbel::abr {

class DeliverySink;
class HandlerStreamContext;
class SessionEventQueue;
class SessionTask;

// Takes each segment once its bytes are through the fragment pipeline.
class HlsSegmentConsumer {
 public:
  virtual ~HlsSegmentConsumer() = default;
  // `kind` 0 audio, 1 video, 2 subtitles; `format` the segment handler's (0 TS, 1 fMP4,
  // 2 WebVTT, 3 elementary); `firstTime` the pipeline's first media time (90 kHz).
  virtual void segment(int32_t kind, int32_t format, const std::string& uri, uint64_t bytes,
                       uint64_t firstTime) = 0;
  // A failed segment's status and whether the stream reports it to the session's status sink
  // (silent retries do not).
  virtual void segmentFailed(int32_t kind, int32_t errorCode, bool reported) {
    (void)kind, (void)errorCode, (void)reported;
  }
  // The video playlist's kind and length: `live` or not, and the sum of its segments'
  // durations. Told on its first load and whenever either changes.
  virtual void presentation(bool live, int32_t durationMs) { (void)live, (void)durationMs; }
  // A kind's segments are fragmented MP4 while the session reads transport streams only: told
  // just before the stream reports 5 to the session's status sink (after which the kind ends
  // or the stream stops, so once per position). `uri` is the segment (or initialisation
  // section) that showed it.
  virtual void fragmentedMp4Refused(int32_t kind, const std::string& uri) { (void)kind, (void)uri; }
  // The video playlist's target duration (ms), at each load that changes it.
  virtual void targetDuration(int32_t ms) { (void)ms; }
  // A live presentation's edge after each load of its video playlist: the end of its newest
  // segment in the positions `queryPosition` answers (counted from the window's start).
  virtual void liveEdge(int32_t edgeMs) { (void)edgeMs; }
  // Playback came within the near-live threshold of the live edge: its distance from the edge
  // (ms) once per approach, and 0 once when the video walk reached the newest segment.
  virtual void nearLive(int32_t distanceMs) { (void)distanceMs; }
};

// The delivery side's buffer as the download pacing reads it.
class BufferLevelSource {
 public:
  virtual ~BufferLevelSource() = default;
  virtual int32_t bufferLevelMs() = 0;
  virtual int32_t maxBufferMs() = 0;
  // How far ahead the consumer wants media (its second level value); an unchanged live
  // playlist's reload waits for it.
  virtual int32_t horizonMs() { return INT32_MAX; }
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

// On the shared media-stream base: the per-kind document and fragment listeners, the stream
// buffer, the controls and the position-bound check are the base's. The session is reached
// through its event queue (`SessionQueueLink`: its status sink answers the stream's questions).
class HlsStream : private SessionQueueLink, public MediaStream, public SegmentAvailability {
 public:
  // `delivery` takes the media operations of every complete group, and the end marker; none:
  // the groups are formed and dropped. `consumer` is told of each finished segment (none: not).
  HlsStream(const MediaStreamRequest& request, HlsSegmentConsumer* consumer,
            RenditionListener* renditions = nullptr, DeliverySink* delivery = nullptr);
  // The configuration every HLS stream is made with (25 frames per second: trick-play frames
  // at least 40 ms apart).
  static const StreamConfiguration kConfiguration;
  ~HlsStream() override;

  int32_t open(uint32_t timeMs) override;
  int32_t reload(uint32_t timeMs) override;
  void startPositioning(const PositionRequest& request) override;
  void startStreaming(uint32_t timeMs) override;
  void stop() override;
  // The position the stream went to: the start (ms) of the video segment at the requested
  // offset, the first segment's when the offset lies outside the playlist; 0 before the video
  // playlist is in. Mode and bound code are 0.
  int32_t positionState(int32_t& mode, int32_t& boundCode) override;
  // The play position (ms): where the element reads, the end of the newest video segment the
  // stream handed on less the media the buffer source says is ahead of the reading (before any,
  // the start of the segment positioning began at). Type 3 (and 4) the position, type 0 the
  // position in the video playlist's window, type 1 the distance back from the window's end
  // (0 or less); live positions count from the window's start (not below 0 for type 3), as a
  // live seek's offset does. Other types: 0.
  int32_t queryPosition(int32_t type) override;
  // The variants are read again with the thresholds of the moment; a changed list is told to
  // the bitrate logic, and while streaming a main variant it no longer allows is left at the
  // next fetch. True when a variant stays usable.
  bool refreshRepresentations() override;
  int32_t refreshTracks() override;
  // The pause of the video downloads ends while the buffer is below its maximum; otherwise it
  // is asked again after 1000 ms.
  void onNetworkOffPeriodEnd(uint32_t timeMs) override;
  // Mode 1 (paused) in trick play asks the session to position anew (normal play); mode 3
  // (held) clears the near-live state; leaving mode 1 resumes paused video downloads.
  void setDeliveryMode(uint32_t timeMs, int32_t mode) override;
  // The subtitle choice changed while streaming: the old subtitle track is dropped and the
  // new one (if any) follows from the video's current segment on.
  bool checkSubtitles(uint32_t timeMs) override;
  // The segments waiting for their groups are grouped and complete groups handed on.
  void tick() override;
  void splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& piece) override;
  void onFragmentParsed(StreamRecord&, int32_t, int32_t) override {}
  int32_t segmentStartTime(int32_t streamId) override;
  // Trick play: the next waiting I-frame goes to the delivery sink (a code-14 operation) once
  // the minimum frame interval has passed since the previous one, frames the rate has
  // overtaken dropped; sooner, EDispatchFrame is posted for the rest of the interval.
  void dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) override;
  // The value each trick-play frame operation carries.
  static constexpr int32_t kTrickFrameValue = 1000000;

  // The base's calls, each for the current track of `kind` (the listeners route to them):
  // the paused video downloads go on; every kind has ended; the end goes to the session and
  // the delivery side; a live video playlist's edge report. A segment transfer's headers are
  // wanted while the kind follows a playlist; its completion and failure are the track's.
  // A playlist transfer starting marks the track's request time; its failure is the
  // playlist's (the body of a completed one comes with the track's own report).
  void restartDownloads(uint32_t timeMs) override;
  bool isAtEnd() override { return ended_; }
  void signalEndOfStream() override;
  void reportLiveEdge(const std::string& key, int32_t kind, int64_t number,
                      bool beforeFirst) override;
  bool onTransferHeaders(HttpRequest* request, int32_t status, int64_t contentLength,
                         uint32_t timeMs, int32_t kind, int32_t bitrate) override;
  void onTransferComplete(HttpRequest* request, int32_t code, int32_t kind,
                          uint32_t timeMs) override;
  void onTransferFailed(HttpRequest* request, int32_t code, uint32_t timeMs, int32_t status,
                        int32_t kind) override;
  void setTrackDescriptors(std::vector<TrackDescriptor>&) override {}
  void setReloadOrigin(uint32_t timeMs, int32_t kind) override;
  void onManifestReloaded(HttpRequest* request, int32_t status, int32_t kind,
                          uint32_t timeMs) override;
  void onManifestReloadFailed(HttpRequest* request, int32_t status, uint32_t timeMs,
                              int32_t kind) override;

  // SegmentAvailability: the kind's playlist lists a segment after (before) its current one.
  bool hasNext(int32_t kind) override;
  bool hasPrevious(int32_t kind) override;

  // Paces the video downloads against the buffer (none: no pacing).
  void setBufferLevels(BufferLevelSource* levels) { levels_ = levels; }
  // The bitrate logic whose choice the video follows behind a master of several video
  // variants (none: the stream's own selector over each segment's throughput).
  void setBitrateLogic(BitrateLogic* logic) { logic_ = logic; }
  const TrackSelection& selection() const { return selection_; }
  const std::string& mainUrl() const { return mainUrl_; }
  const RenditionStateMap& renditionStates() const { return mediaGroups_; }
  // The largest segment (bytes) the stream joins; a larger one is refused and fails.
  static constexpr size_t kDefaultSegmentByteLimit = size_t{128} << 20;
  // The playlist of one segment that plays a transport-stream file whose first bytes are
  // `body` (the whole file or its start), at `url`; empty when the bytes are no transport
  // stream (three packets' sync bytes) or hold no time stamp.
  static std::string transportStreamFilePlaylist(const std::vector<uint8_t>& body,
                                                 const std::string& url);
  // The earliest and the latest presentation time stamp, in the modular order of 33-bit time
  // (`ClockTime`), of the PES starts in the packets of `data` from its first packet boundary
  // (three sync bytes 188 apart) on; false when there are none.
  static bool transportStreamStamps(const uint8_t* data, size_t size, ClockTime& first,
                                    ClockTime& last);
  // The complete playlist of a transport-stream file of `length` bytes at `url` whose time
  // stamps run from `first` to `last`, as byte-range segments of `fileSegmentBytes(length,
  // segmentBytes)` each (the last one the rest). A segment's duration is its share of the span, in proportion to its bytes
  // (a first measure: a stream of even bitrate gets even times), the span being `last` less
  // `first` and one frame at 25 per second for the last picture.
  static std::string transportStreamRangePlaylist(const std::string& url, uint64_t length,
                                                  ClockTime first, ClockTime last,
                                                  uint64_t segmentBytes);
  // A transport-stream file read by ranges is cut into segments of this many bytes (whole
  // packets), and the stream holds at most this many segments' bytes at once.
  static constexpr uint64_t kDefaultFileSegmentBytes = uint64_t{188} * 16384;  // 3 080 192
  static constexpr uint64_t kHeldFileSegments = 4;
  // A made playlist lists at most this many segments: a longer file (or one whose server
  // claims a length beyond belief) gets longer ones.
  static constexpr uint64_t kMaxFileSegments = 16384;
  // The segment size for a file of `length` bytes: `segmentBytes` in whole packets (at least
  // one), or more when the file would have more than kMaxFileSegments.
  static uint64_t fileSegmentBytes(uint64_t length, uint64_t segmentBytes);
  // While that many are held, the next fetch waits this long before it looks again.
  static constexpr int32_t kHeldBytesWaitMs = 20;
  // The segment size (rounded down to whole packets, at least one) and the bytes of a file's
  // tail read for its last time stamp.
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
  // Trick play steps over segments at this many frames per second (0: one at a time).
  void setTrickPlayFrameRate(uint32_t rate) { trickFrameRate_ = rate; }
  bool inIFrameMode() const { return iframeMode_; }
  // The bitrate the master declares for the variant the video segments come from (0 for a
  // lone media playlist).
  uint64_t mainBitrate() const { return mainBitrate_; }

 private:
  struct Track;
  Track* trackOfStream(int32_t streamId);
  void requestPlaylist(Track& track);
  // The tail of the transport-stream file is in: its playlist is made and loaded.
  void fileTailLoaded(Track& track, const std::vector<uint8_t>& body);
  // A ranged file's video fetch waits while the stream holds its bound of segment bytes.
  bool waitForHeldBytes(const Track& track);
  // The playlist's transfer, at once or after `delayMs` on the track's timer.
  void startPlaylistTransfer(Track& track, bool immediate, int32_t delayMs);
  void playlistLoaded(Track& track, const std::vector<uint8_t>& body);
  void playlistFailed(Track& track, int32_t result, int32_t status, bool unreadable = false);
  void fetchNext(Track& track, int32_t delayMs = 0);
  // A live track past its window's end: its playlist again at the reload time.
  void scheduleReload(Track& track);
  // Tells the consumer the video playlist's kind and length when they changed.
  void tellPresentation(Track& track);
  // The position on the stream's own timeline of a live playlist's first segment after a
  // reload whose window starts at `first` (the timeline runs on across the window's slides).
  int64_t movedWindowStart(const Track& track, uint32_t first) const;
  // The end (ms) of the last segment of the track's playlist, counted from its first.
  int32_t windowLengthMs(const Track& track) const;
  // Where the element reads, on the stream's timeline (see queryPosition).
  int64_t playPositionMs() const;
  // After a live video playlist's load: its edge to the consumer, and the near-live report.
  void reportLiveEdge(Track& video);
  // The video playlist's window on the stream's timeline against the position bounds (23
  // before it, 24 past it).
  void checkWindowBounds(const Track& video);
  // A delivery mode takes effect: the held-delivery latch and the near-live report start over.
  void applyDeliveryMode(int32_t mode);
  // At a video fetch in held delivery: `number` at or past the live-edge latch tells the
  // consumer 0 and applies the mode again.
  void checkLiveEdgeLatch(const Track& video, int64_t number);
  // A video segment entered a group: its end is handed on once the group is flushed.
  void segmentDone(Track& track);
  // The continuity check of the segment just received (`continuityReaim`): a segment whose
  // media lies behind where the one before it ended re-aims the walk by sequence number.
  void checkContinuity(Track& track);
  // A variant's initialisation section is in: which of its tracks the video reads, and
  // whether the audio it carries itself follows the video (the element's choice).
  void noteVariantTracks(const std::vector<uint8_t>& init);
  // The audio track that the video's segments carry, or null.
  Track* carriedAudio();
  // The track's walk is over (a video's carries its audio's with it).
  void markEnded(Track& track);
  // The carried audio of a video segment's bytes: its own fragment, read as the audio track.
  void addCarriedAudio(Track& video, const std::shared_ptr<std::vector<uint8_t>>& bytes);
  void segmentFailed(Track& track, int32_t result, int32_t status);
  // The format the track's segment in flight is read in: by its name (`segmentFormatFor`),
  // or fragmented MP4 for a video or audio segment under an initialisation section that is
  // no transport stream, whatever its name.
  int32_t formatOf(const Track& track) const;
  // In a transport-stream session: whether the track's segment in flight (with `init`, its
  // initialisation section once it is in) is fragmented MP4.
  bool fragmentedMp4InTsSession(const Track& track, const std::vector<uint8_t>* init) const;
  // Such a kind is refused: 5 to the status sink; an answer of 1 ends the kind, any other
  // stops the stream.
  void refuseFragmentedMp4(Track& track, const std::string& uri);
  Track* trackOfKind(int32_t kind);
  // Groups the finished segments and flushes every complete group to the delivery sink; then
  // the kinds held back for waiting segments go on.
  void formGroups();
  void groupReadySegments();
  // The first group after a position: the kinds' first segments aligned by their times.
  bool openFirstGroup();
  void fillGroup();
  void endIfDone();
  void dropGroups();
  // The first variant of the manifest's current mode (normal or I-frame; in normal play the
  // first the rendition listener allows) as the main URL.
  bool chooseMainVariant();
  void trickEndIfDone();
  // The video variants the choice may fall on: those with a resolution when any has one (an
  // audio-only variant is never taken for video) that the rendition listener allows now (all
  // of them when it allows none), in the master's order, one per bitrate path.
  // `count` takes the number of video variants before the thresholds.
  std::vector<BitrateOption> videoVariants(size_t* count = nullptr) const;
  BitrateLogic& bitrateLogic();
  // The bitrate logic's choice among the video variants allowed now (a choice outside them
  // becomes the highest allowed below it, else the lowest); empty with fewer than two.
  std::string chooseVariant(bool tuned);
  // The main variant becomes `key` (at the tune).
  void takeChoice(const std::string& key);
  // The audio and subtitle choice follows the main variant's groups (`followVariantGroups`);
  // the change bits.
  int32_t followGroups();
  // After a switch of the main variant: the kinds whose rendition belongs to another group
  // than the new variant's take its equivalent at their next fetch.
  void followGroupChange();
  // The track's next fetch comes from the variant `key` (its playlist first).
  void switchVariant(Track& track, const std::string& key);
  // A video transfer the bitrate logic stopped to switch: the same segment from its choice,
  // at once; false for any other failure.
  bool retryAbandoned(Track& track, int32_t result, int32_t status);
  // One more segment of the track passed over in normal play (`PassOverRun`): at the end of
  // the budget bad media goes to the consumer and the status sink, and an answer other than
  // 1 stops the stream. False when the stream stopped.
  bool countPassedOver(Track& track);
  // A byte range no resource can hold (its end wraps past the largest offset): bad media, and
  // the kind ends on an answer of 1, else the stream stops.
  void refuseUnreadableRange(Track& track);
  // `code` to the status sink for a kind that cannot go on: an answer of 1 ends the kind,
  // any other stops the stream (`stopStreaming`: every timer of it cancelled).
  void endKindOnStatus(Track& track, int32_t code);
  void stopStreaming();
  // After a finished video segment: its throughput to the bitrate logic; a different choice
  // is taken at the track's next fetch.
  void considerSwitch(Track& track);
  // Whether the rendition listener lets the video come from the variant.
  bool variantAllowed(const VariantRecord& variant) const;

  SessionEventQueue* services_;
  std::vector<uint8_t> body_;
  HlsSegmentConsumer* consumer_;
  RenditionListener* renditionListener_;
  std::unique_ptr<HlsManifest> master_;
  std::string mainUrl_;
  TrackSelection selection_;
  // The master's renditions and their enable flags as the element left them last.
  std::vector<Rendition> renditions_;
  std::vector<bool> renditionEnabled_;
  std::vector<std::unique_ptr<Track>> tracks_;
  // Tracks replaced while streaming, kept while their transfers may still report.
  std::vector<std::unique_ptr<Track>> retired_;
  bool positioned_ = false;
  // Where positioning starts, in ms of the presentation (the seek's offset).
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
  // Fragmented-MP4 audio keeps timelines of its own, apart from the video's.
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
  struct Frame;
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
  int32_t deliveryMode_ = 0;
  // Held delivery (mode 3): a playlist received since the mode applied sets `nearLiveLatched`;
  // the first group handed on records its video segment number (the base's live-edge latch,
  // -1 unset); a video fetch on a live playlist that reaches it tells the consumer 0 and
  // applies the mode again.
  bool nearLiveLatched_ = false;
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
  void setBitrateLogic(BitrateLogic* logic) { logic_ = logic; }
  void setSegmentByteLimit(size_t bytes) { segmentByteLimit_ = bytes; }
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
  static bool mediaFileRequest(const MediaStreamRequest& request, std::vector<uint8_t>& playlist,
                               MediaStreamRequest& made);

 private:
  HlsSegmentConsumer* consumer_;
  RenditionListener* renditions_;
  DeliverySink* delivery_;
  BufferLevelSource* levels_ = nullptr;
  BitrateLogic* logic_ = nullptr;
  size_t segmentByteLimit_ = HlsStream::kDefaultSegmentByteLimit;
  bool transportStreamSession_ = false;
  uint64_t fileSegmentBytes_ = HlsStream::kDefaultFileSegmentBytes;
  uint64_t fileProbeBytes_ = kMediaFileProbeBytes;
  std::shared_ptr<SegmentBytesAccount> held_ = std::make_shared<SegmentBytesAccount>();
};

}  // namespace orbel::abr
