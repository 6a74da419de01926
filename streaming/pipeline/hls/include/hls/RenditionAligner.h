#pragma once
// Where an audio or subtitle segment of an HLS rendition belongs against the video segment it
// is to be grouped with: the same one, the next or the previous, and by how many milliseconds
// it is offset. One pending segment per track kind (0 audio, 1 video, 2 subtitles) waits until
// every kind taking part has its time and bytes; then the stream buffer's group opens with the
// offsets as the audio and subtitle bases.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/ClockTime.h"
#include "pipeline/StreamBuffer.h"

namespace orbel::abr {

// What the HLS stream knows of a kind's playlist around its current segment.
class SegmentAvailability {
 public:
  virtual ~SegmentAvailability() = default;
  virtual bool hasNext(int32_t kind) = 0;
  virtual bool hasPrevious(int32_t kind) = 0;
};

struct PendingSegment {
  SegmentEntry entry;  // duration, data, piece owner and pieces, values, marks
  bool present = false;
  uint64_t firstPts = ~uint64_t{0};  // 90 kHz; all ones while unset
  bool dropped = false;
  bool received = false;
  bool durationKnown = false;
  int32_t offsetMs = 0;
  int32_t replaceCount = 0;

  bool hasPts() const { return firstPts != ~uint64_t{0}; }
  ClockTime start() const { return hasPts() ? ClockTime::fromPcr(firstPts, 0) : ClockTime(); }
};

// How a segment lies against a video segment.
enum class Alignment : int32_t { kAligned = 0, kAhead = 1, kBehind = 2 };

// The alignment test: ahead when it starts more than the limit (the video's duration when
// `useVideoDuration`, else 300 ms) after the video's start; behind when it ends no later than
// 300 ms after the video's start.
Alignment alignmentOf(ClockTime videoStart, int32_t videoMs, ClockTime start, int32_t ms,
                      bool useVideoDuration);

class RenditionAligner {
 public:
  // Classification results.
  static constexpr int32_t kAbsent = 0;
  static constexpr int32_t kUnmatched = 1;
  static constexpr int32_t kNoTime = 2;
  static constexpr int32_t kInPlace = 3;
  static constexpr int32_t kNextVideo = 4;
  static constexpr int32_t kPreviousVideo = 5;

  explicit RenditionAligner(SegmentAvailability* availability);
  ~RenditionAligner();
  RenditionAligner(const RenditionAligner&) = delete;
  RenditionAligner& operator=(const RenditionAligner&) = delete;

  // The first time reported for the kind's segment (later ones are ignored); then the check.
  void setFirstPts(int32_t kind, uint64_t pts);
  // The video segment's time and duration taken for the kind (a rendition without times).
  void adoptVideoTime(int32_t kind);
  // The kind's bytes arrived. True when the group cannot open yet but every present kind is
  // in: the offsets have been computed from what is there.
  bool setSegment(int32_t kind, std::shared_ptr<DownloadedFragment> data,
                  std::shared_ptr<HttpTransport> owner, std::vector<TransferPiece> pieces);
  // As setSegment without bytes; true (and the kind's received mark cleared) when every present
  // kind has been received.
  bool markReceived(int32_t kind);
  void setDuration(int32_t kind, int32_t ms);
  // The kind's pending segment released (pieces back to their owner) and replaced by an empty
  // one taking part or not.
  void replace(int32_t kind, bool present);
  bool isKept(int32_t kind) { return !entry(kind).dropped; }
  int32_t replaceCountOf(int32_t kind) {
    PendingSegment& p = entry(kind);
    return p.present ? p.replaceCount : 0;
  }
  int32_t classify(int32_t kind);
  // The kind's start (invalid while unknown or when it takes no part) and its duration.
  ClockTime foundTime(int32_t kind, int32_t& durationMs);
  bool needsSegment(int32_t kind) {
    PendingSegment& p = entry(kind);
    return p.present && !p.entry.data;
  }
  // Opens the buffer's group with the offsets and hands it the pending segments (video, audio,
  // subtitles); the entries are emptied and resets are suppressed until allowReset.
  void openGroup(StreamBuffer& buffer);
  // Every entry released and emptied, in the order video, audio, subtitles; the kinds keep
  // whether they take part. Nothing while suppressed.
  void reset();
  void allowReset() { resetSuppressed_ = false; }
  bool aligned() const { return aligned_; }
  const PendingSegment& pending(int32_t kind) { return entry(kind); }

 private:
  PendingSegment& entry(int32_t kind) { return pending_[kind]; }
  bool check();
  void afterTimeStored();
  bool allPresentReceived();
  bool allPresentTimed();
  void computeOffsets();
  // The offset of `p` against the video segment, its neighbours included; false when none
  // aligns.
  bool offsetAgainstVideo(int32_t kind, const PendingSegment& p, int32_t& offsetMs, int32_t& which);
  static void empty(PendingSegment& p, bool releasePieces);

  std::map<int32_t, PendingSegment> pending_;
  bool aligned_ = false;
  bool resetSuppressed_ = false;
  SegmentAvailability* availability_;
};

}  // namespace orbel::abr
