#pragma once
// Passes a subtitle fragment's mdat payload on as one timed piece.

#include "parsers/samples/TimelineRebaser.h"
#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

class SegmentMediaOperation;

class Mp4PayloadExtractor : public SampleExtractor {
 public:
  static constexpr uint32_t kToleranceMs = 500;

  explicit Mp4PayloadExtractor(TimelineRebaser* mapper) : mapper_(mapper) {}

  // For a subtitle operation (kind 3): one whole-payload op, and the operation's read offset
  // set to the first mdat's payload; any other kind only moves the timeline on.
  void passWholePayload(SegmentMediaOperation& operation);

 private:
  TimelineRebaser* mapper_;
};

}  // namespace orbel::abr
