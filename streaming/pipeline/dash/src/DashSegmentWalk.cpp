// The DASH stream's walk by segment number of each track kind: the index, initialisation and
// media segments asked for and their transfers ended, the download pacing, the end of a kind.

#include <algorithm>
#include <climits>

#include "DashStreamJobs.h"

#include "DashPresentation.h"
#include "parsers/SegmentLocation.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/handlers/SegmentTiming.h"
#include "pipeline/mp4/SampleProtection.h"
#include "pipeline/stream/EndMarker.h"
#include "pipeline/stream/ProgramTracks.h"
#include "pipeline/stream/TrackKinds.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"

namespace orbel::abr {

void DashStream::SegmentWalk::buildKinds() {
  // The session holds the walks' addresses for their transfers: replaced walks are kept
  // (emptied) for the stream's life, so a late report finds a retired walk, never freed memory.
  for (auto& k : s_.kinds_) {
    // A delayed request that never started never reports: the walk no longer holds its slot.
    if (k->timer && k->timer->cancel()) k->busy = false;
    k->timer.reset();
    k->held = false;
    k->retired = true;
    k->bytes.reset();
    k->segmentBytes = {};
    k->have = {};
    s_.retiredKinds_.push_back(std::move(k));
  }
  s_.kinds_.clear();
  // Video, audio, subtitles: the order every walk over the kinds keeps.
  s_.kinds_.push_back(std::make_unique<Kind>(
      s_, kVideo, s_.videoPath_.empty() ? DashPresentation::unknownVideoKey() : s_.videoPath_));
  // Trick play shows the video alone.
  if (s_.playMode_ == 2) return;
  if (!s_.audioPath_.empty())
    s_.kinds_.push_back(std::make_unique<Kind>(s_, kAudio, s_.audioPath_));
  if (!s_.subtitlePath_.empty())
    s_.kinds_.push_back(std::make_unique<Kind>(s_, kSubtitles, s_.subtitlePath_));
}

bool DashStream::SegmentWalk::allIndexesKnown() const {
  for (const auto& k : s_.kinds_)
    if (!s_.manifest_->indexKnown(k->path)) return false;
  return true;
}

void DashStream::SegmentWalk::completePositioning() {
  if (s_.positioned_ || s_.services_ == nullptr) return;
  s_.positioned_ = true;
  // The window to the resolver, which puts the request in it (a dynamic presentation without
  // an offset starts at its live start, below, unless the request counts from its end or
  // names a time of day).
  s_.positions_->checkWindowBounds();
  int32_t windowStartMs = 0;
  int32_t windowEndMs = 0;
  PositionResolver& resolver = s_.resolver();
  const bool atLiveStart = s_.isDynamic() && s_.seekOffsetMs_ == 0 &&
                           resolver.mode() != PositionResolver::kFromWindowEnd &&
                           !resolver.targetResolved();
  if (!atLiveStart && resolver.isResolved() &&
      s_.positions_->videoWindow(windowStartMs, windowEndMs))
    s_.seekOffsetMs_ = windowStartMs + resolver.positionMs();
  int32_t startMs = s_.seekOffsetMs_;
  for (auto& k : s_.kinds_) {
    uint32_t n = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    const bool hasRange = s_.manifest_->range(k->path, first, last);
    if (k->kind == kVideo && atLiveStart) {
      // A live presentation starts near its edge.
      int32_t liveStart = 0;
      if (s_.manifest_->liveStart(k->path, liveStart, n)) {
        startMs = liveStart;
      } else if (hasRange) {
        n = last;
      }
      int32_t s = 0;
      if (s_.manifest_->startTime(k->path, n, s)) startMs = s;
    } else {
      s_.manifest_->numberAt(k->path, startMs, n);
    }
    if (hasRange) n = std::clamp(n, first, last);
    k->startNumber = n;
    k->number = n;
    k->current = -1;
    k->ended = false;
    k->waitingForReload = false;
    k->arrivedUnlisted = false;
    k->waitingForPace = false;
    k->waitingForVideo = false;
    k->trickMode = SubSegmentMode::kNormal;
    k->trickNumber = -1;
  }
  // Playback starts at the video's start segment (without one, at the seek's offset).
  int32_t playStartMs = s_.seekOffsetMs_;
  if (const Kind* video = kindOf(kVideo); video != nullptr && video->startNumber >= 0) {
    int32_t videoStartMs = 0;
    if (s_.manifest_->startTime(video->path, static_cast<uint32_t>(video->startNumber),
                                videoStartMs))
      playStartMs = videoStartMs;
  }
  s_.playStarts(playStartMs);
  s_.services_->handleEvent(std::make_shared<EPositionComplete>(true));
  if (s_.isDynamic()) {
    s_.positions_->reportLiveEdge();
    s_.reloadPolicy_->scheduleReload(s_.reloadPolicy_->reloadPeriodMs());
  }
}

DashStream::Kind* DashStream::SegmentWalk::kindOf(int32_t kind) {
  for (auto& k : s_.kinds_)
    if (k->kind == kind) return k.get();
  return nullptr;
}

DashStream::Kind* DashStream::SegmentWalk::kindOfStream(int32_t streamId) {
  for (auto& k : s_.kinds_)
    if (kindToStreamId(k->kind) == streamId) return k.get();
  return nullptr;
}

void DashStream::SegmentWalk::askSegment(Kind& k, int64_t number, int32_t delayMs) {
  if (s_.stopped_ || s_.services_ == nullptr) return;
  if (delayMs <= 0) delayMs = k.backOffMs;
  k.backOffMs = 0;
  k.number = number;
  k.waitingForPace = false;
  k.waitingForReload = false;
  k.arrivedUnlisted = false;
  k.waitingForVideo = false;
  if (k.kind == kVideo) {
    // How far audio and subtitles may run: one segment's span past the end of the newest
    // video segment asked for, so that the group of each video segment finds its audio in
    // when the video's own transfer ends.
    s_.videoReachMs_ = -1;
    int32_t startMs = 0;
    if (number >= 0 && number <= UINT32_MAX && s_.manifest_->indexKnown(k.path) &&
        s_.manifest_->startTime(k.path, static_cast<uint32_t>(number), startMs))
      s_.videoReachMs_ =
          startMs + int64_t{2} * s_.manifest_->duration(k.path, static_cast<uint32_t>(number));
  }
  DashLocator entry;
  if (!s_.manifest_->indexKnown(k.path)) {
    k.state = RequestState::kIndex;
    entry = s_.manifest_->indexLocator(k.path);
  } else {
    const DashLocator init = s_.manifest_->initialisationLocator(k.path);
    k.initKey = init.url.empty() ? std::string() : init.key();
    if (!k.initKey.empty() && !s_.initCache_.contains(k.initKey)) {
      k.state = RequestState::kInitialisation;
      entry = init;
    } else {
      k.state = RequestState::kMedia;
      if (number < 0 || number > UINT32_MAX) {
        endKind(k);
        return;
      }
      const uint32_t n = static_cast<uint32_t>(number);
      entry = s_.manifest_->mediaLocator(k.path, n);
      int32_t startMs = -1;
      k.segmentStartMs = s_.manifest_->startTime(k.path, n, startMs) ? startMs : -1;
      k.segmentDurationMs = s_.manifest_->duration(k.path, n);
    }
  }
  if (entry.url.empty()) {
    // A locator without a URL ends its kind.
    endKind(k);
    return;
  }
  k.url = entry.url;
  k.hasRange = entry.hasRange;
  k.rangeFirst = entry.first;
  k.rangeLength = entry.length;
  if (k.state == RequestState::kMedia && k.kind == kVideo && s_.playMode_ == 2) {
    if (!s_.trick_->narrowToTrickRange(k)) {
      // Nothing more of this segment to ask for.
      s_.trick_->trickStepOn(k, !k.segmentBytes.empty());
      return;
    }
  }
  startTransfer(k, delayMs);
  // Live catch-up: the first request of a reloaded MPD that reaches its newest segment.
  if (k.kind == kVideo && k.state == RequestState::kMedia && s_.liveCatchUpArmed_ &&
      s_.isDynamic()) {
    uint32_t edge = 0;
    if (s_.manifest_->liveEdge(k.path, edge) && number >= edge) {
      s_.liveCatchUpArmed_ = false;
      if (s_.listener_ != nullptr) s_.listener_->liveEdgeReached(number);
    }
  }
  if (k.kind == kVideo) followVideo();
}

bool DashStream::SegmentWalk::aheadOfVideo(const Kind& k, int64_t number) const {
  if (k.kind == kVideo || s_.playMode_ == 2) return false;
  const auto video = std::find_if(s_.kinds_.begin(), s_.kinds_.end(),
                                  [](const auto& v) { return v->kind == kVideo; });
  if (video == s_.kinds_.end() || (*video)->ended || s_.videoReachMs_ < 0) return false;
  int32_t startMs = 0;
  if (number < 0 || number > UINT32_MAX || !s_.manifest_->indexKnown(k.path) ||
      !s_.manifest_->startTime(k.path, static_cast<uint32_t>(number), startMs))
    return false;
  return startMs >= s_.videoReachMs_;
}

void DashStream::SegmentWalk::followVideo() {
  for (auto& k : s_.kinds_)
    if (k->waitingForVideo) pace(*k, k->number);
}

void DashStream::SegmentWalk::startTransfer(Kind& k, int32_t delayMs) {
  const int32_t streamId = kindToStreamId(k.kind);
  // A reload due and waiting for a free slot may take this walk's slot, free now that it asks.
  if (s_.isDynamic()) s_.reloadPolicy_->startReloadIfDue();
  if (s_.reloadPolicy_->holdsSlot(streamId)) {
    k.held = true;
    k.heldDelayMs = std::max(delayMs, 0);
    k.heldAtMs = s_.services_->now();
    return;
  }
  k.busy = true;
  k.bytes.reset();
  FragmentListener* listener = s_.fragmentListener(k.kind);
  listener->startTransfer();
  k.requestMs = s_.services_->now() + std::max(delayMs, 0);
  if (k.kind == kVideo && k.state == RequestState::kMedia) {
    // The video's current bitrate: the representation's this segment comes from.
    k.bitrate = s_.videoChoice_->bitrateOf(k.path);
    s_.currentVideoBitrate_ = k.bitrate;
  }
  auto e = std::make_shared<EStartFragmentTransfer>();
  e->address = k.url;
  e->location = SegmentLocation(k.url, k.url);
  if (k.hasRange && k.rangeLength > 0) {
    e->location.hasRange = true;
    e->location.parameters.rangeOffset = k.rangeFirst;
    e->location.parameters.rangeLength = k.rangeLength;
  }
  e->streamId = kindToStreamId(k.kind);
  e->requester = listener;
  if (delayMs > 0) {
    s_.services_->handleEventDelayed(k.timer, delayMs, std::move(e));
  } else {
    if (k.timer) k.timer->cancel();
    k.timer.reset();
    s_.services_->handleEvent(std::move(e));
  }
}

void DashStream::SegmentWalk::transferDone(Kind& k) {
  if (s_.stopped_) return;
  std::shared_ptr<std::vector<uint8_t>> bytes = std::move(k.bytes);
  if (!bytes) bytes = std::make_shared<std::vector<uint8_t>>();
  switch (k.state) {
    case RequestState::kIndex: {
      k.heldHeaderBytes = bytes->size();
      std::shared_ptr<const std::vector<uint8_t>> index = bytes;
      if (!s_.manifest_->takeIndex(k.path, index)) {
        StatusSink* sink = s_.services_ != nullptr ? s_.services_->statusSink() : nullptr;
        if (s_.listener_ != nullptr) s_.listener_->segmentFailed(k.kind, 11, true);
        if (sink == nullptr || sink->reportStatus(11) != 1) {
          s_.stopped_ = true;
          return;
        }
        askSegment(k, k.number, kDashRetryDelayMs);
        return;
      }
      const int32_t action = k.pendingAction;
      k.pendingAction = 0;
      if (k.switchAtMs >= 0) {
        // The representation switched to: its segment from the switch's time on.
        const int64_t n = s_.videoChoice_->numberStartingAt(k.path, k.switchAtMs);
        k.switchAtMs = -1;
        if (n >= 0) k.number = n;
      }
      if (action == 1) {
        if (allIndexesKnown()) completePositioning();
        return;
      }
      askSegment(k, k.number);
      return;
    }
    case RequestState::kInitialisation: {
      InitSegmentCache::Entry entry;
      entry.lastUseMs = s_.services_ != nullptr ? s_.services_->now() : 0;
      entry.descriptor = k.url;
      entry.bytes = bytes;
      s_.initCache_.put(k.initKey, std::move(entry));
      askSegment(k, k.number);
      return;
    }
    case RequestState::kMedia:
      k.bytes = std::move(bytes);
      if (k.kind == kVideo && s_.playMode_ == 2 && k.trickMode != SubSegmentMode::kNormal) {
        s_.trick_->trickRangeArrived(k);
        return;
      }
      mediaDone(k);
      return;
  }
}

void DashStream::SegmentWalk::deliverSegment(Kind& k) {
  std::shared_ptr<const std::vector<uint8_t>> init;
  if (!k.initKey.empty())
    s_.initCache_.take(k.initKey, s_.services_ ? s_.services_->now() : 0, init);
  const int32_t code = s_.manifest_->formatCode(k.path);
  // Timed text in MP4 is read as fragmented MP4; WebVTT files as WebVTT.
  const bool vtt = k.url.size() >= 4 && k.url.compare(k.url.size() - 4, 4, ".vtt") == 0;
  const int32_t format = code == 0 ? 0 : code == 2 && vtt ? 2 : 1;
  std::shared_ptr<std::vector<uint8_t>> bytes = k.bytes;
  FragmentRequest request;
  request.uri = k.url;
  request.rangeOffset = k.hasRange ? k.rangeFirst : 0;
  request.rangeLength = k.hasRange ? k.rangeLength : 0;
  request.bitrate = k.kind == kVideo ? k.bitrate : 0;
  request.segmentNumber = static_cast<uint64_t>(std::max<int64_t>(k.number, 0));
  request.segmentHandler =
      makeSegmentHandler(format, s_.handlerContext_, format == 1 ? init : nullptr);
  // The video's transport stream (which may carry its audio and subtitles too): the program's
  // tracks the session leaves out are not handed on.
  if (format == 0 && k.kind == kVideo)
    offerProgramTracks(*request.segmentHandler, *bytes, s_.listener_);
  auto fragment = std::make_shared<DashFragment>(request, k.kind, bytes, init);
  fragment->setRange(0, 0, bytes);
  ByteWindow window;
  window.first = {bytes->data(),
                  static_cast<uint32_t>(std::min<size_t>(bytes->size(), UINT32_MAX))};
  fragment->updateProgress(2, window, nullptr);
  fragment->setDuration(k.segmentDurationMs, 2);
  SegmentTiming timing;
  bool parsed = false;
  if (!bytes->empty()) {
    parseWholeSegment(*request.segmentHandler, format, window.first, timing, parsed);
  }
  if (parsed && timing.firstTimestamp != SegmentTiming::kNone) {
    fragment->setFirstTimeStamp(timing.firstTimestamp);
  } else if (k.segmentStartMs >= 0) {
    fragment->setFirstTimeStamp(static_cast<uint64_t>(k.segmentStartMs) * 90);
  }
  if (format == 1 && parsed) {
    std::shared_ptr<IsoBmffDocument> document =
        static_cast<Mp4SegmentHandler&>(*request.segmentHandler).document();
    fragment->setIsoDocument(document);
    // The fragment's common-encryption signalling, sample by sample.
    if (document) fragment->setSampleMaps(sampleProtectionMaps(*document));
  }
  Kind::Ready r;
  r.fragment = std::move(fragment);
  r.durationMs = k.segmentDurationMs;
  r.startMs = k.segmentStartMs;
  k.ready.push_back(std::move(r));
}

void DashStream::SegmentWalk::mediaDone(Kind& k) {
  if (k.segmentStartMs < 0 && s_.isDynamic() && s_.playMode_ == 0 && k.number >= 0 &&
      k.number <= UINT32_MAX) {
    // A segment asked for before the MPD listed it: its time and duration are the MPD's, so
    // its bytes wait for the reload that lists it, asked for now.
    const uint32_t n = static_cast<uint32_t>(k.number);
    int32_t startMs = 0;
    if (!s_.manifest_->startTime(k.path, n, startMs)) {
      // Once: a reload that still does not list it leaves it to the next one on the period.
      if (!k.arrivedUnlisted) s_.reloadPolicy_->refreshSince(k.requestMs);
      k.arrivedUnlisted = true;
      return;
    }
    k.arrivedUnlisted = false;
    k.segmentStartMs = startMs;
    k.segmentDurationMs = s_.manifest_->duration(k.path, n);
  }
  if (k.kind == kVideo && s_.services_ != nullptr && k.bytes) {
    const int32_t transferMs = s_.services_->now() - k.requestMs;
    s_.videoChoice_->bitrateLogic().segmentMeasured(
        k.path, k.bytes->size(), transferMs, k.segmentDurationMs,
        s_.level_ != nullptr ? s_.level_->bufferLevelMs() : 0);
  }
  deliverSegment(k);
  k.bytes.reset();
  segmentDone(k, false);
}

void DashStream::SegmentWalk::segmentDone(Kind& k, bool lost) {
  if (lost && s_.playMode_ == 0) {
    // A run of segments that never arrive (a timeline that lists more than the origin has,
    // hostile repeat counts): each one waits longer, and the budget ends in bad media.
    if (k.passedOver.passedOver()) {
      StatusSink* sink = s_.services_ != nullptr ? s_.services_->statusSink() : nullptr;
      if (s_.listener_ != nullptr) s_.listener_->segmentFailed(k.kind, kDashBadMediaCode, true);
      const int32_t answer = sink != nullptr ? sink->reportStatus(kDashBadMediaCode) : 0;
      if (answer != 1) {
        if (s_.streamState_ == 2) sendEndMarker(*s_.deliverySink_);
        s_.stopped_ = true;
        return;
      }
    }
    k.backOffMs = k.passedOver.delayMs();
  } else if (!lost) {
    k.passedOver.arrived();
    k.backOffMs = 0;
  }
  if (lost) {
    // A duration-only entry takes the segment's place in its group.
    Kind::Ready r;
    r.durationMs = k.segmentDurationMs;
    r.startMs = k.segmentStartMs;
    k.ready.push_back(std::move(r));
  }
  k.current = k.number;
  s_.grouping_->formGroups();
  if (k.kind == kVideo && s_.isDynamic()) s_.positions_->reportLiveEdge();
  if (k.kind == kVideo && !lost && s_.playMode_ == 0 && !s_.stopped_) {
    // The bitrate choice after each finished video segment: a changed one is where the next
    // video segment comes from (its initialisation segment first when it has another).
    int32_t window = 0;
    if (s_.videoChoice_->takeOverBitrateChoice(window))
      s_.videoChoice_->switchVideo(k, s_.bitrateChoice_.key);
  }
  next(k);
}

bool DashStream::SegmentWalk::listed(const Kind& k, int64_t number) const {
  if (number < 0 || number > UINT32_MAX) return false;
  uint32_t first = 0;
  uint32_t last = 0;
  if (!s_.manifest_->range(k.path, first, last)) return false;
  if (number < first || number > last) return false;
  int32_t startMs = 0;
  return s_.manifest_->startTime(k.path, static_cast<uint32_t>(number), startMs);
}

void DashStream::SegmentWalk::next(Kind& k) {
  if (s_.stopped_) return;
  int64_t n = k.current + 1;
  if (k.current < 0) n = k.number;
  if (!s_.manifest_->indexKnown(k.path)) {
    // A representation switched to before its index is known: the index first, then n (or
    // the number the switch's time gives).
    pace(k, n);
    return;
  }
  uint32_t first = 0;
  uint32_t last = 0;
  if (s_.manifest_->range(k.path, first, last) && n < first) {
    // Fallen behind a live window: on at its first segment.
    n = first;
  }
  if (listed(k, n)) {
    pace(k, n);
    return;
  }
  if (!s_.isDynamic()) {
    endKind(k);
    return;
  }
  if (n == int64_t{last} + 1 &&
      !s_.manifest_->mediaLocator(k.path, static_cast<uint32_t>(n)).url.empty()) {
    // The number after the newest one listed, named by the template: asked for now. The origin
    // may not have it yet; its 404 refreshes the MPD and asks again after the retry delay.
    pace(k, n);
    return;
  }
  // A dynamic presentation lists more at its next reload.
  k.number = n;
  k.waitingForReload = true;
}

// Download pacing of the video kind against the buffer: past the maximum the downloads pause
// behind an ENetworkOffPeriod of (level - maximum + 500) ms, or until the next MPD reload
// when that comes first; an element that runs out of media before then ends the pause at
// once. Audio and subtitles follow the video: a segment of theirs that starts one video
// segment's span or more past the end of the newest video segment asked for waits for the
// video's next request (or its end), so they stay within about one segment of it and never
// fill memory ahead of a held video.
void DashStream::SegmentWalk::pace(Kind& k, int64_t number) {
  if (aheadOfVideo(k, number)) {
    k.number = number;
    k.waitingForVideo = true;
    return;
  }
  if (k.kind != kVideo || s_.level_ == nullptr || s_.services_ == nullptr) {
    askSegment(k, number);
    return;
  }
  const int32_t b = s_.level_->bufferLevelMs();
  const int32_t m = s_.level_->maxBufferMs();
  if (b <= m) {
    askSegment(k, number);
    return;
  }
  const int32_t wait = b - m + 500;
  k.number = number;
  k.waitingForPace = true;
  const int32_t u = s_.isDynamic() ? s_.reloadPolicy_->reloadPeriodMs() : 0;
  if (u > 0) {
    const int32_t r = std::max(0, u - (s_.services_->now() - s_.lastReload_));
    if (wait >= r) {
      // The reload comes first; the walk goes on after it.
      k.waitingForPace = false;
      k.waitingForReload = true;
      return;
    }
  }
  s_.paused_ = true;
  s_.services_->handleEventDelayed(s_.offPeriodTimer_, wait, std::make_shared<ENetworkOffPeriod>());
  s_.level_->endPauseWhenEmpty(s_.offPeriodTimer_);
}

void DashStream::SegmentWalk::endKind(Kind& k) {
  k.ended = true;
  // With the video over, the audio and subtitles run to their own ends.
  if (k.kind == kVideo) followVideo();
  if (s_.playMode_ == 2) {
    endIfDone();
    return;
  }
  s_.grouping_->formGroups();
}

void DashStream::SegmentWalk::endIfDone() {
  if (s_.ended_ || s_.isDynamic()) return;
  for (auto& k : s_.kinds_)
    if (!k->ended) return;
  if (s_.playMode_ == 2 && s_.trick_->framesQueued()) {
    // The end follows the last trick-play frame.
    s_.trick_->setEndPending();
    return;
  }
  s_.ended_ = true;
  sendEndMarker(*s_.deliverySink_);
  if (s_.services_ != nullptr) s_.services_->handleEvent(std::make_shared<EEndOfStream>());
}

}  // namespace orbel::abr
