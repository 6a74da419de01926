#pragma once
// Cuts a transport-stream fragment after every N starts of a PES packet with a time stamp,
// N making a chunk of about 200 ms; chunk times advance from the fragment's start by the
// fragment's duration shared over its PES starts.

#include "pipeline/plan/ChunkSplitter.h"

namespace orbel::abr {

class PesCountSplitter : public ChunkSplitter {
 public:
  static constexpr uint32_t kToleranceMs = 500;

  int64_t split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                ClockTime& runningTime) override;
  static SplitFigures analyse(const SegmentMediaOperation& operation);
  // PES starts per chunk: 200 x starts / duration in 64-bit, at least 1 (the divisor too).
  static int64_t startsPerChunk(int64_t starts, int32_t durationMs);

 protected:
  TimelineRebaser* mapper() override { return &mapper_; }

 private:
  TimelineRebaser mapper_;
};

}  // namespace orbel::abr
