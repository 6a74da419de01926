#include "pipeline/StreamBuffer.h"

#include <algorithm>

#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"

namespace orbel::abr {

namespace {

class KeptByFragment : public HttpTransport {
 public:
  HttpRequest* createRequest(uint32_t, int32_t, int32_t) override { return nullptr; }
  int32_t destroyRequest(HttpRequest*) override { return 0; }
  int32_t startRequest(HttpRequest*, bool, const TransferStart&) override { return -1; }
  int32_t responseValue(HttpRequest*, const std::string&, const char**) override { return 2; }
  int32_t flushRequest(HttpRequest*) override { return 0; }
  int32_t cancelRequest(HttpRequest*) override { return 0; }
  int32_t releasePieces(bool, int32_t, const TransferPiece*, size_t) override { return 0; }
};

}  // namespace

const std::shared_ptr<HttpTransport>& piecesKeptByFragment() {
  static const std::shared_ptr<HttpTransport> owner = std::make_shared<KeptByFragment>();
  return owner;
}

namespace {

int64_t sumOf(const std::list<SegmentEntry>& entries) {
  int64_t sum = 0;
  for (const SegmentEntry& e : entries) sum += e.durationMs;
  return sum;
}

bool endsWithMark(const std::list<SegmentEntry>& entries) {
  return !entries.empty() && entries.back().endMark;
}

SegmentEntry endMarkEntry() {
  SegmentEntry e;
  e.endMark = true;
  e.present = true;
  return e;
}

}  // namespace

void SegmentEntry::release() {
  if (pieceOwner && !pieces.empty())
    pieceOwner->releasePieces(true, 0, pieces.data(), pieces.size());
  pieces.clear();
  pieceOwner.reset();
  data.reset();
}

void StreamBuffer::openGroup(int32_t targetMs, bool audioExpected, int32_t audioBaseMs,
                             bool subtitlesExpected, int32_t subtitleBaseMs) {
  release();
  group_ = std::make_unique<SegmentGroup>();
  group_->targetMs = targetMs;
  group_->audioExpected = audioExpected;
  group_->audioBaseMs = audioBaseMs;
  group_->subtitlesExpected = subtitlesExpected;
  group_->subtitleBaseMs = subtitleBaseMs;
  started_ = true;
  firstFrameSent_ = false;
  videoSent_ = false;
}

void StreamBuffer::openGroupCarrying(int32_t targetMs) {
  bool videoEnded = false, audioEnded = false, subtitlesEnded = false;
  bool audioExpected = false, subtitlesExpected = false;
  int64_t audioOver = 0, subtitleOver = 0;
  if (group_) {
    const SegmentGroup& old = *group_;
    videoEnded = old.video.endMark;
    audioEnded = endsWithMark(old.audio);
    subtitlesEnded = endsWithMark(old.subtitles);
    audioExpected = old.audioExpected;
    subtitlesExpected = old.subtitlesExpected;
    if (audioExpected) audioOver = old.audioBaseMs + sumOf(old.audio) - old.targetMs;
    if (subtitlesExpected) subtitleOver = old.subtitleBaseMs + sumOf(old.subtitles) - old.targetMs;
  }
  release();
  group_ = std::make_unique<SegmentGroup>();
  group_->targetMs = targetMs;
  group_->audioExpected = audioExpected;
  group_->subtitlesExpected = subtitlesExpected;
  group_->audioBaseMs = static_cast<int32_t>(std::clamp<int64_t>(audioOver, INT32_MIN, INT32_MAX));
  group_->subtitleBaseMs =
      static_cast<int32_t>(std::clamp<int64_t>(subtitleOver, INT32_MIN, INT32_MAX));
  started_ = false;
  videoSent_ = false;
  if (videoEnded) group_->video = endMarkEntry();
  if (audioEnded) group_->audio.push_back(endMarkEntry());
  if (subtitlesEnded) group_->subtitles.push_back(endMarkEntry());
}

SegmentEntry StreamBuffer::makeEntry(int32_t durationMs, std::shared_ptr<DownloadedFragment> data,
                                     int32_t kind) {
  SegmentEntry e;
  e.durationMs = durationMs;
  e.data = std::move(data);
  const auto& values = kindValues_[kind];
  e.values[0] = values.first;
  e.values[1] = values.second;
  e.present = true;
  return e;
}

bool StreamBuffer::fallsShort(int32_t kind) const {
  if (kind == kAudio) return group_->audioBaseMs + sumOf(group_->audio) < group_->targetMs;
  if (kind == kSubtitles) {
    return group_->subtitleBaseMs + sumOf(group_->subtitles) < group_->targetMs;
  }
  return false;
}

bool StreamBuffer::addSegment(int32_t kind, int32_t durationMs,
                              std::shared_ptr<DownloadedFragment> data) {
  if (!group_) return false;
  SegmentEntry e = makeEntry(durationMs, std::move(data), kind);
  e.durationOnly = true;
  switch (kind) {
    case kVideo:
      group_->video.release();
      group_->video = std::move(e);
      return false;
    case kAudio: group_->audio.push_back(std::move(e)); return fallsShort(kAudio);
    case kSubtitles: group_->subtitles.push_back(std::move(e)); return fallsShort(kSubtitles);
    default: return false;
  }
}

bool StreamBuffer::addSegmentInfo(int32_t slot, int32_t durationMs,
                                  std::shared_ptr<DownloadedFragment> data, int32_t kind,
                                  std::shared_ptr<HttpTransport> pieceOwner,
                                  std::vector<TransferPiece> pieces) {
  if (!group_) return false;
  if (slot != kVideoSlot && slot != kAudioSlot && slot != kSubtitleSlot) return true;
  SegmentEntry e = makeEntry(durationMs, std::move(data), kind);
  e.pieceOwner = std::move(pieceOwner);
  e.pieces = std::move(pieces);
  switch (slot) {
    case kVideoSlot:
      group_->video.release();
      group_->video = std::move(e);
      return false;
    case kAudioSlot: group_->audio.push_back(std::move(e)); return fallsShort(kAudio);
    default: group_->subtitles.push_back(std::move(e)); return fallsShort(kSubtitles);
  }
}

void StreamBuffer::addEndMark(int32_t kind) {
  if (!group_) return;
  if (kind == kVideo) {
    group_->video.release();
    group_->video = endMarkEntry();
  } else if (kind == kAudio) {
    group_->audio.push_back(endMarkEntry());
  } else if (kind == kSubtitles) {
    group_->subtitles.push_back(endMarkEntry());
  }
}

bool StreamBuffer::kindComplete(bool expected, int32_t base,
                                const std::list<SegmentEntry>& entries) const {
  if (!expected || endsWithMark(entries) || videoSent_) return true;
  if (started_ && entries.empty()) return false;
  return base + sumOf(entries) >= group_->targetMs;
}

bool StreamBuffer::needsMore(int32_t kind) const {
  if (!group_) return false;
  switch (kind) {
    case kAudio:
      return group_->audioExpected && !kindComplete(true, group_->audioBaseMs, group_->audio);
    case kSubtitles:
      return group_->subtitlesExpected &&
             !kindComplete(true, group_->subtitleBaseMs, group_->subtitles);
    case kVideo: return !group_->video.endMark && group_->video.durationMs == 0 && !videoSent_;
    default: return false;
  }
}

bool StreamBuffer::isComplete() const {
  if (!group_) return false;
  const SegmentEntry& v = group_->video;
  const bool videoSet = v.endMark || v.durationMs != 0 || videoSent_;
  return videoSet && kindComplete(group_->audioExpected, group_->audioBaseMs, group_->audio) &&
         kindComplete(group_->subtitlesExpected, group_->subtitleBaseMs, group_->subtitles);
}

bool StreamBuffer::anyDurationOnly() const {
  if (!group_) return false;
  if (group_->video.durationOnly) return true;
  return std::any_of(group_->audio.begin(), group_->audio.end(),
                     [](const SegmentEntry& e) { return e.durationOnly; });
}

int32_t StreamBuffer::remainingMs(int32_t kind, int32_t ms) const {
  if (!group_) return 0;
  switch (kind) {
    case kAudio:
      return group_->audioExpected
                 ? static_cast<int32_t>(std::max<int64_t>(0, int64_t{ms} - group_->audioBaseMs))
                 : 0;
    case kVideo: return std::max(0, ms);
    case kSubtitles:
      return group_->subtitlesExpected
                 ? static_cast<int32_t>(std::max<int64_t>(0, int64_t{ms} - group_->subtitleBaseMs))
                 : 0;
    default: return 0;
  }
}

int32_t StreamBuffer::setSubtitles(bool expected, int32_t offsetMs) {
  if (!group_) return 0;
  const int32_t previous = group_->subtitlesExpected ? group_->subtitleBaseMs : 0;
  group_->subtitlesExpected = expected;
  group_->subtitleBaseMs = offsetMs == INT32_MIN ? INT32_MAX : -offsetMs;
  if (expected && group_->flushed) {
    openGroupCarrying(0);
    videoSent_ = true;
  } else if (!expected && !group_->flushed) {
    for (SegmentEntry& e : group_->subtitles) e.release();
    group_->subtitles.clear();
  }
  return previous;
}

bool StreamBuffer::allEnded() const {
  if (!group_ || !group_->video.endMark) return false;
  return (!group_->audioExpected || endsWithMark(group_->audio)) &&
         (!group_->subtitlesExpected || endsWithMark(group_->subtitles));
}

uint32_t StreamBuffer::videoSegmentNumber() const {
  return group_->video.data ? group_->video.data->segmentNumber() : 0;
}

void StreamBuffer::flush(DeliverySink& sink, int32_t delayMs) {
  if (!group_) return;
  SegmentGroup& g = *group_;
  std::vector<std::shared_ptr<StreamOperation>> queue;

  // Builds an entry's operation; the entry's pieces go with it.
  auto build = [&](SegmentEntry& e, int32_t kind) -> std::shared_ptr<SegmentMediaOperation> {
    if (e.durationOnly && kind == kVideo)
      return SegmentMediaOperation::durationOnly(kind, e.durationMs);
    auto op = SegmentMediaOperation::fromPieces(static_cast<StreamOperationKind>(kind), e.data,
                                                e.pieceOwner, e.pieces);
    e.pieces.clear();
    e.pieceOwner.reset();
    return op;
  };

  std::shared_ptr<SegmentMediaOperation> video;
  if (!g.video.endMark && !videoSent_ && g.video.present) {
    const bool firstOfSequence = !videoDelivered_;
    video = build(g.video, kVideo);
    if (firstOfSequence && !g.video.durationOnly) {
      video->setStartsSequence(true);
      video->setFirstOfKind(true);
    }
    video->setStartDelayMs(delayMs);
    if (!g.video.durationOnly) {
      videoDelivered_ = true;
      if (g.video.data && g.video.data->hasFirstTime()) groupTime_ = g.video.data->firstTime();
    }
  }
  auto queueKind = [&](std::list<SegmentEntry>& entries, int32_t base, int32_t kind,
                       bool& delivered) {
    int64_t d = int64_t{base} + delayMs;
    for (SegmentEntry& e : entries) {
      if (e.endMark) continue;
      if (!e.durationOnly) {
        auto op = build(e, kind);
        op->setFirstOfKind(!delivered);
        op->setTime(groupTime_);
        op->setStartDelayMs(static_cast<int32_t>(std::clamp<int64_t>(d, 0, INT32_MAX)));
        queue.push_back(std::move(op));
        delivered = true;
      }
      d += e.durationMs;
    }
  };
  if (g.subtitlesExpected)
    queueKind(g.subtitles, g.subtitleBaseMs, kSubtitles, subtitlesDelivered_);
  if (g.audioExpected) queueKind(g.audio, g.audioBaseMs, kAudio, audioDelivered_);
  if (video) {
    if (!g.video.durationOnly) {
      sink.deliver(makeByteAdjustment(static_cast<int32_t>(clampToUnsigned32(
          static_cast<int64_t>(std::min<uint64_t>(video->byteCount(), INT32_MAX))))));
    }
    queue.push_back(video);
  }
  for (auto& op : queue) sink.deliver(std::move(op));
  g.video.data.reset();
  g.flushed = true;
}

void StreamBuffer::release() {
  if (!group_) return;
  if (!group_->flushed) {
    group_->video.release();
    for (SegmentEntry& e : group_->audio) e.release();
    for (SegmentEntry& e : group_->subtitles) e.release();
  }
  group_.reset();
}

void StreamBuffer::startOver() {
  release();
  started_ = false;
  firstFrameSent_ = false;
  videoSent_ = false;
  videoDelivered_ = false;
  audioDelivered_ = false;
  subtitlesDelivered_ = false;
  groupTime_ = ClockTime::fromTicks(0);
  kindValues_.clear();
}

}  // namespace orbel::abr
