#pragma once
// The media stream's segment groups: for each video segment the audio and subtitle segments
// that cover the same time, delivered together once complete, each with a start delay that
// places it relative to the video.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/ClockTime.h"
#include "session/HttpTransport.h"

namespace orbel::abr {

class DeliverySink;
class DownloadedFragment;

// The piece owner of segment entries whose pieces are the bytes of their own fragment (the
// fragment keeps them alive): handing them back has nothing to free.
const std::shared_ptr<HttpTransport>& piecesKeptByFragment();

// One downloaded segment of a group, or the mark that its kind has ended.
struct SegmentEntry {
  int32_t durationMs = 0;
  std::shared_ptr<DownloadedFragment> data;
  std::shared_ptr<HttpTransport> pieceOwner;
  std::vector<TransferPiece> pieces;
  int32_t values[2] = {0, 0};
  bool endMark = false;
  bool durationOnly = false;
  bool present = false;  // for the video entry: it was set

  // Hands the pieces back to their owner and drops the references.
  void release();
};

struct SegmentGroup {
  int32_t targetMs = 0;
  SegmentEntry video;
  bool audioExpected = false;
  int32_t audioBaseMs = 0;
  std::list<SegmentEntry> audio;
  bool subtitlesExpected = false;
  int32_t subtitleBaseMs = 0;
  std::list<SegmentEntry> subtitles;
  bool flushed = false;
};

class StreamBuffer {
 public:
  // Track kinds, and the slots of addSegmentInfo.
  enum Kind : int32_t { kAudio = 0, kVideo = 1, kSubtitles = 2 };
  enum Slot : int32_t { kVideoSlot = 0, kAudioSlot = 1, kSubtitleSlot = 2 };

  StreamBuffer() = default;
  ~StreamBuffer() { release(); }
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  void openGroup(int32_t targetMs, bool audioExpected, int32_t audioBaseMs, bool subtitlesExpected,
                 int32_t subtitleBaseMs);
  // A new group that takes over the old one's expectations, overhangs and end marks.
  void openGroupCarrying(int32_t targetMs);
  // A duration-only entry of a track kind; for audio and subtitles, whether the kind still
  // falls short of the target; false for video and without a group.
  bool addSegment(int32_t kind, int32_t durationMs, std::shared_ptr<DownloadedFragment> data);
  // A media entry in a slot (0 video, 1 audio, 2 subtitles) with the values of `kind`; an
  // unknown slot adds nothing and answers true.
  bool addSegmentInfo(int32_t slot, int32_t durationMs, std::shared_ptr<DownloadedFragment> data,
                      int32_t kind, std::shared_ptr<HttpTransport> pieceOwner,
                      std::vector<TransferPiece> pieces);
  void addEndMark(int32_t kind);
  bool needsMore(int32_t kind) const;
  bool isComplete() const;
  bool anyDurationOnly() const;
  int32_t remainingMs(int32_t kind, int32_t ms) const;
  // The previous subtitle base when subtitles were expected, else 0.
  int32_t setSubtitles(bool expected, int32_t offsetMs);
  int32_t targetMs() const { return group_ ? group_->targetMs : 0; }
  int32_t videoDurationMs() const { return group_ ? group_->video.durationMs : 0; }
  bool isFlushed() const { return group_ && group_->flushed; }
  bool allEnded() const;
  // The caller makes sure that there is a group with video data.
  uint32_t videoSegmentNumber() const;
  void markFirstFrameSent() { firstFrameSent_ = true; }
  // Delivers the group: subtitles, audio, then video (after a byte adjustment for its bytes).
  void flush(DeliverySink& sink, int32_t delayMs);
  void release();
  // Back to a new buffer's state for a new position: the group released and every delivered
  // mark cleared, so the next video operation starts a sequence.
  void startOver();

  std::pair<int32_t, int32_t>& kindValues(int32_t kind) { return kindValues_[kind]; }
  const SegmentGroup* group() const { return group_.get(); }
  bool started() const { return started_; }
  bool firstFrameSent() const { return firstFrameSent_; }
  bool videoSent() const { return videoSent_; }
  bool videoDelivered() const { return videoDelivered_; }
  bool audioDelivered() const { return audioDelivered_; }
  bool subtitlesDelivered() const { return subtitlesDelivered_; }
  ClockTime groupTime() const { return groupTime_; }

 private:
  bool kindComplete(bool expected, int32_t base, const std::list<SegmentEntry>& entries) const;
  bool fallsShort(int32_t kind) const;
  SegmentEntry makeEntry(int32_t durationMs, std::shared_ptr<DownloadedFragment> data,
                         int32_t kind);

  std::unique_ptr<SegmentGroup> group_;
  bool started_ = false;
  bool firstFrameSent_ = false;
  bool videoSent_ = false;
  bool videoDelivered_ = false;
  bool audioDelivered_ = false;
  bool subtitlesDelivered_ = false;
  ClockTime groupTime_ = ClockTime::fromTicks(0);
  std::map<int32_t, std::pair<int32_t, int32_t>> kindValues_;
};

}  // namespace orbel::abr
