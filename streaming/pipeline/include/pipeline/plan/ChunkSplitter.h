#pragma once
// One way of cutting a transport-stream fragment into timed data chunks, and the figures the
// planner's choice between them compares.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/samples/TimelineRebaser.h"

namespace orbel::abr {

class DeliveryPlan;
class SegmentMediaOperation;

// The largest byte distance between two consecutive cut points, the time between them and
// the number of pieces a splitter would make.
struct SplitFigures {
  uint64_t largestGap = 0;
  int64_t gapMs = 0;
  int64_t pieces = 0;
};

class ChunkSplitter {
 public:
  virtual ~ChunkSplitter() = default;
  // Appends the chunks of the operation's fragment to the plan, reading and advancing the
  // running time; returns the milliseconds the chunks span.
  virtual int64_t split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                        ClockTime& runningTime) = 0;
  // Continues the timeline over a fragment that gave no chunk: the mapped running time as
  // `start`, start + durationMs as `end`; the running time moves on by durationMs.
  virtual void extend(int32_t durationMs, ClockTime& runningTime, ClockTime& start, ClockTime& end);

 protected:
  // Null for a splitter whose times are not mapped.
  virtual TimelineRebaser* mapper() { return nullptr; }
};

}  // namespace orbel::abr
