#pragma once
// Cuts a fragmented-MP4 media segment's track run into ops of whole samples of about 100 ms,
// timed on the continuous output timeline; no sample byte is copied.

#include "parsers/samples/TimelineRebaser.h"
#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

class SegmentMediaOperation;

class Mp4SampleSplitter : public SampleExtractor {
 public:
  static constexpr uint32_t kOpMs = 100;
  static constexpr uint32_t kToleranceMs = 500;

  explicit Mp4SampleSplitter(TimelineRebaser* mapper) : mapper_(mapper) {}

  // A fragment start, the data ops, a fragment end (and a counted end when asked); an
  // operation of kind 6 only moves the timeline on by its stored value.
  void splitSamples(SegmentMediaOperation& operation);

 private:
  TimelineRebaser* mapper_;
};

}  // namespace orbel::abr
