#include "pipeline/SegmentMediaOperation.h"

#include "pipeline/handlers/SegmentHandler.h"

namespace orbel::abr {

SegmentMediaOperation::SegmentMediaOperation(StreamOperationKind kind,
                                             std::shared_ptr<DownloadedFragment> fragment,
                                             int32_t secondCode)
    : StreamOperation(nullptr, kind, secondCode), fragment_(std::move(fragment)) {
  setValues(1000, 0);
}

std::shared_ptr<SegmentMediaOperation> SegmentMediaOperation::fromPieces(
    StreamOperationKind kind, std::shared_ptr<DownloadedFragment> fragment,
    std::shared_ptr<HttpTransport> pieceOwner, const std::vector<TransferPiece>& pieces) {
  auto op = std::make_shared<SegmentMediaOperation>(kind, fragment);
  // The pieces become the fragment's reader, which hands them back when it is done.
  if (fragment && !pieces.empty()) fragment->pieceReader().assign(pieces, std::move(pieceOwner));
  return op;
}

std::shared_ptr<SegmentMediaOperation> SegmentMediaOperation::durationOnly(int32_t trackKind,
                                                                           int32_t durationMs) {
  auto op = std::make_shared<SegmentMediaOperation>(
      trackKind == 1 ? StreamOperationKind::kEmptyPiece : StreamOperationKind::kEndNotice, nullptr);
  op->durationOnly_ = true;
  op->durationMs_ = durationMs;
  return op;
}

void SegmentMediaOperation::takePlan(std::shared_ptr<DeliveryPlan> plan) {
  plan_ = std::move(plan);
  if (!plan_ || time().isValid()) return;
  for (DeliveryOp* op : plan_->ops()) {
    if (op->time.isValid()) {
      setTime(op->time);
      return;
    }
  }
}

bool SegmentMediaOperation::hasFragmentToPlan() const {
  if (!fragment_) return false;
  auto handler = fragment_->segmentHandlerRef();
  return !handler || handler->formatCode() != SegmentFormat::kFragmentedMp4;
}

bool SegmentMediaOperation::isSelectedForAnalysis() const {
  const auto handler = fragment_ ? fragment_->segmentHandlerRef() : nullptr;
  const uint32_t unit = handler ? handler->unitSize() : 0;
  return unit == 0 || counterSum() % unit == 0;
}

uint64_t SegmentMediaOperation::byteCount() const {
  if (!fragment_) return 0;
  const uint64_t window = fragment_->receivedBytes();
  return window != 0 ? window : fragment_->pieceReader().whole().size();
}

BufferCursor SegmentMediaOperation::bytes() const {
  if (!fragment_) return {};
  return BufferCursor::fromSpans(fragment_->byteWindow().first, fragment_->byteWindow().second);
}

}  // namespace orbel::abr
