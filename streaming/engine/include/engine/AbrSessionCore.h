#pragma once
// The production session behind `SessionCore`: one adaptive-streaming session assembled from
// the event-driven `AbrSession`, its transfers over the message client, the rate controller,
// the stream clock, the delivery statistics, the item queue, the delivery-mode registry and
// the deliverer that the delivery rule picks from the engine's callback table. The media
// streams come from `SessionMediaStreams`, which holds the HLS and DASH makers registered for
// the sessions (the bridge's, `installSelectingAbrEngine`). What the deliverer hands on reaches the engine through its callback table (the lanes
// of the media buffer queues), and so do the session's status codes and its end.
//
// `installSessionCore` makes this class the session factory's creator.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delivery/DeliveryServices.h"
#include "delivery/SessionCallbacks.h"
#include "engine/SessionApi.h"
#include "engine/RateControllerLogic.h"
#include "engine/SessionCallbackTable.h"
#include "parsers/MillisecondClock.h"
#include "parsers/TicketSequencer.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/stream/BitrateLogic.h"
#include "pipeline/stream/BufferLevelSource.h"
#include "pipeline/stream/PresentationModel.h"
#include "pipeline/stream/StreamEvents.h"
#include "pipeline/ts/TrackDescriptor.h"
#include "session/DeliveryModeRegistry.h"
#include "session/DeliveryStatistics.h"
#include "session/ItemQueue.h"
#include "session/MessageClientTransport.h"
#include "session/PcrClock.h"
#include "session/ProtocolSelector.h"
#include "session/RateController.h"
#include "session/SessionContext.h"
#include "session/SessionInterfaces.h"
#include "session/TransferMonitor.h"
#include "session/TransferSlots.h"

namespace orbel::abr {

class AbrSession;
class DeliveryThread;

// The production maker of media streams: HLS and DASH when their makers are given.
class SessionMediaStreams : public MediaStreamFactory {
 public:
  SessionMediaStreams(std::unique_ptr<MediaStreamFactory> hls,
                      std::unique_ptr<MediaStreamFactory> dash = nullptr)
      : hls_(std::move(hls)), dash_(std::move(dash)) {}

  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest& request) override {
    return hls_ ? hls_->createHlsStream(request) : nullptr;
  }
  // The DASH maker's stream; none for segments the session does not read (fragmented MP4 in
  // a transport-stream session, whose deliverer reads packets only, or transport streams in a
  // fragmented-MP4 one), so the tune fails with 5 (unsupported media), logged with the address
  // kind the presentation needs.
  std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest& request) override;
  bool acceptsDash() override { return dash_ != nullptr && dash_->acceptsDash(); }
  // A transport-stream file plays as the one segment of a playlist the HLS maker makes for
  // it, whose variant the maker tells as of any HLS playlist.
  std::shared_ptr<MediaStreamBase> createMediaFileStream(const MediaStreamRequest& request) override {
    std::vector<uint8_t> playlist;
    MediaStreamRequest made;
    if (!hls_ || !hls_->mediaFileRequest(request, playlist, made)) return nullptr;
    return createHlsStream(made);
  }
  void setDashMaker(std::unique_ptr<MediaStreamFactory> dash) { dash_ = std::move(dash); }
  // The session reads transport streams only (the engine's transport-stream table).
  void setTransportStreamSession(bool on) { transportStreamSession_ = on; }
  MediaStreamFactory* hlsMaker() const { return hls_.get(); }

 private:
  std::unique_ptr<MediaStreamFactory> hls_;
  std::unique_ptr<MediaStreamFactory> dash_;
  bool transportStreamSession_ = false;
};

// Which entries of the engine's table the deliverers look at: slot 11 (position query),
// slot 22 (samples), slot 25 (sample mode) and slot 35 (the PID filter).
HostCallbackTable hostTableOf(const SessionCallbackTable& table);

// Track identifiers the session reports in its track lists: the video track, and renditions
// from the separate-delivery range up (an audio rendition arrives on its own lane).
inline constexpr uint16_t kVideoTrackIdentifier = 1;
inline constexpr uint16_t kFirstRenditionIdentifier = 8192;

class AbrSessionCore;

// Makes a session's stream maker of one protocol.
using DashMakerFactory = std::function<std::unique_ptr<MediaStreamFactory>(AbrSessionCore&)>;
using HlsMakerFactory = DashMakerFactory;
// The DASH maker every session gets unless its options name one (none: DASH manifests are
// refused). The DASH stream installs itself here.
void setDefaultDashMaker(DashMakerFactory maker);
// The HLS maker every session gets unless its options name one (none: HLS manifests and
// transport-stream files are refused). The HLS stream installs itself here.
void setDefaultHlsMaker(HlsMakerFactory maker);

// How a session is built besides its records; tests replace the clock.
struct SessionCoreOptions {
  MillisecondClock* clock = nullptr;  // the system's when null
  // The clock of the session worker's timed waits (the system's when null): a test that moves
  // `clock` by hand gives the manual clock's monotonic side, so the waits end as it moves.
  sentrava::platform::MonotonicClock* waits = nullptr;
  // A DASH and an HLS maker for this session (none: the default ones).
  DashMakerFactory dashMaker;
  HlsMakerFactory hlsMaker;
  // How long a synchronous idle stop waits for its ticket.
  std::chrono::milliseconds stopWait{30000};
  // The session's own waits for its worker's answers (60 s queries, 30 s stop and shutdown).
  std::chrono::milliseconds queryWait{60000}, sessionStopWait{30000};
  // The largest document body the session takes (a larger one fails its transfer; a
  // transport-stream file's head and tail are at most this long too), and the byte-range
  // segments a transport-stream file is read in.
  uint64_t documentBodyLimit = kDocumentBodyLimit;
  uint64_t mediaFileSegmentBytes = kDefaultMediaFileSegmentBytes;
  // The most media (ms) the HLS streams fetch ahead of the element's reading: past it, their
  // video downloads pause until the element has taken enough (see `bufferLevelMs`).
  int32_t maxBufferMs = kDefaultMaxBufferMs;
  static constexpr int32_t kDefaultMaxBufferMs = 30000;
};

class AbrSessionCore final : public SessionCore,
                             public SessionListenerSource,
                             public SessionHost,
                             public StatusSink,
                             public CoreServices,
                             public SessionListener,
                             public TicketTarget,
                             public DeliverySink,
                             public StreamEventSink,
                             public RenditionListener,
                             public SessionCallbacks,
                             public StatisticsObserver,
                             public BufferLevelSource {
 public:
  AbrSessionCore(const SessionCallbackTable& table, const SessionConfiguration& config,
                 SessionCoreOptions options = {});
  ~AbrSessionCore() override;

  // SessionCore.
  void setListener(AbrConsumerImpl* listener) override;
  void requestModeTwo() override { changeMode(kDeliveryRunning); }
  void stop(uint32_t flags) override;
  void setModeOne() override;
  void setModeTwo() override { changeMode(kDeliveryRunning); }
  void setUrl(const std::string& url, int32_t startMs, int32_t mode) override;
  void seek(int32_t positionMs, int32_t mode) override;
  int32_t queryAttainedPosition(int32_t& value) override;
  int32_t queryCurrentPosition(int32_t kind) override;
  void refreshSubchannels() override;
  void refreshStreams() override;
  void setMaxTuningTime(int32_t ms) override;
  int32_t queryRateInfo(uint8_t* buffer, int32_t& length) override;
  int32_t setInitialThroughput(const uint8_t* bytes, int32_t& length) override;
  void outputEmpty() override;
  void reportItems(SessionItemState* items, int32_t count) override;
  void setUrlOnly(const std::string& url, int32_t startMs, int32_t mode) override {
    setUrl(url, startMs, mode);
  }
  bool queryUrl(const std::string& url) override;
  void preprocessComplete(int32_t value, const SessionPreprocessed& fragment,
                          int32_t size) override;
  void setSeekBounds(const char* lower, size_t lowerLength, const char* upper,
                     size_t upperLength) override;
  void seekToTime(uint64_t targetTime) override;
  void controllerHook() override;

  // (kind, value): kind 2 only; 0 when taken, 1 otherwise.
  int32_t seekWithReference(int32_t kind, int32_t value);
  // The delivery-mode change: 1 changed, the base's answer when already current, -2 refused.
  int32_t changeMode(int32_t mode);

  // SessionListenerSource.
  AbrConsumerImpl* listener() override;

  // SessionHost.
  const void* identity() override { return this; }
  int32_t strategyKind() override { return 0; }
  uint32_t maxRedirects() override { return 5; }
  void* tuneMember() override { return &tuneMember_; }

  // StatusSink: codes to slot 6, the retry question to slots 16/17, the end to slot 1 once
  // the deliverer has handed on what it holds.
  int32_t reportStatus(int32_t code) override;
  void endOfStream() override;

  // TicketTarget.
  void ticketCompleted() override {}

  // DeliverySink: a media stream's operations go to the deliverer through the item queue, its
  // statistics updates too (the delivery thread applies them to the delivery statistics, which
  // reach the engine as the status record); a stream reset first drops what the old position
  // left undelivered.
  void deliver(std::shared_ptr<StreamOperation> operation) override;

  // The stream filter, which every track list of the streams passes on its way to the
  // engine's track choice (slot 20): audio entries (kind 0) while `filterKind0` is on and
  // subtitle entries (kind 2) while `filterKind2` is on are deselected and left out; the rest
  // go to the engine in order and take its selection back. With both switches off (the
  // engine's record) the list goes whole.
  void filterStreams(std::vector<TrackDescriptor>& streams);
  // How full the media buffer is: the bytes both lanes hold as a percentage of the first
  // capacity (unsigned 32-bit arithmetic), taken at each statistics publication; 0 for a
  // capacity of 0.
  uint32_t fillLevelPercent() const { return fillLevel_.load(); }

  // StreamEventSink (the media itself travels as stream operations).
  // The variants of a manifest (an HLS maker's playlist, a DASH stream's representations) are
  // the session's variant list (slot 10), with the engine's allowed flags kept for
  // `variantAllowed`; a list without a video variant is one variant of unknown bitrate. A lone
  // media playlist's target duration goes at once into the playlist record (slot 9).
  void variants(const OfferedVariants& offered) override;
  // A complete presentation's length goes to the engine as its duration (slot 26), which
  // makes the element seekable; a live one's is not told.
  void presentation(bool live, int32_t durationMs) override;
  // Fragmented MP4 in a transport-stream session: logged with the address kind it needs (the
  // stream reports the status).
  void fragmentedMp4Refused(int32_t kind, const std::string& uri) override;
  // The video playlist's target duration (behind a master too) goes into the playlist record
  // (slot 9) the next stream description sends, which the element's live seek clamp reads.
  void targetDuration(int32_t ms) override { targetDurationMs_ = ms; }
  // A live presentation's edge is the engine's duration (slot 31, kind 0: a live one), the
  // bound of its live seeks.
  void liveEdge(int32_t edgeMs) override;
  // The near-live report: kept (and logged) for the element's statistics.
  void nearLive(int32_t distanceMs) override;
  // A transport stream's program tracks pass the stream filter (`filterStreams`) while one of
  // its switches is on: the kind it filters, and the audio and subtitles the engine does not
  // choose, are left unselected (so not delivered); the video always plays, as for rendition
  // lists. With both switches off (the engine's record) every track stays selected and the
  // engine is not asked. A list the same as the last one takes the same choice again.
  void programTracks(std::vector<TrackDescriptor>& tracks) override;
  int32_t nearLiveDistance() const { return nearLiveDistance_.load(); }
  // A new position: the operations not yet delivered and the fragments under way are dropped
  // and the lanes emptied, so nothing of the old position follows the new one's start.
  void dropUndelivered();
  bool isStale(const DownloadedFragment* fragment);

  // RenditionListener: the renditions become the session's track list, which passes the
  // stream filter to the engine's choice (slot 20); that comes back as the enable flags.
  void renditionList(std::vector<RenditionDescription>& list) override;
  // Whether the engine's thresholds of the moment let the variant play; without a listening
  // engine, its answer when the master was reported (a variant it was not asked about is
  // allowed).
  bool variantAllowed(int64_t bandwidth, int32_t width, int32_t height) override;

  // SessionCallbacks: what the deliverer hands on, as the engine's slots.
  void startPoint(const DownloadedFragment* fragment) override;
  void rawData(const uint8_t* data, uint32_t length, uint32_t time) override;
  void sampleDelivery(const HostSampleRecord& record, uint32_t flags) override;
  void documentDelivery(const HostSampleRecord& record, uint32_t flags) override {
    sampleDelivery(record, flags);
  }
  void discontinuity(int32_t) override { discontinuityPending_ = true; }
  void endOfPiece() override;
  // The stream description is the playlist record (slot 9); the first one of a stream asks
  // for delivery mode 2, so the deliverer starts handing on what it holds.
  void streamDescription(const DownloadedFragment* fragment, bool first, bool) override;
  // The first codec configuration of a position (fragmented MP4) asks for delivery mode 2
  // through slot 21, as the first stream description does for transport streams.
  void codecConfiguration(const NalRef* nals, uint32_t count, const uint8_t (&aac)[2]) override;
  // The samples of a fragmented-MP4 fragment, one block each on the lane of the fragment's
  // track, as the element's decoders read raw elementary streams: an access unit in
  // start-code form, an audio frame as it comes (with its ADTS header), each with its time.
  void accessUnit(const HostAccessUnit& unit, uint32_t flags) override;
  void elementarySample(uint64_t time, const ByteSpan* spans, uint32_t count, uint16_t tag,
                        uint32_t flags) override;

  // StatisticsObserver: the delivery statistics go to the engine as the status record (slot 8).
  void onStatistics(const DeliveryStatisticsRecord& record) override;

  // BufferLevelSource, installed in every HLS stream the session makes: the video media (ms)
  // ahead of the element's reading. A video fragment handed to the deliverer counts whole
  // until the deliverer has handed all of it to lane 0; then by its share of the bytes lane 0
  // still holds (the element has not taken), lane 0 being the newest fragments' bytes in
  // order. A new position starts from nothing.
  int32_t bufferLevelMs() override;
  int32_t maxBufferMs() override { return maxBufferMs_; }
  // The consumer's horizon is the media it holds: an unchanged live playlist is reloaded
  // before that runs out (the reload rules keep at least 1000 ms).
  int32_t horizonMs() override { return bufferLevelMs(); }
  // The streams position again without a new tune, the output not kept: the rate controller's
  // levels of the old position (downloaded media, pipeline level) go at once, before the
  // stream's first choice for the new position reads them (the deliverer clears them as well,
  // but only once it takes the position's control).
  void resetForRepositioning() override { rate_.clearLevels(); }
  // Kept until the element next finds lane 0 empty (`outputEmpty`), which runs it at once.
  void endPauseWhenEmpty(const std::shared_ptr<SessionTask>& pauseEnd) override;

  // Read-backs.
  const SessionConfiguration& configuration() const { return config_; }
  uint32_t capacity(int which) const { return capacities_[which]; }
  int32_t pendingSeekValue() const { return pendingValue_; }
  int32_t pendingSeekKind() const { return pendingKind_; }
  int32_t maxTuningTime() const { return maxTuningTime_; }
  DeliveryModeRegistry& modes() { return modes_; }
  DeliveryThread* deliverer() const { return deliverer_.get(); }
  AbrSession& session() { return *session_; }
  RateController& rateController() { return rate_; }
  // The rate controller as the media streams' bitrate logic.
  BitrateLogic& bitrateLogic() { return rateLogic_; }
  // What the HLS maker gives its streams: the session reads transport streams only (the
  // engine's transport-stream table), the byte-range segments a transport-stream file is
  // read in and the tail read for its end.
  bool transportStreamSession() const { return transportStreamSession_; }
  uint64_t mediaFileSegmentBytes() const { return mediaFileSegmentBytes_; }
  uint64_t mediaFileProbeBytes() const { return mediaFileProbeBytes_; }
  SessionMediaStreams& mediaStreams() { return *streams_; }
  TicketSequencer& flushSequencer() { return flush_; }
  uint32_t stopTimeouts() const { return stopTimeouts_.load(); }

 private:
  // Whether the stream filter leaves a track type out.
  bool filtersOut(SessionTrackType type) const;
  // The last program tracks filtered and the choice made for them (`programTracks`).
  std::mutex programMutex_;
  std::vector<TrackDescriptor> programOffered_, programChosen_;
  // The stream filter on the session's track entries, then the engine's choice (slot 20).
  void chooseTracks(std::vector<SessionTrackEntry>& entries);
  // Video variants (bitrate, width, height) as the session's variant list (slot 10), which
  // publishes the tracks information once the track list has come too.
  void variantList(std::vector<SessionVariantEntry>& entries);
  // The variants of the last manifest reported, with the engine's allowed flags.
  std::mutex reportedMutex_;
  std::vector<SessionVariantEntry> reported_;
  // The track identifier of a track kind (0 audio, 1 video, 2 subtitles).
  uint16_t identifierOfKind(int32_t kind);
  // The kind of a fragment the streams delivered (video when unknown).
  int32_t kindOfFragment(const DownloadedFragment* fragment);
  // One sample of the current fragment to slot 25 (after the fragment's configuration, which
  // waits for its first sample to take that sample's time).
  void deliverSample(uint64_t time, const SessionPiece* pieces, uint32_t count);
  // The rate controller's throughput samples go to the delivery side as notifications.
  class ThroughputRelay;
  // The fill level, as an observer of the delivery statistics.
  class FillLevelObserver;
  std::atomic<uint32_t> fillLevel_{0};
  // Whether a fragment handed to the deliverer has neither reached its end nor gone.
  bool fragmentsPending();
  void finishWhenDelivered();

  const SessionCallbackTable table_;
  const SessionConfiguration config_;
  MillisecondClock* clock_;
  std::chrono::milliseconds stopWait_;
  std::mutex listenerMutex_;
  AbrConsumerImpl* listener_ = nullptr;

  DeliveryModeRegistry modes_{0};
  int32_t pendingValue_ = SeekReference::kNormalValue;
  int32_t pendingKind_ = SeekReference::kOrdinaryKind;
  TicketSequencer flush_{"FLUSH FACTORY"};
  PcrClock streamClock_;
  DeliveryStatistics statistics_;
  RateController rate_;
  RateControllerLogic rateLogic_{rate_};
  int32_t maxTuningTime_ = 0;
  std::atomic<int32_t> targetDurationMs_{0};  // of the last media playlist, 0 when unknown
  std::atomic<int32_t> nearLiveDistance_{-1};  // the last near-live report, -1 before any
  std::atomic<bool> configurationSeen_{false};  // since the last position
  ItemQueue items_;
  // The rate controller as the observer of the video transfers' throughput.
  TransferSlots throughputSlots_{0, 1, 0};
  FeedbackObserver throughput_{rate_, throughputSlots_};
  uint32_t capacities_[3] = {0, 0, 0};
  int tuneMember_ = 0;

  MessageClientContext channel_;
  bool hasChannel_ = false;
  std::unique_ptr<MessageClientTransport> transport_;
  std::unique_ptr<SessionMediaStreams> streams_;
  std::unique_ptr<AbrSession> session_;
  std::unique_ptr<DeliveryThread> deliverer_;

  // What the delivery side keeps between calls (the deliverer's thread only).
  struct TrackChoice {
    uint16_t identifier = 0;
    int32_t type = 0;  // 0 audio, 1 video, 2 subtitles
    bool selected = false;
  };
  std::mutex tracksMutex_;
  std::vector<TrackChoice> tracks_;
  // The kind of each fragment handed to the deliverer, until it has been handed on to its end
  // (or dropped by everyone: a flush).
  std::mutex kindsMutex_;
  std::map<const DownloadedFragment*, std::pair<std::weak_ptr<DownloadedFragment>, int32_t>>
      fragmentKinds_;
  // Fragments handed to the deliverer before a new position began: their data is dropped.
  std::map<const DownloadedFragment*, std::weak_ptr<DownloadedFragment>> stale_;
  // Held while data goes to the lanes and while a new position empties them; set while the
  // deliverer hands on a stale fragment.
  std::mutex deliveryMutex_;
  bool dropping_ = false;
  // Positions begun (each new one drops what the old one left, its end included).
  std::atomic<uint32_t> positions_{0};
  int32_t currentKind_ = 1;
  const DownloadedFragment* currentFragment_ = nullptr;
  bool fragmentStartPending_ = false;
  // The host takes samples (fragmented MP4): a fragment's configuration (slot 2) waits for
  // its first sample.
  bool samples_ = false;
  bool configurationPending_ = false;
  SessionStreamConfiguration pendingConfiguration_;
  std::vector<SessionPiece> samplePieces_;
  bool discontinuityPending_ = false;
  int32_t fragmentCounter_ = 0;

  // The video fragments ahead of the element's reading, oldest first (`bufferLevelMs`).
  struct AheadEntry {
    const DownloadedFragment* key = nullptr;
    std::weak_ptr<DownloadedFragment> fragment;
    int32_t durationMs = 0;
    uint64_t laneBytes = 0;  // handed to lane 0 so far
    bool started = false;
    bool finished = false;  // handed to lane 0 to its end
  };
  AheadEntry* aheadEntry(const DownloadedFragment* key);  // under aheadMutex_
  // The bytes handed to lane 0 for the current fragment (a video one only).
  void countLaneBytes(uint64_t bytes);
  const int32_t maxBufferMs_;
  bool transportStreamSession_ = false;
  uint64_t mediaFileSegmentBytes_ = 0;
  uint64_t mediaFileProbeBytes_ = 0;
  std::mutex aheadMutex_;
  // The pending end of the stream's download pause (`endPauseWhenEmpty`).
  std::mutex pauseMutex_;
  std::weak_ptr<SessionTask> pauseEnd_;
  std::deque<AheadEntry> ahead_;

  std::atomic<uint32_t> stopTimeouts_{0};
  std::mutex finishMutex_;
  std::condition_variable finishChanged_;
  bool finishing_ = false;
  bool closing_ = false;
  std::thread finisher_;
};

// Makes AbrSessionCore the session factory's creator (with `options` for every session).
void installSessionCore(SessionCoreOptions options = {});
// The same when no creator is set (what an engine does when it is built).
void installSessionCoreIfUnset();

}  // namespace orbel::abr
