#pragma once
// Cuts a transport-stream fragment at every packet that carries a PCR; each chunk is due at
// its PCR, mapped onto the output timeline.

#include "pipeline/plan/ChunkSplitter.h"

namespace orbel::abr {

class PcrSplitter : public ChunkSplitter {
 public:
  static constexpr uint32_t kToleranceMs = 250;

  int64_t split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                ClockTime& runningTime) override;
  // The cut figures without producing chunks.
  static SplitFigures analyse(const SegmentMediaOperation& operation);

 protected:
  TimelineRebaser* mapper() override { return &mapper_; }

 private:
  TimelineRebaser mapper_;
};

}  // namespace orbel::abr
