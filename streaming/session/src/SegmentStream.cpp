#include "session/SegmentStream.h"

#include "session/TransferSlots.h"

namespace orbel::abr {

SegmentStream::SegmentStream(std::shared_ptr<TransferSlots> slots) : slots_(std::move(slots)) {
  if (slots_) freeSlotsAtStart_ = slots_->freeSlots();
}

SegmentStream::SegmentStream(std::shared_ptr<TransferSlots> slots, const Description& d)
    : slots_(std::move(slots)),
      address_(d.location.url),
      secondAddress_(d.location.second),
      thirdText_(d.thirdText),
      value32_(d.value32),
      renditionName_(d.renditionName),
      rate_(d.declaredRate),
      reference_(d.reference),
      declaredRate_(d.declaredRate),
      source_(d.source),
      value16_(d.value16),
      parameters_(d.location.parameters),
      trickPlay_(d.trickPlay),
      flag_(d.flag),
      unitCount_(d.unitCount < 1 ? 1 : d.unitCount) {
  if (slots_) freeSlotsAtStart_ = slots_->freeSlots();
  fragment_.setStreamToken(value16_);
}

SegmentStream::~SegmentStream() {
  if (slotHeld_ && slots_) slots_->release(counters_[6] + counters_[8]);
  if (listener_ != nullptr) {
    if (slotHeld_ && counters_[5] != 0) {
      listener_->reportCounters(counters_.data() + 5, kCounters - 5);
    } else if (counters_[0] != 0) {
      listener_->reportCounters(counters_.data(), kCounters);
    }
  }
}

void SegmentStream::updateRate() {
  if (durationMs_ == 0) {
    rate_ = 0;
    return;
  }
  const uint32_t bytes = counters_[1] + counters_[3];
  // The duration is taken as signed 32-bit; a negative one gives no rate.
  rate_ = durationMs_ > 0 ? uint64_t{bytes} * 8000 / static_cast<uint64_t>(durationMs_) : 0;
}

int32_t SegmentStream::durationSample(int32_t& durationMs) const {
  durationMs = durationMs_;
  return durationKnown_;
}

bool SegmentStream::mayStart() { return slots_ != nullptr && slots_->mayStart(-1, true); }

int32_t SegmentStream::sourceState() { return source_ ? source_->state() : 0; }

void SegmentStream::registerPieceSpans(const std::vector<ByteSpan>& spans,
                                       std::shared_ptr<SpanSource> source) {
  pieceSpans_.push_back(spans);
  spanSources_.push_back(std::move(source));
}

void SegmentStream::setPendingValue(int32_t, int32_t value) { pendingValue_ = value; }

void SegmentStream::clearPending() { pendingValue_ = 0; }

void SegmentStream::markRefresh() {
  flagWord_ |= 1;
  refresh_ = true;
}

}  // namespace orbel::abr
