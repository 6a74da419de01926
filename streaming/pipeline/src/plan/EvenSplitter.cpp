#include "pipeline/plan/EvenSplitter.h"

#include <vector>

#include "pipeline/SegmentMediaOperation.h"

namespace orbel::abr {

int64_t EvenSplitter::split(DeliveryPlan& plan, const SegmentMediaOperation& operation,
                            ClockTime& runningTime) {
  const DownloadedFragment& fragment = *operation.fragment();
  std::vector<TimedPiece> pieces;
  pieces_.setRunningTime(runningTime);
  pieces_.split(pieces, operation.bytes(), fragment.durationMs(), fragment.firstTime());
  if (pieces.empty()) return 0;
  runningTime = pieces_.runningTime();
  const ClockTime tolerance = ClockTime::fromMilliseconds(kToleranceMs);
  for (const TimedPiece& piece : pieces) {
    auto op = std::make_shared<DeliveryOp>(DeliveryOpKind::kData,
                                           mapper_.rebase(piece.time, tolerance), plan.empty());
    op->baseTime = piece.time;
    op->data = piece.data;
    op->length = static_cast<uint32_t>(piece.length);
    plan.append(std::move(op));
  }
  return fragment.durationMs();
}

}  // namespace orbel::abr
