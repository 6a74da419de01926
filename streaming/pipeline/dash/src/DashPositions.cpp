// The DASH stream's positions and live reports: the play position on the MPD's timeline and
// the video window for the base's resolver, the edge of a dynamic presentation and the
// near-live report; with them the stream's control operations, the hand-over of complete
// groups and the subtitle walk that follows a changed subtitle choice while streaming.

#include <algorithm>
#include <climits>

#include "DashPresentation.h"
#include "DashStreamJobs.h"
#include "dash/DashStream.h"
#include "parsers/dash/DashManifest.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/stream/StreamControlOperation.h"
#include "session/SessionTask.h"

namespace orbel::abr {

namespace {

int32_t clampMs(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

bool DashStream::readingMs(int64_t& ms) {
  ms = positions_->playPositionMs();
  return true;
}

bool DashStream::checkSubtitles(uint32_t) {
  if (streamState_ != 2 || stopped_ || playMode_ == 2) return false;
  // The old walk is retired: a late report of its transfer finds it emptied.
  for (auto it = kinds_.begin(); it != kinds_.end(); ++it) {
    Kind& old = **it;
    if (old.kind != kSubtitles) continue;
    if (old.timer && old.timer->cancel()) old.busy = false;
    old.timer.reset();
    old.retired = true;
    old.ready.clear();
    old.bytes.reset();
    retiredKinds_.push_back(std::move(*it));
    kinds_.erase(it);
    break;
  }
  StreamBuffer& buffer = streamBuffer();
  if (subtitlePath_.empty()) {
    // The groups expect no more subtitles: a group that waited only for them is complete and
    // goes out now, and the session lets the downloads go on; any other group goes on as it is.
    buffer.setSubtitles(false, 0);
    if (!buffer.isComplete() || buffer.isFlushed()) return false;
    tick();
    return true;
  }
  // The new subtitles from the start of the group being formed (or of the next one).
  int64_t fromMs = handedOn_.formingGroupStartMs(!groupOpen_ || streamBuffer().isFlushed());
  if (fromMs < 0) {
    const Kind* video = walk_->kindOf(kVideo);
    fromMs = video != nullptr ? std::max(video->segmentStartMs, 0) : 0;
  }
  kinds_.push_back(std::make_unique<Kind>(*this, kSubtitles, subtitlePath_));
  Kind& text = *kinds_.back();
  int32_t offsetMs = 0;
  if (manifest_->indexKnown(text.path)) {
    uint32_t n = 0;
    int32_t startMs = 0;
    if (manifest_->numberAt(text.path, clampMs(fromMs), n)) {
      text.number = n;
      // A segment that began before the group covers less of it than its duration.
      if (manifest_->startTime(text.path, n, startMs)) offsetMs = clampMs(fromMs - startMs);
    }
  } else {
    // Its index first; the number follows from the time once the index is in.
    text.switchAtMs = clampMs(fromMs);
  }
  if (groupOpen_) {
    // What the old track gave the group being formed goes; the new one fills it from where
    // the group starts in the new track's first segment. (The session hands its clock as
    // `now`: as the subtitles' offset in the group it would place them by the session's age.)
    buffer.setSubtitles(false, 0);
    buffer.setSubtitles(true, offsetMs);
  }
  walk_->pace(text, text.number);
  return false;
}

void DashStream::tick() {
  if (streamState_ == 2 && !stopped_) grouping_->formGroups();
}

void DashStream::PositionReports::checkWindowBounds() {
  int32_t startMs = 0;
  int32_t endMs = 0;
  if (!videoWindow(startMs, endMs)) return;
  // A dynamic presentation's default start: its live start segment, as positioning takes it.
  int32_t liveStartMs = startMs;
  if (s_.isDynamic()) {
    int32_t at = 0;
    uint32_t number = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    if (s_.manifest_->liveStart(s_.videoPath_, at, number)) {
      liveStartMs = at;
    } else if (s_.manifest_->range(s_.videoPath_, first, last)) {
      number = last;
    }
    int32_t segmentStartMs = 0;
    if (s_.manifest_->startTime(s_.videoPath_, number, segmentStartMs))
      liveStartMs = segmentStartMs;
  }
  // A dynamic presentation's window is dated: the MPD's timeline starts at its availability
  // start, and the segment times count from the first period's start on it. A static one's is
  // not (its times are the media's own).
  ClockTime reference;
  const DashManifest& mpd = s_.manifest_->manifest();
  const uint64_t availabilityMs = mpd.availabilityStartMs();
  if (s_.isDynamic() && availabilityMs != 0)
    reference = ClockTime::fromTicks(availabilityMs + mpd.timelineStartMs() +
                                     static_cast<uint64_t>(int64_t{startMs}));
  s_.windowKnown(startMs, endMs, s_.isDynamic(), clampMs(int64_t{liveStartMs} - startMs),
                 reference);
}

bool DashStream::PositionReports::videoWindow(int32_t& startMs, int32_t& endMs) const {
  uint32_t first = 0;
  uint32_t last = 0;
  int32_t lastStart = 0;
  if (s_.videoPath_.empty() || !s_.manifest_->range(s_.videoPath_, first, last) ||
      !s_.manifest_->startTime(s_.videoPath_, first, startMs) ||
      !s_.manifest_->startTime(s_.videoPath_, last, lastStart))
    return false;
  endMs = clampMs(int64_t{lastStart} + std::max(s_.manifest_->duration(s_.videoPath_, last), 0));
  return true;
}

int64_t DashStream::PositionReports::playPositionMs() const {
  if (!s_.handedOn_.anyHandedOn()) {
    // Nothing handed on since the position: the video segment it began at.
    for (const auto& k : s_.kinds_) {
      int32_t startMs = 0;
      if (k->kind == kVideo && k->startNumber >= 0 && k->startNumber <= UINT32_MAX &&
          s_.manifest_->startTime(k->path, static_cast<uint32_t>(k->startNumber), startMs))
        return startMs;
    }
    return s_.seekOffsetMs_;
  }
  return s_.handedOn_.position(s_.level_ != nullptr ? s_.level_->bufferLevelMs() : 0);
}

void DashStream::PositionReports::tellPresentation() {
  if (s_.listener_ == nullptr) return;
  const bool live = s_.isDynamic();
  int32_t durationMs = 0;
  if (live) {
    int32_t startMs = 0;
    int32_t endMs = 0;
    if (videoWindow(startMs, endMs)) durationMs = std::max(endMs - startMs, 0);
  } else {
    durationMs = s_.manifest_->presentationDurationMs(s_.pathOf(kVideo));
  }
  if (toldPresentation_ && live == toldLive_ && durationMs == toldDurationMs_) return;
  toldPresentation_ = true;
  toldLive_ = live;
  toldDurationMs_ = durationMs;
  s_.listener_->presentation(live, durationMs);
}

void DashStream::PositionReports::reportLiveEdge() {
  int32_t startMs = 0;
  int32_t edgeMs = 0;
  if (!s_.isDynamic() || !videoWindow(startMs, edgeMs)) return;
  if (s_.listener_ != nullptr && edgeMs != toldEdgeMs_) {
    toldEdgeMs_ = edgeMs;
    s_.listener_->liveEdge(edgeMs);
  }
  const int64_t distance = int64_t{edgeMs} - playPositionMs();
  const int64_t threshold =
      s_.settings_.nearLiveThresholdMs > 0
          ? s_.settings_.nearLiveThresholdMs
          : int64_t{3} * std::max(s_.manifest_->averageDuration(s_.videoPath_), 1000);
  // At the newest segment once the video walk took the last one the MPD lists.
  uint32_t first = 0;
  uint32_t last = 0;
  const Kind* video = s_.walk_->kindOf(kVideo);
  const bool atNewest = video != nullptr && s_.manifest_->range(video->path, first, last) &&
                        video->current >= int64_t{last};
  nearLive_.update(distance, threshold, atNewest, [&](int64_t d) {
    if (s_.listener_ != nullptr) s_.listener_->nearLive(clampMs(d));
  });
}

}  // namespace orbel::abr
