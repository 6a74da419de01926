// The HLS stream's playlists: their requests, their loads (the window's moves, the
// presentation told to the consumer), the reload of a live playlist at its due time and the
// retry of a failed one.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include <climits>

#include "pipeline/DeliverySink.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/ts/TsProbe.h"

#include "session/SessionEventQueue.h"
#include "session/SessionInterfaces.h"
#include "session/SessionStates.h"
#include "session/SessionTask.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

using namespace hlsstream;

namespace {

// The wait from `now` until `due` on the stream's wrapping millisecond clock (a due time a
// horizon of up to 2^31 - 1 ms ahead wraps past the clock's end).
int32_t delayUntil(int32_t due, int32_t now) {
  return static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(now));
}

}  // namespace

void HlsPlaylistReloads::requestPlaylist(Track& track) {
  if (stopped_ || services_ == nullptr) return;
  if (madePlaylist_ && track.url == documentUrl_) {
    if (file_.length > 0 && !file_.last.isValid()) {
      // A file read by ranges: its tail first, for the end of its time span.
      track.fetchingTail = true;
      track.requestTime = services_->now();
      startPlaylistTransfer(track, true, 0);
      return;
    }
    // The URL serves the media itself: its playlist is the one made for it.
    playlistLoaded(track, body_);
    return;
  }
  if (tuneBodyUnread_ && track.url == documentUrl_) {
    // The tune fetched this very playlist (a lone media playlist is its own variant): its
    // body is read as the playlist's first load, requested when the tune was.
    tuneBodyUnread_ = false;
    track.requestTime = tuneTime_;
    deliverySink().deliver(makeTrackInfo(track.kind, track.url, 0));
    playlistLoaded(track, body_);
    return;
  }
  tuneBodyUnread_ = false;
  track.requestTime = services_->now();
  startPlaylistTransfer(track, true, 0);
}

void HlsPlaylistReloads::startPlaylistTransfer(Track& track, bool immediate, int32_t delayMs) {
  // The delivery side's description of the kind: the playlist it follows.
  if (!track.fetchingTail) deliverySink().deliver(makeTrackInfo(track.kind, track.url, 0));
  auto e = std::make_shared<EStartDocumentTransfer>();
  e->location = SegmentLocation(track.url, track.url);
  if (track.fetchingTail) {
    // The file's last whole packets within the tail's size (or all of a short file).
    constexpr uint64_t kPacket = TsProbe::kPacketBytes;
    const uint64_t from =
        file_.length > fileProbeBytes_
            ? (file_.length - fileProbeBytes_ + kPacket - 1) / kPacket * kPacket
            : 0;
    e->location.hasRange = true;
    e->location.parameters.rangeOffset = from;
    e->location.parameters.rangeLength = file_.length - from;
  }
  e->streamId = streamIdOf(track.kind);
  e->requester = &track;
  if (immediate) {
    services_->handleEvent(std::move(e));
  } else {
    services_->handleEventDelayed(track.timer, delayMs, std::move(e));
  }
}

void HlsPlaylistReloads::playlistLoaded(Track& track, const std::vector<uint8_t>& body) {
  if (track.retired) return;
  auto playlist = std::make_unique<HlsManifest>(directoryOf(track.url), fileOf(track.url));
  uint32_t first = 0;
  uint32_t last = 0;
  if (!playlist->load(body.data(), body.size(), track.url, "", "") ||
      !playlist->segmentRange(first, last, kLonePath)) {
    playlistFailed(track, 0, 200, true);
    return;
  }
  // The manifest keeps no live flag or target duration for a lone playlist's first load: the
  // playlist parser's own answers.
  std::unique_ptr<M3u8Parser> parser = playlist->createParser(body.data(), body.size(), track.url);
  parser->parse();
  track.live = parser->isLive();
  track.targetMs = parser->targetDurationMs();
  track.changed = !track.loaded || first != track.first || last != track.last;
  if (track.loaded && track.playlist && first != track.first) track.windowStartMs = movedWindowStart(track, first);
  track.playlist = std::move(playlist);
  track.first = first;
  track.last = last;
  track.loaded = true;
  if (deliveryMode_ == 3) nearLiveLatched_ = true;
  if (track.kind == 1) {
    tellPresentation(track);
    if (track.live) reportLiveEdge(track);
    checkWindowBounds(track);
  }
  if (track.switching) {
    // The chosen variant's playlist: the walk goes on after the current segment.
    track.switching = false;
    track.waitingForReload = false;
    fetchNext(track);
    return;
  }
  if (track.waitingForReload) {
    track.waitingForReload = false;
    fetchNext(track);
    return;
  }
  if (positioned_ && streamState_ == 2 && track.current < 0 && track.inFlight < 0) {
    fetchNext(track);
    return;
  }
  for (auto& t : tracks_)
    if (!t->loaded) return;
  if (positioned_ || services_ == nullptr) return;
  positioned_ = true;
  playStarts(positionStartMs());
  services_->handleEvent(std::make_shared<EPositionComplete>(true));
}

void HlsPlaylistReloads::tellPresentation(Track& track) {
  if (consumer_ == nullptr) return;
  if (track.targetMs > 0 && track.targetMs != toldTargetMs_) {
    toldTargetMs_ = track.targetMs;
    consumer_->targetDuration(track.targetMs);
  }
  int32_t lastMs = 0;
  const int32_t durationMs = track.playlist->playlistDuration(kLonePath, lastMs);
  const int32_t live = track.live ? 1 : 0;
  if (live == toldLive_ && durationMs == toldDurationMs_) return;
  toldLive_ = live;
  toldDurationMs_ = durationMs;
  consumer_->presentation(track.live, durationMs);
}

void HlsPlaylistReloads::scheduleReload(Track& track) {
  if (stopped_ || services_ == nullptr) return;
  const int32_t now = services_->now();
  int32_t due = 0;
  if (track.changed) {
    ReloadQuery q;
    q.now = now;
    q.tuneTime = tuneTime_;
    q.requestTime = track.requestTime;
    q.loaded = true;
    q.live = true;
    q.targetDurationMs = track.targetMs;
    q.changed = true;
    due = playlistReloadDue(q).due;
  } else {
    // Without a consumer buffer to ask, the level and horizon count as ample.
    const int32_t level = levels_ != nullptr ? levels_->bufferLevelMs() : INT32_MAX;
    const int32_t horizon = levels_ != nullptr ? levels_->horizonMs() : INT32_MAX;
    due = unchangedReloadDue(now, tuneTime_, track.targetMs, level, horizon);
  }
  const PlaylistRequestTime at = spacePlaylistRequest(now, due, true, track.requestTime);
  track.waitingForReload = true;
  track.requestTime = at.due;
  startPlaylistTransfer(track, at.immediate, delayUntil(at.due, now));
}

void HlsPlaylistReloads::playlistFailed(Track& track, int32_t result, int32_t status, bool unreadable) {
  if (track.retired || stopped_ || services_ == nullptr) return;
  if (!(track.loaded && track.live)) {
    // A complete playlist's failure goes to the element with the document mapping (an
    // unreadable body as 11); only its answer 1 tries the playlist again.
    const int32_t code = unreadable ? 11 : positioningStatusCode(result, status);
    StatusSink* sink = services_->statusSink();
    const int32_t answer = sink != nullptr ? sink->reportStatus(code) : 0;
    if (answer != 1) {
      stopped_ = true;
      for (auto& t : tracks_)
        if (t->timer) t->timer->cancel();
      if (!positioned_) {
        positioned_ = true;
        services_->handleEvent(std::make_shared<EPositionComplete>(false));
      }
      return;
    }
  }
  // Again once 500 ms have passed since the failed request.
  const int32_t now = services_->now();
  const PlaylistRequestTime at = spacePlaylistRequest(now, now, true, track.requestTime);
  track.requestTime = at.due;
  startPlaylistTransfer(track, at.immediate, delayUntil(at.due, now));
}

void HlsPlaylistReloads::fileTailLoaded(Track& track, const std::vector<uint8_t>& body) {
  if (track.retired) return;
  ClockTime first, last;
  // A body longer than the tail asked for (a server that sent the whole file after all) is
  // read from its own last bytes.
  const size_t from = body.size() > fileProbeBytes_ ? body.size() - fileProbeBytes_ : 0;
  if (!transportStreamStamps(body.data() + from, body.size() - from, first, last)) {
    // Unreadable: its retry asks for the tail again.
    playlistFailed(track, 0, 200, true);
    return;
  }
  track.fetchingTail = false;
  // The tail may lie in the head (a short file): the span runs to the later of the two.
  file_.last = ClockTime::isBefore(last, file_.first) ? file_.first : last;
  const std::string text = transportStreamRangePlaylist(documentUrl_, file_.length, file_.first,
                                                        file_.last, fileSegmentBytes_);
  body_.assign(text.begin(), text.end());
  fileSegmentBytes_ = fileSegmentBytes(file_.length, fileSegmentBytes_);
  playlistLoaded(track, body_);
}

bool HlsPlaylistReloads::waitForHeldBytes(const Track& track) {
  if (file_.length == 0 || track.kind != 1 || services_ == nullptr) return false;
  if (held_->held() + fileSegmentBytes_ <= kHeldFileSegments * fileSegmentBytes_) return false;
  paused_ = true;
  services_->handleEventDelayed(offPeriodTimer_, kHeldBytesWaitMs,
                                std::make_shared<ENetworkOffPeriod>());
  return true;
}

void HlsPlaylistReloads::setReloadOrigin(uint32_t timeMs, int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track == nullptr || track->carried) return;
  if (track->timer) track->timer->cancel();
  track->requestTime = static_cast<int32_t>(timeMs);
}

void HlsPlaylistReloads::onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                                   uint32_t timeMs) {
  // The playlist itself comes with the track's own report; an answer that is no success
  // is the playlist's failure.
  if (status >= 300) onManifestReloadFailed(report, status, timeMs, kind);
}

void HlsPlaylistReloads::onManifestReloadFailed(const TransferReport*, int32_t status, uint32_t, int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && !track->carried) playlistFailed(*track, -1, status);
}

}  // namespace orbel::abr
