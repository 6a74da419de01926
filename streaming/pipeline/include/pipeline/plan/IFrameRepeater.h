#pragma once
// Plays an I-frame-only fragment: its bytes once, then three repeats without bytes, a
// quarter of its duration apart, scaled by the play rate; the times are not mapped.

#include "pipeline/plan/ChunkSplitter.h"

namespace orbel::abr {

class IFrameRepeater : public ChunkSplitter {
 public:
  int64_t split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                ClockTime& runningTime) override;
};

}  // namespace orbel::abr
