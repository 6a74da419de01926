#pragma once
// The fragmented-MP4 context of a stream's segment handlers: the timeline of the fragments'
// decode times and the one the sample extractors map onto.

#include <cstdint>
#include <vector>

#include "parsers/samples/TimelineRebaser.h"
#include "pipeline/handlers/SegmentContext.h"

namespace orbel::abr {

struct Mp4Context : SegmentContext {
  SegmentFormat formatCode() const override { return SegmentFormat::kFragmentedMp4; }

  std::vector<uint8_t> spare;
  bool selectionApplied = false;
  TimelineRebaser fragmentTimeline;
  TimelineRebaser sampleTimeline;
};

}  // namespace orbel::abr
