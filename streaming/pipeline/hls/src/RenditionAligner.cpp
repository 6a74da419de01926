// The pending segments of the three track kinds and their alignment with the video segment.

#include "hls/RenditionAligner.h"

namespace orbel::abr {

namespace {

constexpr int32_t kToleranceMs = 300;
constexpr int32_t kVideo = StreamBuffer::kVideo;
constexpr int32_t kAudio = StreamBuffer::kAudio;
constexpr int32_t kSubtitles = StreamBuffer::kSubtitles;
constexpr int32_t kWalk[] = {kVideo, kAudio, kSubtitles};

ClockTime shifted(ClockTime t, int64_t ms) {
  ClockTime step = ClockTime::fromMilliseconds(static_cast<uint32_t>(ms < 0 ? -ms : ms));
  return ms < 0 ? ClockTime::difference(t, step) : ClockTime::sum(t, step);
}

int32_t millisecondsBetween(ClockTime later, ClockTime earlier) {
  return static_cast<int32_t>(ClockTime::difference(later, earlier).toMilliseconds());
}

}  // namespace

Alignment alignmentOf(ClockTime videoStart, int32_t videoMs, ClockTime start, int32_t ms,
                      bool useVideoDuration) {
  const int32_t limit = useVideoDuration ? videoMs : kToleranceMs;
  if (ClockTime::isAfter(start, shifted(videoStart, limit))) return Alignment::kAhead;
  if (ClockTime::isBeforeOrEqual(shifted(start, ms), shifted(videoStart, kToleranceMs)))
    return Alignment::kBehind;
  return Alignment::kAligned;
}

RenditionAligner::RenditionAligner(SegmentAvailability* availability)
    : availability_(availability) {
  for (int32_t kind : kWalk) pending_[kind];
}

RenditionAligner::~RenditionAligner() {
  for (auto& [kind, p] : pending_) p.entry.release();
}

void RenditionAligner::empty(PendingSegment& p, bool releasePieces) {
  if (releasePieces) p.entry.release();
  const bool present = p.present;
  p = PendingSegment{};
  p.present = present;
}

void RenditionAligner::setFirstPts(int32_t kind, uint64_t pts) {
  PendingSegment& p = entry(kind);
  if (p.hasPts() || pts == ~uint64_t{0}) return;
  p.firstPts = pts;
  afterTimeStored();
}

void RenditionAligner::adoptVideoTime(int32_t kind) {
  PendingSegment& p = entry(kind);
  if (!p.present) return;
  const PendingSegment& video = entry(kVideo);
  p.firstPts = video.firstPts;
  p.entry.durationMs = video.entry.durationMs;
  afterTimeStored();
}

void RenditionAligner::afterTimeStored() {
  if (check()) {
    aligned_ = true;
  } else if (allPresentTimed()) {
    computeOffsets();
  }
}

bool RenditionAligner::setSegment(int32_t kind, std::shared_ptr<DownloadedFragment> data,
                                  std::shared_ptr<HttpTransport> owner,
                                  std::vector<TransferPiece> pieces) {
  PendingSegment& p = entry(kind);
  // A segment set twice gives the first one's pieces back.
  p.entry.release();
  p.received = true;
  p.entry.data = std::move(data);
  p.entry.pieceOwner = std::move(owner);
  p.entry.pieces = std::move(pieces);
  p.durationKnown = false;
  if (!check() && allPresentReceived()) {
    computeOffsets();
    return true;
  }
  return false;
}

bool RenditionAligner::markReceived(int32_t kind) {
  PendingSegment& p = entry(kind);
  p.received = true;
  p.durationKnown = false;
  if (!check() && allPresentReceived()) computeOffsets();
  if (!allPresentReceived()) return false;
  p.received = false;
  return true;
}

void RenditionAligner::setDuration(int32_t kind, int32_t ms) {
  PendingSegment& p = entry(kind);
  p.entry.durationMs = ms;
  p.durationKnown = true;
}

void RenditionAligner::replace(int32_t kind, bool present) {
  PendingSegment& p = entry(kind);
  const int32_t previous = p.present ? p.replaceCount : 0;
  empty(p, true);
  p.present = present;
  p.replaceCount = previous + 1;
  aligned_ = false;
}

bool RenditionAligner::offsetAgainstVideo(int32_t kind, const PendingSegment& p, int32_t& offsetMs,
                                          int32_t& which) {
  const PendingSegment& video = entry(kVideo);
  const ClockTime videoStart = video.start();
  const ClockTime start = p.start();
  if (!videoStart.isValid() || !start.isValid()) return false;
  const bool useVideoDuration = kind == kSubtitles;
  const int32_t videoMs = video.entry.durationMs;
  const int32_t ms = p.entry.durationMs;
  offsetMs = millisecondsBetween(start, videoStart);
  if (alignmentOf(videoStart, videoMs, start, ms, useVideoDuration) == Alignment::kAligned) {
    which = kInPlace;
    return true;
  }
  if (alignmentOf(shifted(videoStart, videoMs), videoMs, start, ms, useVideoDuration) ==
      Alignment::kAligned) {
    which = kNextVideo;
    return true;
  }
  if (alignmentOf(shifted(videoStart, -int64_t{videoMs}), videoMs, start, ms, useVideoDuration) ==
      Alignment::kAligned) {
    which = kPreviousVideo;
    return true;
  }
  return false;
}

int32_t RenditionAligner::classify(int32_t kind) {
  PendingSegment& p = entry(kind);
  if (kind == kVideo) {
    if (!p.present) return kAbsent;
    p.offsetMs = 0;
    return kInPlace;
  }
  p.offsetMs = 0;
  if (!p.present) return kAbsent;
  if (!p.start().isValid() || !entry(kVideo).start().isValid()) return kNoTime;
  int32_t offset = 0;
  int32_t which = kUnmatched;
  if (!offsetAgainstVideo(kind, p, offset, which)) return kUnmatched;
  p.offsetMs = offset;
  return which;
}

bool RenditionAligner::check() {
  const PendingSegment& video = entry(kVideo);
  if (!video.present || !video.hasPts()) return false;
  bool inPlace = false;
  bool failed = false;
  for (int32_t kind : kWalk) {
    PendingSegment& p = entry(kind);
    const int32_t code = classify(kind);
    switch (code) {
      case kAbsent: break;
      case kInPlace: inPlace = true; break;
      case kNextVideo:
      case kPreviousVideo: {
        const bool neighbourListed =
            availability_ != nullptr &&
            (code == kNextVideo ? availability_->hasNext(kind) : availability_->hasPrevious(kind));
        // Replaced twice already: it is taken as it is, which bounds the wait.
        if (p.replaceCount < 2 && neighbourListed) {
          p.dropped = true;
          failed = true;
        } else {
          inPlace = true;
        }
        break;
      }
      case kNoTime: failed = true; break;
      default:
        p.dropped = true;
        failed = true;
        break;
    }
  }
  return inPlace && !failed;
}

bool RenditionAligner::allPresentReceived() {
  for (auto& [kind, p] : pending_)
    if (p.present && !p.received) return false;
  return true;
}

bool RenditionAligner::allPresentTimed() {
  for (auto& [kind, p] : pending_)
    if (p.present && !p.hasPts()) return false;
  return true;
}

void RenditionAligner::computeOffsets() {
  if (!entry(kVideo).start().isValid()) return;
  for (int32_t kind : {kAudio, kSubtitles}) {
    PendingSegment& p = entry(kind);
    if (!p.present) continue;
    int32_t offset = 0;
    int32_t which = kUnmatched;
    p.offsetMs = offsetAgainstVideo(kind, p, offset, which) ? offset : 0;
  }
}

ClockTime RenditionAligner::foundTime(int32_t kind, int32_t& durationMs) {
  PendingSegment& p = entry(kind);
  if (!p.present) {
    durationMs = 0;
    return ClockTime();
  }
  durationMs = p.entry.durationMs;
  return p.start();
}

void RenditionAligner::openGroup(StreamBuffer& buffer) {
  const PendingSegment& video = entry(kVideo);
  const auto baseOf = [&](int32_t kind) {
    const PendingSegment& p = entry(kind);
    if (!p.present || !p.start().isValid() || !video.start().isValid()) return 0;
    return millisecondsBetween(p.start(), video.start());
  };
  const PendingSegment& audio = entry(kAudio);
  const PendingSegment& subtitles = entry(kSubtitles);
  buffer.openGroup(video.entry.durationMs, audio.present, baseOf(kAudio), subtitles.present,
                   baseOf(kSubtitles));
  for (int32_t kind : kWalk) {
    PendingSegment& p = entry(kind);
    if (!p.present || !p.received) continue;
    if (p.entry.pieces.empty()) {
      buffer.addSegment(kind, p.entry.durationMs, p.entry.data);
    } else {
      const int32_t slot = kind == kVideo   ? StreamBuffer::kVideoSlot
                           : kind == kAudio ? StreamBuffer::kAudioSlot
                                            : StreamBuffer::kSubtitleSlot;
      buffer.addSegmentInfo(slot, p.entry.durationMs, p.entry.data, kind, p.entry.pieceOwner,
                            std::move(p.entry.pieces));
      p.entry.pieces.clear();
    }
  }
  resetSuppressed_ = true;
  aligned_ = false;
  for (auto& [kind, p] : pending_) empty(p, true);
}

void RenditionAligner::reset() {
  if (resetSuppressed_) return;
  aligned_ = false;
  for (int32_t kind : kWalk) empty(entry(kind), true);
  for (auto& [kind, p] : pending_)
    if (kind != kVideo && kind != kAudio && kind != kSubtitles) empty(p, true);
}

}  // namespace orbel::abr
