#include "ChunkEmitter.h"

namespace orbel::abr {

void ChunkEmitter::emit(const uint8_t* from, const uint8_t* to, ClockTime base) {
  if (from == nullptr || to <= from) return;
  auto op = std::make_shared<DeliveryOp>(DeliveryOpKind::kData, mapper_.rebase(base, tolerance_),
                                         plan_.empty());
  op->baseTime = base;
  op->data = from;
  op->length = static_cast<uint32_t>(to - from);
  op->mediaTimed = true;
  plan_.append(std::move(op));
  if (!first_.isValid()) first_ = base;
  last_ = base;
}

void ChunkEmitter::emitOrHold(const uint8_t* from, const uint8_t* to, ClockTime base) {
  if (base.isValid()) {
    emit(from, to, base);
  } else if (from != nullptr && to > from) {
    if (pendingCount_ > 0 && pending_[pendingCount_ - 1].to == from) {
      pending_[pendingCount_ - 1].to = to;
    } else if (pendingCount_ < 2) {
      pending_[pendingCount_++] = {from, to};
    }
  }
}

void ChunkEmitter::releasePending(ClockTime base) {
  for (int i = 0; i < pendingCount_; ++i) emit(pending_[i].from, pending_[i].to, base);
  pendingCount_ = 0;
}

int64_t ChunkEmitter::spanMs() const {
  if (!first_.isValid() || !last_.isValid()) return 0;
  return ClockTime::difference(last_, first_).toMilliseconds();
}

}  // namespace orbel::abr
