// The HLS stream's grouping of audio and subtitles with their video: the first group
// aligned by the kinds' times, each later one filled by duration, every complete group handed
// to the delivery side, and the end once every kind has ended.

#include "hls/HlsStream.h"

#include "HlsStreamTrack.h"

#include "pipeline/DeliverySink.h"
#include "pipeline/stream/EndMarker.h"

#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

using namespace hlsstream;

namespace {

int32_t slotOf(int32_t kind) {
  return kind == 1 ? StreamBuffer::kVideoSlot
                   : kind == 0 ? StreamBuffer::kAudioSlot : StreamBuffer::kSubtitleSlot;
}

}  // namespace

void HlsGrouping::dropGroups() {
  aligner_.reset();
  streamBuffer().release();
  groupOpen_ = false;
  for (auto& track : tracks_) track->ready.clear();
}

void HlsGrouping::endIfDone() {
  if (playMode_ == 2) {
    trickEndIfDone();
  } else {
    formGroups();
  }
}

void HlsGrouping::signalEndOfStream() {
  if (!ended_) return;
  if (services_ != nullptr) services_->handleEvent(std::make_shared<EEndOfStream>());
  sendEndMarker(deliverySink());
}

bool HlsGrouping::openFirstGroup() {
  Track* video = trackOfKind(1);
  if (video == nullptr || video->ready.empty() || !aligner_) return false;
  // Every other kind has its first segment, or has ended without one.
  for (int32_t kind : {0, 2}) {
    Track* t = trackOfKind(kind);
    if (t != nullptr && t->ready.empty() && !t->ended) return false;
  }
  RenditionAligner& a = *aligner_;
  const ReadySegment& v = video->ready.front();
  // How often each kind's segment did not fit; from the fourth attempt on it is not aligned
  // any more but takes the video's time.
  int32_t misses[3] = {0, 0, 0};
  // Each kind's first segment against the video's: one that lies before it is passed over;
  // one after it is waited for a bounded number of times, then taken at the video's time.
  for (int attempt = 0; attempt < 16; ++attempt) {
    a.replace(1, true);
    a.setDuration(1, v.durationMs);
    a.setSegment(1, v.fragment, piecesKeptByFragment(), v.pieces());
    for (int32_t kind : {0, 2}) {
      Track* t = trackOfKind(kind);
      const bool present = t != nullptr && !t->ready.empty();
      if (a.pending(kind).present != present || present) a.replace(kind, present);
      if (!present) continue;
      const ReadySegment& r = t->ready.front();
      a.setDuration(kind, r.durationMs);
      a.setSegment(kind, r.fragment, piecesKeptByFragment(), r.pieces());
    }
    if (v.firstPts == kNoMediaTime) {
      // No time in the video: the others cannot be placed against it; taken as they are.
      a.openGroup(streamBuffer());
    } else {
      a.setFirstPts(1, v.firstPts);
      mediaGroups_.markUsed(video->url);
      mediaGroups_.setTime(video->url, ClockTime::fromPcr(v.firstPts, 0), v.durationMs);
      for (int32_t kind : {0, 2}) {
        Track* t = trackOfKind(kind);
        if (t == nullptr || !a.pending(kind).present) continue;
        const ReadySegment& r = t->ready.front();
        mediaGroups_.markUsed(t->url);
        if (r.firstPts != kNoMediaTime) {
          mediaGroups_.touch(t->url);
          mediaGroups_.checkAligned(video->url, t->url, ClockTime::fromPcr(r.firstPts, 0),
                                    kind == 2);
        }
        if (r.firstPts == kNoMediaTime || misses[kind] >= 3) {
          a.adoptVideoTime(kind);
        } else {
          a.setFirstPts(kind, r.firstPts);
        }
      }
      if (!a.aligned()) {
        bool waiting = false;
        for (int32_t kind : {0, 2}) {
          Track* t = trackOfKind(kind);
          if (t == nullptr || !a.pending(kind).present || a.isKept(kind)) continue;
          ++misses[kind];
          const ReadySegment& r = t->ready.front();
          const Alignment where =
              alignmentOf(ClockTime::fromPcr(v.firstPts, 0), v.durationMs,
                          ClockTime::fromPcr(r.firstPts, 0), r.durationMs, kind == 2);
          if (where == Alignment::kBehind) {
            t->ready.pop_front();
            if (t->ready.empty() && !t->ended) waiting = true;
          }
        }
        if (waiting) return false;
        continue;
      }
      a.openGroup(streamBuffer());
    }
    a.allowReset();
    mediaGroups_.finish(video->url);
    handedOn_.groupVideo(v.positionMs, v.durationMs);
    video->ready.pop_front();
    for (int32_t kind : {0, 2}) {
      Track* t = trackOfKind(kind);
      if (t != nullptr && !t->ready.empty() && streamBuffer().group() != nullptr &&
          ((kind == 0 && streamBuffer().group()->audioExpected) ||
           (kind == 2 && streamBuffer().group()->subtitlesExpected))) {
        mediaGroups_.finish(t->url);
        t->ready.pop_front();
      }
    }
    return true;
  }
  return false;
}

void HlsGrouping::fillGroup() {
  for (int32_t kind : {0, 2}) {
    Track* t = trackOfKind(kind);
    while (streamBuffer().needsMore(kind)) {
      if (t != nullptr && !t->ready.empty()) {
        ReadySegment r = std::move(t->ready.front());
        t->ready.pop_front();
        streamBuffer().addSegmentInfo(slotOf(kind), r.durationMs, r.fragment, kind, piecesKeptByFragment(),
                               r.pieces());
      } else if (t == nullptr || t->ended) {
        streamBuffer().addEndMark(kind);
        break;
      } else {
        break;
      }
    }
  }
}

void HlsGrouping::formGroups() {
  groupReadySegments();
  // Kinds held back go on once the groups have taken some of their segments.
  if (stopped_ || ended_) return;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    Track& track = *tracks_[i];
    if (!track.heldBack || track.ready.size() >= kMaxWaitingSegments) continue;
    track.heldBack = false;
    fetchNext(track);
  }
}

void HlsGrouping::groupReadySegments() {
  DeliverySink& sink = deliverySink();
  Track* video = trackOfKind(1);
  if (video == nullptr || ended_) return;
  for (;;) {
    if (!groupOpen_) {
      if (!openFirstGroup()) {
        if (!(video->ready.empty() && video->ended)) return;
        // Nothing to group ever: the end alone.
        streamBuffer().openGroup(0, false, 0, false, 0);
      }
      groupOpen_ = true;
    } else if (streamBuffer().isFlushed()) {
      if (video->ready.empty()) {
        if (!video->ended) return;
        break;
      }
      ReadySegment v = std::move(video->ready.front());
      video->ready.pop_front();
      handedOn_.groupVideo(v.positionMs, v.durationMs);
      streamBuffer().openGroupCarrying(v.durationMs);
      streamBuffer().addSegmentInfo(StreamBuffer::kVideoSlot, v.durationMs, v.fragment, 1,
                             piecesKeptByFragment(), v.pieces());
    }
    if (streamBuffer().group() != nullptr && !streamBuffer().group()->video.present) break;
    fillGroup();
    if (!streamBuffer().isComplete()) return;
    // Held delivery: the first group handed on since the mode applied sets the latch.
    if (deliveryMode_ == 3 && liveEdgeLatch() < 0 && streamBuffer().group()->video.data)
      setLiveEdgeLatch(streamBuffer().videoSegmentNumber());
    streamBuffer().flush(sink, 0);
    handedOn_.groupFlushed();
  }
  // The video has ended: the others end with it once their downloads are done.
  for (auto& track : tracks_)
    if (!track->ended) return;
  streamBuffer().openGroupCarrying(0);
  // What the other kinds have beyond the video's end (an audio rendition's last frames) goes
  // in the last group, before their end marks.
  bool tail = false;
  if (const SegmentGroup* last = streamBuffer().group()) {
    for (int32_t kind : {0, 2}) {
      Track* t = trackOfKind(kind);
      if (t == nullptr || !(kind == 0 ? last->audioExpected : last->subtitlesExpected)) continue;
      for (; !t->ready.empty(); t->ready.pop_front(), tail = true) {
        const ReadySegment& r = t->ready.front();
        streamBuffer().addSegmentInfo(slotOf(kind), r.durationMs, r.fragment, kind, piecesKeptByFragment(),
                               r.pieces());
      }
    }
  }
  for (int32_t kind : {1, 0, 2}) streamBuffer().addEndMark(kind);
  if (!streamBuffer().allEnded()) return;
  if (tail) streamBuffer().flush(sink, 0);
  ended_ = true;
  for (auto& track : tracks_) track->ready.clear();
  signalEndOfStream();
}

void HlsGrouping::tick() {
  if (streamState_ == 2 && !stopped_) formGroups();
}

}  // namespace orbel::abr
