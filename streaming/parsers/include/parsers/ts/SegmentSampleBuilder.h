#pragma once
// The builders that turn one downloaded segment into a sample-group container for its
// stream: the packed-audio builder (raw audio led by ID3 tags, cut into timed pieces) and the
// transport-start builder (only where a transport-stream segment starts in time).

#include "parsers/ts/SegmentDownload.h"

namespace orbel::abr {

class SegmentSampleBuilder {
 public:
  virtual ~SegmentSampleBuilder() = default;
  // Once per segment; hands the container to the segment's stream.
  virtual void run(SegmentDownload& segment) = 0;
};

class PackedAudioSampleBuilder : public SegmentSampleBuilder {
 public:
  explicit PackedAudioSampleBuilder(bool skipLeadingId3) : skipLeadingId3_(skipLeadingId3) {}
  // Kind-0 pieces of 752-byte units, one per 200 ms (the first flagged kFirstPiece, the last
  // kLastPiece), a segment-start unit in front, a segment-end unit at start + duration and,
  // for the last segment, a final unit.
  void run(SegmentDownload& segment) override;

 private:
  bool skipLeadingId3_;
};

class TransportStartBuilder : public SegmentSampleBuilder {
 public:
  // One kind-5 unit at the segment's start; nothing for an empty segment or an unknown start.
  void run(SegmentDownload& segment) override;
};

}  // namespace orbel::abr
