#include "pipeline/plan/TsFragmentPlanner.h"

#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/plan/EvenSplitter.h"
#include "pipeline/plan/IFrameRepeater.h"
#include "pipeline/plan/PcrSplitter.h"
#include "pipeline/plan/PesCountSplitter.h"

namespace orbel::abr {

namespace {

bool paysOff(const SplitFigures& figures, double bytesPer200Ms) {
  return double(figures.largestGap) > double(figures.gapMs) / 200.0 * 3.0 * bytesPer200Ms * 0.5;
}

}  // namespace

bool choosePcrOrPesSplitting(const SegmentMediaOperation& operation, int32_t durationMs,
                             SplitMode& mode) {
  if (!operation.fragment() || !operation.isSelectedForAnalysis() || operation.marksAllOps() ||
      durationMs <= 200) {
    return false;
  }
  const double rate =
      double(operation.fragment()->receivedBytes()) / double(int64_t{durationMs} / 200);
  const SplitFigures pcr = PcrSplitter::analyse(operation);
  const SplitFigures pes = PesCountSplitter::analyse(operation);
  if (pcr.pieces > pes.pieces) {
    if (!paysOff(pcr, rate)) return false;
    mode = SplitMode::kPcr;
    return true;
  }
  if (!paysOff(pes, rate)) return false;
  mode = SplitMode::kPesCount;
  return true;
}

TsFragmentPlanner::TsFragmentPlanner(ClockTime timeBase, bool analysisDisabled)
    : timeBase_(timeBase), analysisDisabled_(analysisDisabled) {}

TsFragmentPlanner::~TsFragmentPlanner() = default;

void TsFragmentPlanner::setMode(SplitMode mode) {
  if (mode == mode_ && splitter_) return;
  mode_ = mode;
  switch (mode) {
    case SplitMode::kPcr: splitter_ = std::make_unique<PcrSplitter>(); break;
    case SplitMode::kEven: splitter_ = std::make_unique<EvenSplitter>(); break;
    case SplitMode::kPesCount: splitter_ = std::make_unique<PesCountSplitter>(); break;
    case SplitMode::kIFrame: splitter_ = std::make_unique<IFrameRepeater>(); break;
    case SplitMode::kNone: splitter_.reset(); break;
  }
}

void TsFragmentPlanner::plan(SegmentMediaOperation& operation) {
  DownloadedFragment* fragment = operation.fragment().get();
  const int32_t duration = fragment != nullptr ? fragment->durationMs() : 0;
  const int32_t rank = fragment != nullptr ? fragment->durationRank() : 0;
  const ClockTime start = fragment != nullptr ? fragment->firstTime() : ClockTime::invalid();
  auto plan = std::make_shared<DeliveryPlan>();

  if (operation.kind() == StreamOperationKind::kReset) setMode(SplitMode::kNone);
  if (!splitter_) lastProgramMark_ = 0;

  int64_t spanMs = 0;
  if (operation.hasFragmentToPlan()) {
    if (fragment->iframe()) {
      setMode(SplitMode::kIFrame);
    } else if (rank >= 3 || (!start.isValid() && fragment->isComplete())) {
      SplitMode chosen = SplitMode::kNone;
      if (!analysisDisabled_ && choosePcrOrPesSplitting(operation, duration, chosen)) {
        setMode(chosen);
      } else {
        setMode(SplitMode::kEven);
      }
    } else if (mode_ == SplitMode::kNone) {
      setMode(analysisDisabled_ || operation.marksAllOps() ? SplitMode::kEven : SplitMode::kPcr);
    }
    const bool timeMarked = mode_ == SplitMode::kPcr || mode_ == SplitMode::kPesCount;
    const bool runs = !timeMarked || operation.isSelectedForAnalysis();
    if (runs && fragment->isComplete() && splitter_) {
      spanMs = splitter_->split(*plan, operation, nextTime_);
      if (DeliveryOp* first = plan->firstOp(); first && first->kind == DeliveryOpKind::kData) {
        first->flags |= kOpFirstChunk;
      }
      if (DeliveryOp* last = plan->lastOp(); last && last->kind == DeliveryOpKind::kData) {
        last->flags |= kOpLastChunk;
      }
    }
  }

  const bool mediaTimed = mode_ == SplitMode::kPcr || mode_ == SplitMode::kPesCount;
  const DeliveryOpKind endKind =
      operation.endIsCounted() ? DeliveryOpKind::kCountedEnd : DeliveryOpKind::kFragmentEnd;
  if (plan->empty()) {
    ClockTime t = nextTime_;
    ClockTime e;
    if (splitter_) splitter_->extend(duration, nextTime_, t, e);
    DeliveryOp startOp(DeliveryOpKind::kFragmentStart, t, true);
    DeliveryOp endOp(endKind, e, true);
    startOp.mediaTimed = endOp.mediaTimed = mediaTimed;
    plan->append(startOp);
    plan->append(endOp);
    nextTime_ = e;
  } else {
    const DeliveryOp firstChunk = *plan->firstOp();
    nextTime_ = plan->lastOp()->time;
    DeliveryOp startOp = firstChunk.copyAs(DeliveryOpKind::kFragmentStart);
    startOp.mediaTimed = mediaTimed;
    plan->prepend(startOp);
    if (mediaTimed) fragment->setDuration(static_cast<int32_t>(spanMs), 4);
    if (timeBase_.isValid() && start.isValid()) {
      const uint8_t mark = fragment->programMark();
      const bool inject = mark != 0 && ((lastProgramMark_ != 0 && mark != lastProgramMark_) ||
                                        (lastProgramMark_ == 0 && zeroMarkSeen_));
      const std::vector<uint8_t>& tables = fragment->savedTables();
      if (inject && tables.size() >= 188) {
        DeliveryOp tablesOp(DeliveryOpKind::kDescription,
                            ClockTime::difference(firstChunk.time, timeBase_), false);
        tablesOp.data = tables.data();
        tablesOp.length = static_cast<uint32_t>(tables.size() / 188 * 188);
        tablesOp.mediaTimed = mediaTimed;
        plan->prepend(tablesOp);
      }
      lastProgramMark_ = mark;
      if (mark == 0) zeroMarkSeen_ = true;
    }
    if (fragment->iframe()) {
      DeliveryOp stall = plan->lastOp()->copyAs(DeliveryOpKind::kStall);
      stall.startsGroup = false;
      plan->append(stall);
    }
    DeliveryOp endOp = plan->lastOp()->copyAs(endKind);
    endOp.mediaTimed = mediaTimed;
    plan->append(endOp);
  }

  if (operation.wantsFlush()) {
    DeliveryOp reset = plan->firstOp()->copyAs(DeliveryOpKind::kStreamReset);
    reset.baseTime = ClockTime::invalid();
    plan->prepend(reset);
  }
  if (operation.marksAllOps()) {
    for (DeliveryOp* op : plan->ops()) op->marked = true;
  }
  operation.takePlan(std::move(plan));
}

}  // namespace orbel::abr
