#include "pipeline/mp4/Mp4PayloadExtractor.h"

#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/SegmentMediaOperation.h"

namespace orbel::abr {

void Mp4PayloadExtractor::passWholePayload(SegmentMediaOperation& operation) {
  const DownloadedFragment* fragment = operation.fragment().get();
  const IsoBmffDocument* document = fragment ? fragment->isoDocument().get() : nullptr;
  if (operation.kind() != StreamOperationKind::kSubtitles || document == nullptr) {
    mapper_->announceStep(1, operation.storedValue());
    return;
  }
  if (operation.startsSequence()) mapper_->reset();
  const auto durationMs = static_cast<int32_t>(document->durationMilliseconds());
  const ClockTime start =
      mapper_->rebase(ClockTime::fromMicroseconds(int64_t(document->decodeTimeMicroseconds())),
                      ClockTime::fromMilliseconds(kToleranceMs));
  mapper_->announceStep(1, durationMs);
  auto plan = std::make_shared<DeliveryPlan>();
  plan->append(DeliveryOp(DeliveryOpKind::kDocument, start, true));
  // The receiver reads from the payload's first byte; without an mdat, from 0.
  uint64_t offset = 0;
  const BoxList mdats = document->topLevelBoxes("mdat");
  if (!mdats.empty()) offset = operation.bytes().offsetOf(mdats.front()->payloadCursor(8));
  operation.setReadOffset(offset);
  if (operation.endIsCounted()) {
    plan->append(DeliveryOp(DeliveryOpKind::kCountedEnd, ClockTime::invalid(), false));
  }
  operation.takePlan(std::move(plan));
}

}  // namespace orbel::abr
