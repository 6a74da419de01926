// The HLS stream's per-track segment walk: the next number of each kind, its request, the
// bytes the pipeline passes in, the finished segment made a downloaded fragment, the
// continuity check, the audio a variant's segments carry, and the pause of the video
// downloads against the buffer.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include <algorithm>
#include <climits>

#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/handlers/TsSegmentHandler.h"
#include "pipeline/stream/ProgramTracks.h"

#include "session/SessionEventQueue.h"
#include "session/SessionTask.h"
#include "session/SessionEvents.h"
#include "session/StreamRecord.h"

namespace orbel::abr {

using namespace hlsstream;

namespace {

// The pipeline's time scan reads packed audio (anything but a transport stream) by its ID3
// tag.
int32_t entryKindOf(int32_t kind, const std::string& uri) {
  if (kind == 2) return 2;
  if (kind == 0) {
    const std::string path = uri.substr(0, uri.find('?'));
    const bool ts = path.size() >= 3 && (path.compare(path.size() - 3, 3, ".ts") == 0 ||
                                         path.compare(path.size() - 3, 3, ".TS") == 0);
    return ts ? 0 : 1;
  }
  return 0;
}

// A segment's joined bytes as a downloaded fragment read by the request's handler in
// `format`: whole (its progress complete), with its duration, its first time (the handler's,
// else `fallbackPts`; `firstPts` tells it) and, for fragmented MP4, the handler's document.
std::shared_ptr<DownloadedFragment> segmentFragment(const FragmentRequest& request, int32_t format,
                                                    const std::shared_ptr<std::vector<uint8_t>>& bytes,
                                                    int32_t durationMs, uint64_t fallbackPts,
                                                    uint64_t& firstPts, bool* timed = nullptr) {
  auto fragment = std::make_shared<DownloadedFragment>(request);
  fragment->setRange(0, 0, bytes);
  ByteWindow window;
  window.first = {bytes->data(), static_cast<uint32_t>(bytes->size())};
  fragment->updateProgress(2, window, nullptr);
  fragment->setDuration(durationMs, 2);
  SegmentTiming timing;
  bool parsed = false;
  if (!bytes->empty()) parseWholeSegment(*request.segmentHandler, format, window.first, timing, parsed);
  const bool found = parsed && timing.firstTimestamp != SegmentTiming::kNone;
  if (timed != nullptr) *timed = found;
  firstPts = found ? timing.firstTimestamp : fallbackPts;
  if (firstPts != kNoMediaTime) fragment->setFirstTimeStamp(firstPts);
  if (format == 1 && parsed)
    fragment->setIsoDocument(static_cast<Mp4SegmentHandler&>(*request.segmentHandler).document());
  return fragment;
}

}  // namespace

void HlsSegmentWalk::fetchNext(Track& track, int32_t delayMs) {
  if (stopped_ || services_ == nullptr || track.carried) return;
  if (!track.pendingUrl.empty()) {
    // A variant switch: its playlist first. A live playlist left behind forgets where its
    // address was redirected (a later return asks the address itself again).
    if (track.live && !track.url.empty())
      services_->handleEvent(std::make_shared<EResetRedirection>(track.url));
    track.url = std::move(track.pendingUrl);
    track.pendingUrl.clear();
    if (track.kind == 1) {
      mainUrl_ = track.url;
      mainBitrate_ = track.pendingBitrate;
    }
    track.state = TrackState::kAfterSwitch;
    track.switching = true;
    track.waitingForReload = false;
    if (track.timer) track.timer->cancel();
    requestPlaylist(track);
    return;
  }
  if (waitForHeldBytes(track)) return;
  SequenceQuery q;
  q.state = track.state;
  q.firstSequence = track.first;
  q.lastSequence = track.last;
  q.live = track.live;
  q.current = track.current;
  q.explicitNumber = track.reaimNumber >= 0 ? track.reaimNumber : track.current;
  q.currentTimeMs = track.segmentStartMs;
  q.startOffsetMs = track.startOffsetMs >= 0 ? track.startOffsetMs : startOffsetMs_;
  q.speed = speed_;
  q.hold = track.holdNumber;
  if (playMode_ == 2 && track.kind == 1) {
    q.iframePlaylist = iframeMode_;
    q.skip = trickPlaySkipCount(playMode_, speed_,
                                track.playlist ? track.playlist->averageSegmentDuration(kLonePath)
                                               : 0,
                                trickFrameRate_);
  }
  q.lookup = &track;
  const NextSequence next = nextSequence(q);
  if (next.waitForReload) {
    scheduleReload(track);
    return;
  }
  if (next.behindWindow && next.found && track.state == TrackState::kContinue) {
    // The number fell out of the live window: the session positions the stream again.
    auto seek = std::make_shared<ExSeekRequest>();
    seek->mode = 3;
    seek->keepOutput = true;
    services_->handleEvent(std::move(seek));
    return;
  }
  if (next.none || next.endReached || !next.found) {
    markEnded(track);
    endIfDone();
    return;
  }
  track.holdNumber = false;
  track.reaimNumber = -1;
  SegmentDetails details;
  if (!track.playlist->segmentDetails(kLonePath, static_cast<uint32_t>(next.number), details)) {
    markEnded(track);
    endIfDone();
    return;
  }
  track.inFlight = next.number;
  track.segmentUri = details.entry.uri.resolved.empty() ? directoryOf(track.url) + details.uriText
                                                        : details.entry.uri.resolved;
  track.segmentStartMs = details.startMs;
  track.segmentPositionMs = track.windowStartMs + details.startMs;
  track.atLiveEdge = track.live && next.number == int64_t{track.last};
  track.segmentDurationMs = std::max(details.durationMs, 1);
  track.listedWithoutDuration = details.durationMs <= 0;
  track.segmentBytes = 0;
  track.segmentFirstTime = kNoMediaTime;
  track.dropData();
  track.refused = false;
  // A segment under an initialisation section not fetched yet: the section first. A section
  // with a byte range is known by its URI and range.
  track.initUri = details.initSection.uri.resolved;
  if (!track.initUri.empty() && details.initSection.rangeLength != 0)
    track.initUri += "#" + std::to_string(details.initSection.rangeLength) + "@" +
                     std::to_string(details.initSection.rangeStart);
  track.fetchingInit = !track.initUri.empty() && track.initUri != track.initLoaded;
  if (fragmentedMp4InTsSession(track, nullptr)) {
    refuseFragmentedMp4(track, track.segmentUri);
    return;
  }
  const std::string& address =
      track.fetchingInit ? details.initSection.uri.resolved : track.segmentUri;
  const UriEntry& ranged = track.fetchingInit ? details.initSection : details.entry;
  if (ranged.rangeLength != 0 && ranged.rangeLength - 1 > UINT64_MAX - ranged.rangeStart) {
    // A range whose last byte lies past the largest offset there is: no resource has it, so
    // the playlist is bad media and nothing is asked for.
    refuseUnreadableRange(track);
    return;
  }
  track.rangeOffset = ranged.rangeLength != 0 ? ranged.rangeStart : 0;
  track.rangeLength = ranged.rangeLength;
  // In a run of segments passed over, each next segment's first request waits longer.
  if (!track.fetchingInit && track.attempts == 0)
    delayMs = std::max(delayMs, track.passedOver.delayMs());
  track.segmentRequestMs = services_->now() + std::max(delayMs, 0);
  auto e = std::make_shared<EStartFragmentTransfer>();
  e->address = address;
  e->location = SegmentLocation(address, address);
  if (track.rangeLength != 0) {
    // A byte-range segment: that range of its URI.
    e->location.hasRange = true;
    e->location.parameters.rangeOffset = track.rangeOffset;
    e->location.parameters.rangeLength = track.rangeLength;
  }
  e->streamId = streamIdOf(track.kind);
  e->requester = &track;
  // The delivery side learns the bitrate of the variant the next video segment comes from.
  if (track.kind == 1 && !track.fetchingInit)
    deliverySink().deliver(makeBoundary(static_cast<int64_t>(std::min<uint64_t>(mainBitrate_, INT64_MAX))));
  if (delayMs > 0) {
    services_->handleEventDelayed(track.timer, delayMs, std::move(e));
  } else {
    services_->handleEvent(std::move(e));
  }
  if (track.kind == 1) checkLiveEdgeLatch(track, next.number);
}

void HlsSegmentWalk::splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& received) {
  // The bytes go to the track that asked for them (none of a replaced track's).
  Track* track = nullptr;
  for (auto& t : tracks_)
    if (static_cast<FragmentRequester*>(t.get()) == received.requestContext) track = t.get();
  if (track == nullptr) return;
  PreprocessEntry entry;
  entry.kind = entryKindOf(track->kind, track->segmentUri);
  entry.sink = track;
  entry.data = received.piece.data;
  entry.length = received.piece.length;
  entry.scanTimes = true;
  slot.entries.push_back(std::move(entry));
}

int32_t HlsSegmentWalk::segmentStartTime(int32_t streamId) {
  Track* track = trackOfStream(streamId);
  return track != nullptr ? track->segmentStartMs : -1;
}

void HlsSegmentWalk::segmentDone(Track& track) {
  // A stopped stream delivers nothing more (a completion that beat its cancel).
  if (track.retired || stopped_) return;
  if (track.refused) {
    // Refused bytes: a failure of the transfer's own (17), whatever it answered.
    track.refused = false;
    track.dropData();
    segmentFailed(track, -2, 0);
    return;
  }
  if (track.fetchingInit) {
    // The initialisation section is in: the segment itself now (the section is kept out of
    // the segment bytes' account).
    track.fetchingInit = false;
    track.initLoaded = track.initUri;
    track.held->remove(track.segmentData.size());
    track.initBytes = std::make_shared<const std::vector<uint8_t>>(std::move(track.segmentData));
    track.segmentData.clear();
    if (fragmentedMp4InTsSession(track, track.initBytes.get())) {
      refuseFragmentedMp4(track, track.initUri);
      return;
    }
    if (track.kind == 1) noteVariantTracks(*track.initBytes);
    track.segmentBytes = 0;
    track.segmentFirstTime = kNoMediaTime;
    track.state = TrackState::kExplicit;
    track.current = track.inFlight;
    fetchNext(track);
    return;
  }
  const int32_t format = formatOf(track);
  if (segmentConsumer_ != nullptr)
    segmentConsumer_->segment(track.kind, format, track.segmentUri, track.segmentBytes,
                              track.segmentFirstTime);
  // The delivery side's statistics: the bytes received since the position, and for video the
  // segment's throughput (bits per second over its time from request to completion).
  // The count stays at its largest value once it gets there.
  setReceivedBytes(static_cast<int32_t>(std::min<uint64_t>(
      uint64_t(receivedBytes()) + std::min<uint64_t>(track.segmentBytes, INT32_MAX), INT32_MAX)));
  deliverySink().deliver(makeStreamValue(receivedBytes()));
  if (track.kind == 1 && services_ != nullptr) {
    const uint32_t elapsed = std::max<uint32_t>(
        static_cast<uint32_t>(services_->now()) - static_cast<uint32_t>(track.segmentRequestMs), 1);
    const uint64_t rate = std::min<uint64_t>(track.segmentBytes, uint64_t{1} << 40) * 8000 / elapsed;
    deliverySink().deliver(makePosition(static_cast<uint32_t>(rate), static_cast<uint32_t>(rate >> 32)));
  }
  // The segment becomes a downloaded fragment over its joined bytes, which it keeps; they
  // stay in the account until the last holder lets them go.
  std::shared_ptr<std::vector<uint8_t>> bytes(
      new std::vector<uint8_t>(std::move(track.segmentData)),
      [held = track.held](std::vector<uint8_t>* joined) {
        held->remove(joined->size());
        delete joined;
      });
  track.segmentData.clear();
  FragmentRequest request;
  request.uri = track.segmentUri;
  request.rangeOffset = track.rangeOffset;
  request.rangeLength = track.rangeLength;
  request.bitrate = track.kind == 1 ? mainBitrate_ : 0;
  request.segmentNumber = static_cast<uint64_t>(std::max<int64_t>(track.inFlight, 0));
  request.iframe = playMode_ == 2 && iframeMode_;
  request.segmentHandler = makeSegmentHandler(
      format, format == 1 && track.kind == 0 ? audioHandlerContext_ : handlerContext_,
      format == 1 ? track.initBytes : nullptr);
  // Segments that carry several tracks: the video reads its own.
  if (format == 1 && track.kind == 1 && variantVideoTrack_ != 0)
    static_cast<Mp4SegmentHandler&>(*request.segmentHandler).restrictToTrack(variantVideoTrack_);
  // The video's transport stream (which may carry its audio and subtitles too): the program's
  // tracks the session leaves out are not handed on. An audio rendition's own segments need
  // none of it: the rendition passed the session's choice as a whole.
  if (format == 0 && track.kind == 1) offerProgramTracks(*request.segmentHandler, *bytes, consumer_);
  uint64_t firstPts = kNoMediaTime;
  bool timed = false;
  auto fragment = segmentFragment(request, format, bytes, track.segmentDurationMs,
                                  track.segmentFirstTime, firstPts, &timed);
  if (playMode_ == 2) {
    // Trick play: each segment is a frame, dispatched at the frame interval.
    auto frame = std::make_unique<Frame>();
    frame->fragment = std::move(fragment);
    frame->durationMs = track.segmentDurationMs;
    frames_.push_back(std::move(frame));
    track.current = track.inFlight;
    track.state = TrackState::kContinue;
    track.attempts = 0;
    dispatchFrame(nullptr, services_ != nullptr ? static_cast<uint32_t>(services_->now()) : 0);
    if (!stopped_) fetchNext(track);
    return;
  }
  if (format == 1 && track.kind == 1) addCarriedAudio(track, bytes);
  ReadySegment ready;
  ready.fragment = std::move(fragment);
  ready.durationMs = track.segmentDurationMs;
  ready.positionMs = track.segmentPositionMs;
  // Placed by the time the pipeline found for it (for WebVTT its first cue on the map's
  // timeline), else by the handler's.
  ready.firstPts = track.segmentFirstTime != kNoMediaTime ? track.segmentFirstTime : firstPts;
  // A video or audio segment with nothing to play (no bytes, or a transport stream in which
  // the handler finds not a single timestamp: cut short, or no media at all) counts as passed
  // over (the pipeline's time for such a segment is only the playlist's estimate). A file read by
  // ranges is cut anywhere, so one of its ranges may lie inside one long packet: not counted.
  // So does one the playlist lists with a duration of 0: it takes no time on the timeline
  // (positions, groups and seeks go by durations), though its media is handed on.
  const bool noMedia =
      track.kind != 2 && !madePlaylist_ &&
      (track.segmentBytes == 0 || (format == 0 && !timed) || track.listedWithoutDuration);
  track.ready.push_back(std::move(ready));
  if (!noMedia) {
    track.passedOver.arrived();
  } else if (!countPassedOver(track)) {
    return;
  }

  track.current = track.inFlight;
  track.state = TrackState::kContinue;
  track.attempts = 0;
  checkContinuity(track);
  mediaGroups_.update(track.url, static_cast<int32_t>(track.current), track.segmentDurationMs);
  considerSwitch(track);
  formGroups();
  // The walk may have reached the newest segment of a live window.
  if (track.kind == 1 && track.live) reportLiveEdge(track);
  if (stopped_) return;
  if (track.ready.size() >= kMaxWaitingSegments) {
    track.heldBack = true;
    return;
  }
  if (track.kind == 1 && levels_ != nullptr && services_ != nullptr) {
    // Download pacing: past the threshold the video downloads pause for the off period, or
    // until the element runs out of media when it reads faster than the presentation's pace.
    const int32_t delay = offPeriodDelay(levels_->bufferLevelMs(), levels_->maxBufferMs(),
                                         track.targetMs, false, 0, 0);
    if (delay >= 0) {
      paused_ = true;
      services_->handleEventDelayed(offPeriodTimer_, delay, std::make_shared<ENetworkOffPeriod>());
      levels_->endPauseWhenEmpty(offPeriodTimer_);
      return;
    }
  }
  fetchNext(track);
}

void HlsSegmentWalk::checkContinuity(Track& track) {
  // Subtitles and trick play have no continuous media to check; the first segment after a
  // position has no segment before it.
  if (track.kind == 2 || track.carried || playMode_ != 0) return;
  const uint64_t first = track.segmentFirstTime;
  const bool follows = track.checkedNumber >= 0 && track.current == track.checkedNumber + 1 &&
                       track.checkedFirstTime != kNoMediaTime && first != kNoMediaTime;
  if (follows) {
    ContinuityQuery q;
    q.number = track.current;
    q.startMs = track.segmentStartMs;
    q.durationMs = track.segmentDurationMs;
    q.diffMs = timeStampDistanceMs(first, track.checkedFirstTime) - track.checkedDurationMs;
    q.lookup = &track;
    const int64_t aim = continuityReaim(q);
    if (aim >= 0) {
      track.state = TrackState::kExplicit;
      track.reaimNumber = aim;
    }
  }
  track.checkedNumber = track.current;
  track.checkedFirstTime = first;
  track.checkedDurationMs = track.segmentDurationMs;
}

void HlsSegmentWalk::addCarriedAudio(Track& video, const std::shared_ptr<std::vector<uint8_t>>& bytes) {
  Track* audio = carriedAudio();
  if (audio == nullptr || variantAudioTrack_ == 0) return;
  FragmentRequest request;
  request.uri = video.segmentUri;
  request.segmentNumber = static_cast<uint64_t>(std::max<int64_t>(video.inFlight, 0));
  request.segmentHandler = makeSegmentHandler(1, audioHandlerContext_, video.initBytes);
  static_cast<Mp4SegmentHandler&>(*request.segmentHandler).restrictToTrack(variantAudioTrack_);
  uint64_t firstPts = kNoMediaTime;
  auto fragment =
      segmentFragment(request, 1, bytes, video.segmentDurationMs, kNoMediaTime, firstPts);
  ReadySegment ready;
  ready.fragment = std::move(fragment);
  ready.durationMs = video.segmentDurationMs;
  ready.positionMs = video.segmentPositionMs;
  ready.firstPts = firstPts;
  audio->ready.push_back(std::move(ready));
  audio->segmentStartMs = video.segmentStartMs;
  audio->inFlight = audio->current = video.inFlight;
}

void HlsSegmentWalk::onNetworkOffPeriodEnd(uint32_t timeMs) {
  if (offPeriodTimer_) offPeriodTimer_->cancel();
  if (!paused_ || stopped_ || services_ == nullptr) return;
  if (levels_ != nullptr && levels_->bufferLevelMs() >= levels_->maxBufferMs()) {
    services_->handleEventDelayed(offPeriodTimer_, 1000, std::make_shared<ENetworkOffPeriod>());
    levels_->endPauseWhenEmpty(offPeriodTimer_);
    return;
  }
  restartDownloads(timeMs);
}

void HlsSegmentWalk::restartDownloads(uint32_t) {
  if (!paused_ || stopped_ || services_ == nullptr) return;
  paused_ = false;
  for (auto& track : tracks_)
    if (track->kind == 1) fetchNext(*track);
}

bool HlsSegmentWalk::onTransferHeaders(const TransferReport*, int32_t, int64_t, uint32_t, int32_t kind,
                                  int32_t) {
  const Track* track = trackOfKind(kind);
  return !stopped_ && track != nullptr && !track->carried;
}

void HlsSegmentWalk::onTransferComplete(const TransferReport*, int32_t, int32_t kind, uint32_t) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && !track->carried && track->inFlight >= 0) segmentDone(*track);
}

}  // namespace orbel::abr
