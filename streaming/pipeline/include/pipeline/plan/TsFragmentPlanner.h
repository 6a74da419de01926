#pragma once
// The transport-stream planner: chooses per fragment how to cut it (by PCR, evenly, by PES
// count, or as I-frame repeats), frames the chunks with start and end ops, injects the saved
// table packets when the programme changes, and keeps the timeline from fragment to fragment.

#include <cstdint>
#include <memory>

#include "base/ClockTime.h"
#include "pipeline/plan/ChunkSplitter.h"
#include "pipeline/plan/FragmentPlanner.h"

namespace orbel::abr {

enum class SplitMode : int32_t { kNone = 0, kPcr = 1, kEven = 2, kPesCount = 3, kIFrame = 4 };

// True with mode kPcr or kPesCount when cutting at time marks pays off: the chosen splitter's
// largest gap exceeds 1.5 times the bytes the average rate gives for the gap's time.
bool choosePcrOrPesSplitting(const SegmentMediaOperation& operation, int32_t durationMs,
                             SplitMode& mode);

class TsFragmentPlanner : public FragmentPlanner {
 public:
  TsFragmentPlanner(ClockTime timeBase, bool analysisDisabled);
  ~TsFragmentPlanner() override;

  void plan(SegmentMediaOperation& operation) override;
  void setStreamPids(uint16_t, uint16_t) override {}
  uint16_t videoPid() const override { return 0; }
  uint16_t audioPid() const override { return 0; }

  SplitMode mode() const { return mode_; }
  ClockTime nextTime() const { return nextTime_; }

 private:
  void setMode(SplitMode mode);

  uint8_t lastProgramMark_ = 0;
  std::unique_ptr<ChunkSplitter> splitter_;
  SplitMode mode_ = SplitMode::kNone;
  ClockTime timeBase_;
  bool analysisDisabled_;
  ClockTime nextTime_;
  bool zeroMarkSeen_ = false;
};

}  // namespace orbel::abr
