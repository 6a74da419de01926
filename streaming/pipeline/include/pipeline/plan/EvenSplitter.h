#pragma once
// Cuts a fragment into equal pieces of whole 752-byte units, one per 200 ms of its duration
// (the piece splitter's cut), each due at its even share of the duration.

#include "pipeline/plan/ChunkSplitter.h"
#include "base/PieceSplitter.h"

namespace orbel::abr {

class EvenSplitter : public ChunkSplitter {
 public:
  static constexpr uint32_t kToleranceMs = 250;

  int64_t split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                ClockTime& runningTime) override;

 protected:
  TimelineRebaser* mapper() override { return &mapper_; }

 private:
  TimelineRebaser mapper_;
  PieceSplitter pieces_;
};

}  // namespace orbel::abr
