#pragma once
// The DASH media stream: a presentation opened from its MPD, its video representation with the
// first selected audio and subtitle tracks, each kind walked by segment number through the
// segment index, the initialisation segment and the media segments (whole, or as byte ranges)
// fetched through the session, each segment handed to the delivery sink as one media
// operation (the initialisation segment first, whenever it changes). A dynamic MPD is reloaded
// on its minimumUpdatePeriod and the walk goes on over what each reload lists; a static MPD is
// never reloaded. The video follows a bitrate logic's choice among the representations the
// thresholds of the moment allow: after each finished video segment a changed choice moves
// the video to the new representation from the next segment on (its index and initialisation
// segment first when they are not in yet); audio and subtitles stay. Trick play fetches video
// segments piece by piece (head, then the ranges of the segment's own index) and dispatches
// single frames.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamBuffer.h"
#include "pipeline/dash/DashTrickPlay.h"
#include "pipeline/mp4/SampleProtection.h"
#include "pipeline/stream/BitrateLogic.h"
#include "pipeline/stream/BufferLevelSource.h"
#include "pipeline/stream/InitSegmentCache.h"
#include "pipeline/stream/MediaStream.h"
#include "pipeline/stream/PassOverBudget.h"
#include "pipeline/stream/PlayPosition.h"
#include "pipeline/stream/PresentationModel.h"
#include "pipeline/stream/QueueStreamCallbacks.h"
#include "pipeline/stream/SessionQueueCallbacks.h"
#include "pipeline/stream/StreamConfiguration.h"
#include "pipeline/stream/StreamEvents.h"
#include "pipeline/ts/TrackDescriptor.h"
#include "parsers/samples/SubsampleMap.h"
#include "session/BandwidthSelector.h"
#include "session/ProtocolSelector.h"
#include "session/VariantEntry.h"

namespace orbel::abr {

class DashManifest;
class DashPresentation;
class DeliverySink;
class IsoBmffDocument;
class SessionEventQueue;
class SessionTask;
class FrameAssembler;
class HandlerStreamContext;

// Index and initialisation bytes joined for one representation: beyond this the transfer
// fails (as a document beyond its limit does).
constexpr uint64_t kDashJoinedHeaderLimit = uint64_t{64} << 20;
// A media segment held beyond this fails the same way (memory follows the origin otherwise).
constexpr uint64_t kDashMediaSegmentLimit = uint64_t{256} << 20;
// A kind whose segments fall short of their video segment by at most this much (durations in
// whole milliseconds; below one AAC frame of 21.3 ms) is taken as covering it.
constexpr int32_t kDashRoundingToleranceMs = 20;
// The value a trick-play frame's operation carries.
constexpr int32_t kDashTrickFrameValue = 1000000;
// A failed transfer that is asked for again waits this long.
constexpr int32_t kDashRetryDelayMs = 1000;
// The budget of media segments passed over in a row (`pipeline/stream/PassOverBudget.h`, the
// rule the HLS stream follows too), under the names the DASH stream's callers know.
constexpr int32_t kDashPassOverBudget = kPassOverBudget;
constexpr int32_t kDashBadMediaCode = kBadMediaCode;
inline int32_t dashPassOverDelayMs(int32_t inARow) { return passOverDelayMs(inARow); }

// One single trick-play frame (kind 14) on its way to the delivery side; its downloaded
// fragment's piece reader lies over the frame's bytes, which the operation owns.
class DashMediaOperation : public SegmentMediaOperation {
 public:
  DashMediaOperation(StreamOperationKind kind, int32_t trackKind, int64_t number, std::string url,
                     std::shared_ptr<std::vector<uint8_t>> bytes,
                     std::shared_ptr<DownloadedFragment> fragment = nullptr,
                     std::shared_ptr<const std::vector<uint8_t>> initialisation = nullptr);

  int32_t trackKind() const { return trackKind_; }
  int64_t segmentNumber() const { return number_; }
  const std::string& url() const { return url_; }
  const std::vector<uint8_t>& data() const { return *bytes_; }
  // The representation's initialisation segment the frame's segment was parsed with (the
  // cache's entry); null without one.
  const std::shared_ptr<const std::vector<uint8_t>>& initialisation() const {
    return initialisation_;
  }
  // Trick-play frames: the frame's index in its segment, and whether it is the first one
  // since positioning.
  int32_t frameIndex() const { return frameIndex_; }
  void setFrameIndex(int32_t index) { frameIndex_ = index; }
  bool isFirstFrame() const { return firstFrame_; }
  void setFirstFrame(bool value) { firstFrame_ = value; }

 private:
  int32_t trackKind_;
  int64_t number_;
  std::string url_;
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  std::shared_ptr<const std::vector<uint8_t>> initialisation_;
  int32_t frameIndex_ = -1;
  bool firstFrame_ = false;
};

// Every segment a DASH stream hands on is one of these: the downloaded fragment (made as the
// HLS stream makes its own) with the bytes it lies over, the representation's initialisation
// segment it was parsed with, and one protection map per sample of a protected fragment.
// `of` reads it back from an operation of a DASH stream's delivery (and only from those).
class DashFragment : public DownloadedFragment {
 public:
  DashFragment(const FragmentRequest& request, int32_t trackKind,
               std::shared_ptr<std::vector<uint8_t>> bytes,
               std::shared_ptr<const std::vector<uint8_t>> initialisation)
      : DownloadedFragment(request),
        trackKind_(trackKind),
        bytes_(std::move(bytes)),
        initialisation_(std::move(initialisation)) {}
  static const DashFragment* of(const SegmentMediaOperation& operation) {
    return static_cast<const DashFragment*>(operation.fragment().get());
  }

  int32_t trackKind() const { return trackKind_; }
  const std::vector<uint8_t>& data() const { return *bytes_; }
  const std::shared_ptr<std::vector<uint8_t>>& bytes() const { return bytes_; }
  const std::shared_ptr<const std::vector<uint8_t>>& initialisation() const {
    return initialisation_;
  }
  // One map per sample of a protected fragmented-MP4 segment, in sample order (null for a
  // clear sample): the common-encryption signalling the decoder side gets with each sample.
  const std::vector<std::shared_ptr<SubsampleMap>>& sampleMaps() const { return sampleMaps_; }
  void setSampleMaps(std::vector<std::shared_ptr<SubsampleMap>> maps) {
    sampleMaps_ = std::move(maps);
  }

 private:
  int32_t trackKind_;
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  std::shared_ptr<const std::vector<uint8_t>> initialisation_;
  std::vector<std::shared_ptr<SubsampleMap>> sampleMaps_;
};

// Hands every sample of the document to `assembler` with its map (or none).
void addDashSamples(IsoBmffDocument& document, FrameAssembler& assembler);

// The ranges a segment's own index (its first top-level sidx) lists, from the segment's
// first bytes, in segment offsets; `moofOffset` the first moof's offset (0 without one).
std::vector<SubSegmentRange> readSubSegmentTable(const uint8_t* data, size_t size,
                                                 uint64_t& moofOffset);

// A video representation as the element sees it: state 1 usable, 2 the one playing now. Its
// key is the one the stream addresses the representation by (its track path): a bitrate
// choice's key names one of these.
struct DashRepresentationEntry : BitrateOption {
  uint32_t state = 1;
  std::string id;
};

// The element's side of the stream's lists and reports, and the stream's events
// (`StreamEventSink`): a failed transfer's status and whether the stream
// raised it to the status sink; a dynamic presentation's edge after each MPD that parsed (the
// end, ms on the MPD's timeline, of its newest video segment); the
// near-live report (once per approach, and 0 once when the video walk reached the newest
// segment listed).
class DashStreamListener : public StreamEventSink {
 public:
  virtual ~DashStreamListener() = default;
  // One state per entry comes back; an entry with bit 0 or 1 set is usable. All usable when
  // the answer is shorter than the list.
  virtual std::vector<uint32_t> representations(const std::vector<DashRepresentationEntry>& list,
                                                uint64_t maxBitrate) {
    (void)maxBitrate;
    return std::vector<uint32_t>(list.size(), 1);
  }
  // The audio and subtitle tracks; the element may change which are selected.
  virtual void tracks(std::vector<TrackDescriptor>& list) { (void)list; }
  // Live catch-up reached the newest segment of a reloaded MPD.
  virtual void liveEdgeReached(int64_t number) { (void)number; }
  virtual bool trickPlayEnabled() { return true; }
  // Whether the element's thresholds let the video come from the representation now: asked
  // at every bitrate choice, so a change of the thresholds during play bounds the choice from
  // the next video segment on.
  virtual bool representationAllowed(const DashRepresentationEntry& entry) {
    (void)entry;
    return true;
  }
};

// The DASH tracks to an element side that takes rendition lists (as the HLS stream's): the
// descriptors go out as renditions, and their enable flags come back as the selection.
class DashRenditionBridge : public DashStreamListener {
 public:
  explicit DashRenditionBridge(RenditionListener* to) : to_(to) {}
  void tracks(std::vector<TrackDescriptor>& list) override;
  // The rendition listener's answer for the representation as a variant.
  bool representationAllowed(const DashRepresentationEntry& entry) override;

 private:
  RenditionListener* to_;
};

// The segments a session's deliverer reads: transport-stream packets only (the engine's
// transport-stream table), samples of fragmented MP4 only (its fragmented-MP4 table), or both.
enum class DashSessionReads { kAny, kTransportStream, kFragmentedMp4 };

struct DashStreamSettings {
  // The maximum buffer of the base's configuration; the download pacing reads the one of the
  // stream's `BufferLevelSource` (the core's makers give both the core's maximum).
  int32_t maxBufferMs = 30000;
  // How close to a dynamic presentation's edge playback counts as near live (0: three segment
  // durations).
  int32_t nearLiveThresholdMs = 0;
  // Frames per second of trick play (0: no skipping over segments).
  int32_t trickFrameRate = 0;
  int32_t minimumFrameIntervalMs = 40;
  // Used when the listener gives no maximum.
  uint64_t defaultMaxBitrate = 0;
  // What the session reads: a presentation whose video segments it cannot read gets no stream
  // (`DashStreamFactory`), so the tune fails with 5 (unsupported media) before any segment.
  DashSessionReads sessionReads = DashSessionReads::kAny;
};

// What a failed transfer leads to.
enum class DashFailureAction {
  kSkip,             // the segment is passed over (a duration-only entry takes its place)
  kRetry,            // the same number again after 1000 ms
  kRefreshAndRetry,  // the MPD at once, the same number again after 1000 ms
  kEndOfStream,      // the stream ends here
  kEndPending,       // the end comes once the trick-play frames are out
};
struct DashFailureInput {
  bool media = true;  // a media segment (not an index or initialisation segment)
  bool dynamic = false;
  bool trickPlay = false;
  bool trickPlayEnabled = true;
  int32_t status = 0;
  bool listsNumber = false;  // the manifest has a start time for n
  bool listsNext = false;    // ... for n + 1
  int32_t deliveryMode = 0;
};
DashFailureAction dashFailureAction(const DashFailureInput& in);
// Whether a failed transfer's status goes to the status sink.
bool dashReportsFailure(int32_t code, bool media, bool dynamic, int32_t result, int32_t status);

// What the shared base is built with, held ahead of it (the base uses both to its end): the
// session's side through its event queue, and the configuration made from the settings.
struct DashStreamFoundation {
  DashStreamFoundation(SessionEventQueue* services, const DashStreamSettings& settings);
  QueueStreamCallbacks sessionSide;
  StreamConfiguration configuration;
  // Takes what a stream made without a delivery sink hands on, and what the base would tell
  // the delivery side at the stream's end (the DASH stream ends quietly).
  DroppingDeliverySink dropping;
};

// The session's media stream answers "dynamic" and "static" as the MPD does. On the shared
// base: its per-kind listeners, stream buffer and position-bound check.
class DashStream : private DashStreamFoundation, public MediaStream {
 public:
  static constexpr int32_t kVideo = 1;
  static constexpr int32_t kAudio = 0;
  static constexpr int32_t kSubtitles = 2;

  DashStream(const MediaStreamRequest& request, DeliverySink* sink,
             DashStreamListener* listener = nullptr, DashStreamSettings settings = {});
  ~DashStream() override;

  int32_t open(uint32_t timeMs) override;
  int32_t reload(uint32_t timeMs) override;
  // Whether a session that reads `reads` reads the video segments of the MPD the stream was
  // made with, which this loads for `open`; true when the MPD does not load (`open` fails it).
  bool readableBy(DashSessionReads reads);
  void startPositioning(const PositionRequest& request) override;
  void startStreaming(uint32_t timeMs) override;
  void stop() override;
  // The play position (ms on the MPD's timeline, the base's resolver answers the query types
  // from it in the video's window): the end of the newest video segment handed on less what
  // the buffer level says is ahead of the element's reading (before any, the start of the
  // segment positioning began at).
  bool readingMs(int64_t& ms) override;
  bool refreshRepresentations() override;
  int32_t refreshTracks() override;
  void onNetworkOffPeriodEnd(uint32_t timeMs) override;
  void setDeliveryMode(uint32_t timeMs, int32_t mode) override;
  // The subtitle choice changed while streaming: the old subtitle walk is retired and a
  // selected track followed from the video's current segment on (false: its segments come).
  // With none, the groups expect no more subtitles: true when the group being formed was
  // complete but for them and went out (the session then lets the downloads go on), else false.
  bool checkSubtitles(uint32_t timeMs) override;
  // The segments waiting for their groups are grouped and complete groups handed on.
  void tick() override;
  void splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& piece) override;
  void onFragmentParsed(StreamRecord&, int32_t, int32_t) override {}
  int32_t segmentStartTime(int32_t streamId) override;
  void dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) override;
  int32_t minimumFrameInterval() const override { return settings_.minimumFrameIntervalMs; }
  DocumentRequester* reloadRequester() override;

  // The shared base's entries. The segments and the MPD report through the base's listeners
  // of their kind (the session's requesters of the walks' transfers and of the reloads, the
  // session's own reload too); the bytes come with the reports.
  void restartDownloads(uint32_t timeMs) override;
  // Every walk has ended on a static presentation.
  bool isAtEnd() override;
  void signalEndOfStream() override;
  void reportLiveEdge(const std::string& key, int32_t kind, int64_t number,
                      bool beforeFirst) override;
  bool isVideoMedia(int32_t kind) override;
  // The current walk's limit for its request (media segment, or index and initialisation
  // joined); 0 for a kind it does not walk.
  uint64_t transferByteLimit(int32_t kind) override;
  uint32_t clockMs() override;
  bool onTransferHeaders(const TransferReport* report, int32_t status, int64_t contentLength,
                         uint32_t timeMs, int32_t kind, int32_t bitrate) override;
  void onTransferComplete(const TransferReport* report, int32_t code, int32_t kind,
                          uint32_t timeMs) override;
  void onTransferFailed(const TransferReport* report, int32_t code, uint32_t timeMs, int32_t status,
                        int32_t kind) override;
  void setTrackDescriptors(std::vector<TrackDescriptor>& list) override;
  void setReloadOrigin(uint32_t timeMs, int32_t kind) override;
  void onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                          uint32_t timeMs) override;
  void onManifestReloadFailed(const TransferReport* report, int32_t status, uint32_t timeMs,
                              int32_t kind) override;

  void setBufferLevel(BufferLevelSource* level) { level_ = level; }
  BufferLevelSource* bufferLevelSource() override { return level_; }
  // The bitrate logic whose choice the video follows (none: the stream's own selector).
  void setBitrateLogic(BitrateLogic* logic);
  bool isDynamic() const;
  // The selected representations' track paths by kind (empty: none).
  const std::string& pathOf(int32_t kind) const;
  const std::vector<ManifestTrackRecord>& trackRecords() const { return trackRecords_; }
  const std::vector<DashRepresentationEntry>& representationList() const {
    return representations_;
  }
  size_t initialisationsCached() const { return initCache_.size(); }

 private:
  struct Kind;
  struct TrickSegment;
  // The walk a transfer's report of `kind` ends (its request no longer busy); null when there
  // is none or the report was a replaced walk's.
  Kind* reportedKind(int32_t kind);
  // The stream's jobs (src/DashStreamJobs.h); the state below is what they share.
  class SegmentWalk;
  class Grouping;
  class FailureRules;
  class ReloadPolicy;
  class TrickPlayer;
  class VideoChoice;
  class PositionReports;
  std::unique_ptr<SegmentWalk> walk_;
  std::unique_ptr<Grouping> grouping_;
  std::unique_ptr<FailureRules> failures_;
  std::unique_ptr<ReloadPolicy> reloadPolicy_;
  std::unique_ptr<TrickPlayer> trick_;
  std::unique_ptr<VideoChoice> videoChoice_;
  std::unique_ptr<PositionReports> positions_;

  SessionEventQueue* services_;
  std::vector<uint8_t> body_;
  std::string dateText_;
  DashStreamListener* listener_;
  DashStreamSettings settings_;
  BufferLevelSource* level_ = nullptr;
  BitrateChoice bitrateChoice_;
  std::unique_ptr<DashPresentation> manifest_;
  // The MPD is loaded (by `readableBy`) and `open` takes it as it is.
  bool loadedAhead_ = false;
  std::vector<std::unique_ptr<Kind>> kinds_;
  std::vector<std::unique_ptr<Kind>> retiredKinds_;
  InitSegmentCache initCache_;
  bool groupOpen_ = false;
  std::shared_ptr<HandlerStreamContext> handlerContext_;
  std::vector<DashRepresentationEntry> representations_;
  std::vector<ManifestTrackRecord> trackRecords_;
  std::vector<TrackDescriptor> descriptors_;
  std::string videoPath_;
  std::string audioPath_;
  std::string subtitlePath_;
  std::string audioLanguage_;
  std::string subtitleLanguage_;
  uint64_t currentVideoBitrate_ = 0;
  int32_t speed_ = 1000;
  int32_t playMode_ = 0;
  int32_t deliveryMode_ = 0;
  int32_t seekOffsetMs_ = 0;
  bool positioned_ = false;
  bool ended_ = false;
  bool paused_ = false;
  // Audio and subtitle segments that start before this time (ms) may be asked for: the end of
  // the newest video segment asked for plus its duration; -1 when not known (no bound).
  int64_t videoReachMs_ = -1;
  bool liveCatchUpArmed_ = false;
  int32_t reloadOrigin_ = 0;
  int32_t lastReload_ = 0;
  std::shared_ptr<SessionTask> offPeriodTimer_;
  // The play position's account on the MPD's timeline since the position (the groups handed
  // on).
  PlayPositionAccount handedOn_;
};

// The protocol selection's maker of DASH streams (HLS is not made here). It makes none for a
// presentation whose video segments the session does not read (`DashStreamSettings::sessionReads`).
class DashStreamFactory : public MediaStreamFactory {
 public:
  explicit DashStreamFactory(DeliverySink* sink, DashStreamListener* listener = nullptr,
                             DashStreamSettings settings = {})
      : sink_(sink), listener_(listener), settings_(settings) {}
  // The tracks go to `renditions` as rendition lists (the factory keeps the bridge).
  DashStreamFactory(DeliverySink* sink, RenditionListener* renditions,
                    DashStreamSettings settings = {})
      : sink_(sink),
        bridge_(std::make_unique<DashRenditionBridge>(renditions)),
        listener_(bridge_.get()),
        settings_(settings) {}
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest&) override {
    return nullptr;
  }
  std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest& request) override;
  void setBufferLevel(BufferLevelSource* level) { level_ = level; }
  void setBitrateLogic(BitrateLogic* logic) { logic_ = logic; }
  // The last stream made (for the owner's inspection; null once it is gone).
  std::shared_ptr<DashStream> lastStream() const { return last_.lock(); }

 private:
  DeliverySink* sink_;
  std::unique_ptr<DashRenditionBridge> bridge_;
  DashStreamListener* listener_;
  DashStreamSettings settings_;
  BufferLevelSource* level_ = nullptr;
  BitrateLogic* logic_ = nullptr;
  std::weak_ptr<DashStream> last_;
};

// The same maker as a function, for a factory that holds several protocols' makers.
std::shared_ptr<MediaStreamBase> makeDashStream(const MediaStreamRequest& request,
                                                DeliverySink* sink,
                                                DashStreamListener* listener = nullptr,
                                                DashStreamSettings settings = {});

}  // namespace orbel::abr
