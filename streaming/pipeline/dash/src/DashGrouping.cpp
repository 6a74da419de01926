// The DASH stream's grouping: each video segment with the audio and subtitles that cover it,
// through the stream buffer to the delivery sink.

#include <algorithm>
#include <deque>

#include "DashStreamJobs.h"

#include "pipeline/DeliverySink.h"
#include "pipeline/StreamBuffer.h"

namespace orbel::abr {

namespace {

std::vector<TransferPiece> windowsOf(const DashFragment* fragment) {
  if (fragment == nullptr || fragment->data().empty()) return {};
  const ByteWindow& w = fragment->byteWindow();
  return {TransferPiece{const_cast<uint8_t*>(w.first.data), w.first.length}};
}

}  // namespace

void DashStream::Grouping::fillGroup() {
  for (int32_t kind : {kAudio, kSubtitles}) {
    Kind* k = s_.walk_->kindOf(kind);
    const int32_t slot = kind == kAudio ? StreamBuffer::kAudioSlot : StreamBuffer::kSubtitleSlot;
    while (s_.streamBuffer().needsMore(kind)) {
      if (k != nullptr && !k->ready.empty()) {
        Kind::Ready r = std::move(k->ready.front());
        k->ready.pop_front();
        if (r.fragment) {
          s_.streamBuffer().addSegmentInfo(slot, r.durationMs, r.fragment, kind,
                                           piecesKeptByFragment(), windowsOf(r.fragment.get()));
        } else {
          s_.streamBuffer().addSegment(kind, r.durationMs, nullptr);
        }
      } else if (k == nullptr || k->ended) {
        s_.streamBuffer().addEndMark(kind);
        break;
      } else {
        break;
      }
    }
    // Segment durations are whole milliseconds: a kind that falls short of the video by less
    // than an audio frame once its segments are in is filled by a duration-only entry.
    const SegmentGroup* g = s_.streamBuffer().group();
    if (g != nullptr && k != nullptr && k->ready.empty() && s_.streamBuffer().needsMore(kind)) {
      const auto& entries = kind == kAudio ? g->audio : g->subtitles;
      int64_t sum = kind == kAudio ? g->audioBaseMs : g->subtitleBaseMs;
      for (const SegmentEntry& e : entries) sum += e.durationMs;
      const int64_t shortfall = int64_t{g->targetMs} - sum;
      if (shortfall > 0 && shortfall <= kDashRoundingToleranceMs)
        s_.streamBuffer().addSegment(kind, static_cast<int32_t>(shortfall), nullptr);
    }
  }
}

void DashStream::Grouping::formGroups() {
  if (s_.ended_ || s_.playMode_ == 2) return;
  Kind* video = s_.walk_->kindOf(kVideo);
  if (video == nullptr) return;
  for (;;) {
    if (!s_.groupOpen_ || s_.streamBuffer().isFlushed()) {
      if (video->ready.empty()) {
        if (!video->ended) return;
        break;
      }
      Kind::Ready v = std::move(video->ready.front());
      video->ready.pop_front();
      if (!s_.groupOpen_) {
        // The first group: audio and subtitles from their start against the video's.
        Kind* audio = s_.walk_->kindOf(kAudio);
        Kind* text = s_.walk_->kindOf(kSubtitles);
        auto baseOf = [&](Kind* k) {
          if (k == nullptr || k->ready.empty()) return 0;
          return std::max(0, k->ready.front().startMs - v.startMs);
        };
        s_.streamBuffer().openGroup(v.durationMs, audio != nullptr, baseOf(audio), text != nullptr,
                                    baseOf(text));
        s_.groupOpen_ = true;
      } else {
        s_.streamBuffer().openGroupCarrying(v.durationMs);
      }
      if (v.fragment) {
        s_.streamBuffer().addSegmentInfo(StreamBuffer::kVideoSlot, v.durationMs, v.fragment, kVideo,
                                         piecesKeptByFragment(), windowsOf(v.fragment.get()));
      } else {
        s_.streamBuffer().addSegment(kVideo, v.durationMs, nullptr);
      }
      s_.handedOn_.groupVideo(v.startMs, v.durationMs);
    }
    fillGroup();
    if (!s_.streamBuffer().isComplete()) return;
    s_.streamBuffer().flush(*s_.deliverySink_, 0);
    s_.handedOn_.groupFlushed();
  }
  // The video has ended: the others end with it once their segments are in.
  for (auto& k : s_.kinds_)
    if (!k->ended) return;
  if (!s_.groupOpen_) {
    s_.streamBuffer().openGroup(0, false, 0, false, 0);
    s_.groupOpen_ = true;
  }
  // What the others hold beyond the last video segment goes out in a group of its own.
  int32_t rest = 0;
  for (int32_t kind : {kAudio, kSubtitles}) {
    Kind* k = s_.walk_->kindOf(kind);
    int32_t sum = 0;
    if (k != nullptr)
      for (const auto& r : k->ready) sum += r.fragment ? r.durationMs : 0;
    rest = std::max(rest, sum);
  }
  if (rest > 0) {
    s_.streamBuffer().openGroupCarrying(rest);
    s_.streamBuffer().addEndMark(kVideo);
    for (int32_t kind : {kAudio, kSubtitles}) {
      Kind* k = s_.walk_->kindOf(kind);
      const int32_t slot = kind == kAudio ? StreamBuffer::kAudioSlot : StreamBuffer::kSubtitleSlot;
      for (Kind::Ready& r : k != nullptr ? k->ready : std::deque<Kind::Ready>{}) {
        if (!r.fragment) continue;
        s_.streamBuffer().addSegmentInfo(slot, r.durationMs, r.fragment, kind,
                                         piecesKeptByFragment(), windowsOf(r.fragment.get()));
      }
      if (k != nullptr) k->ready.clear();
    }
    s_.streamBuffer().flush(*s_.deliverySink_, 0);
  }
  s_.streamBuffer().openGroupCarrying(0);
  for (int32_t kind : {kVideo, kAudio, kSubtitles}) s_.streamBuffer().addEndMark(kind);
  s_.walk_->endIfDone();
}

}  // namespace orbel::abr
