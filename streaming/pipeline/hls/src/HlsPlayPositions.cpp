// The HLS stream's positions and live reports: the play position on the stream's timeline, a
// live window's moves across reloads, the live edge, the near-live report and the video
// window to the base's resolver and position-bound check; with them the delivery mode.

#include <algorithm>
#include <climits>

#include "HlsStreamTrack.h"
#include "hls/HlsStream.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/stream/StreamControlOperation.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

namespace {

int32_t clampMs(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t HlsPlayPositions::windowLengthMs(const Track& track) const {
  if (!track.playlist) return 0;
  int32_t startMs = 0;
  SegmentDetails details;
  if (!track.playlist->segmentStartTime(kLonePath, track.last, startMs) ||
      !track.playlist->segmentDetails(kLonePath, track.last, details))
    return 0;
  return clampMs(int64_t{startMs} + std::max(details.durationMs, 0));
}

int64_t HlsPlayPositions::movedWindowStart(const Track& track, uint32_t first) const {
  // The old playlist still lists the new first segment: its start there.
  int32_t startMs = 0;
  if (track.playlist && track.playlist->segmentStartTime(kLonePath, first, startMs))
    return track.windowStartMs + startMs;
  // Past the old window's end (a reload late by more than a window): its end and a target
  // duration per segment between.
  const int64_t step = std::max(track.targetMs, 1);
  if (first > track.last)
    return track.windowStartMs + windowLengthMs(track) + int64_t{first - track.last - 1} * step;
  // A window that went back (a playlist that contradicts its last one): by target durations.
  return track.windowStartMs - int64_t{track.first - first} * step;
}

int64_t HlsPlayPositions::positionStartMs() const {
  const Track* video = nullptr;
  for (const auto& t : tracks_)
    if (t->kind == 1) video = t.get();
  if (video == nullptr || !video->playlist) return 0;
  int64_t number = video->first;
  int32_t startMs = 0;
  if (!const_cast<Track*>(video)->sequenceAt(startOffsetMs_, number)) number = video->first;
  if (!const_cast<Track*>(video)->startOf(number, startMs)) startMs = 0;
  return video->windowStartMs + startMs;
}

int64_t HlsPlayPositions::playPositionMs() const {
  // Nothing handed on since the position: the segment it began at.
  if (!handedOn_.anyHandedOn()) return positionStartMs();
  return handedOn_.position(levels_ != nullptr ? levels_->bufferLevelMs() : 0);
}

bool HlsPlayPositions::readingMs(int64_t& ms) {
  const Track* video = trackOfKind(1);
  if (video == nullptr || !video->playlist) return false;
  ms = playPositionMs();
  return true;
}

int32_t HlsPlayPositions::queryPosition(int32_t type) {
  const int32_t answer = MediaStream::queryPosition(type);
  const Track* video = trackOfKind(1);
  if (type == 1 && fromEndNotNegative_ && video != nullptr && !video->live)
    return std::max(answer, 0);
  return answer;
}

void HlsPlayPositions::reportLiveEdge(Track& video) {
  const int32_t edge = windowLengthMs(video);
  if (consumer_ != nullptr && edge != toldEdgeMs_) {
    toldEdgeMs_ = edge;
    consumer_->liveEdge(edge);
  }
  const int64_t distance = video.windowStartMs + edge - playPositionMs();
  const int64_t threshold =
      nearLiveThresholdMs_ > 0 ? nearLiveThresholdMs_ : int64_t{3} * std::max(video.targetMs, 1000);
  // At the newest segment once the walk reached the last one the window lists.
  nearLive_.update(distance, threshold, video.current >= int64_t{video.last}, [&](int64_t d) {
    if (consumer_ != nullptr) consumer_->nearLive(clampMs(d));
  });
}

void HlsPlayPositions::reportLiveEdge(const std::string& key, int32_t kind, int64_t, bool) {
  Track* video = trackOfKind(1);
  if (kind != 1 || video == nullptr || !video->playlist || !video->live) return;
  if (!key.empty() && key != video->url) return;
  reportLiveEdge(*video);
}

ClockTime HlsPlayPositions::windowReference(const Track& track) const {
  SegmentDetails details;
  if (!track.playlist || !track.playlist->segmentDetails(kLonePath, track.first, details) ||
      !details.dateTime.isValid())
    return ClockTime::invalid();
  return ClockTime::fromTicks(details.dateTime.raw());
}

void HlsPlayPositions::checkWindowBounds(const Track& video) {
  // The window on the stream's timeline (a live one moves on across its reloads), dated by
  // its first segment's programme date-time when the playlist gives one; the stream starts a
  // live window at its first segment.
  windowKnown(video.windowStartMs, video.windowStartMs + windowLengthMs(video), video.live, 0,
              windowReference(video));
  // The position starts where the resolver put the request in that window.
  if (!positioned_ && resolver().isResolved()) startOffsetMs_ = resolver().positionMs();
}

void HlsPlayPositions::applyDeliveryMode(int32_t mode) {
  deliveryMode_ = mode;
  nearLiveLatched_ = false;
  setLiveEdgeLatch(-1);
  nearLive_.reset();
}

void HlsPlayPositions::checkLiveEdgeLatch(const Track& video, int64_t number) {
  if (!nearLiveLatched_ || !video.live || deliveryMode_ != 3 || liveEdgeLatch() < 0 ||
      number < liveEdgeLatch())
    return;
  if (consumer_ != nullptr) consumer_->nearLive(0);
  applyDeliveryMode(deliveryMode_);
}

void HlsPlayPositions::setDeliveryMode(uint32_t timeMs, int32_t mode) {
  const int32_t previous = deliveryMode_;
  // Held delivery applies at once, each time it is asked for; another mode when it changes.
  if (mode == 3 || mode != previous) applyDeliveryMode(mode);
  // Paused in trick play: the session positions anew at normal speed.
  if (mode == 1 && previous != 1 && playMode_ == 2 && services_ != nullptr) {
    auto seek = std::make_shared<ExSeekRequest>();
    seek->mode = 2;
    services_->handleEvent(std::move(seek));
  }
  // Out of a pause while streaming: video downloads paused for the buffer go on.
  if (previous == 1 && mode != 1 && streamState_ == 2 && paused_) onNetworkOffPeriodEnd(timeMs);
}

}  // namespace orbel::abr
