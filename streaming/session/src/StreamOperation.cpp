#include "session/StreamOperation.h"

#include <algorithm>

#include "session/ItemQueue.h"
#include "session/SegmentStream.h"

namespace orbel::abr {

StreamOperation::StreamOperation(std::shared_ptr<SegmentStream> stream, StreamOperationKind kind,
                                 int32_t stateValue)
    : stream_(std::move(stream)), kind_(kind), stateValue_(stateValue) {}

StreamOperation::~StreamOperation() {
  if (kind_ == StreamOperationKind::kReturnedData && owner_ && payload_.first.data != nullptr) {
    owner_->takeBack(payload_);
  }
}

std::shared_ptr<StreamOperation> StreamOperation::makeData(std::shared_ptr<SegmentStream> stream,
                                                           StreamOperationKind kind,
                                                           const Payload& payload,
                                                           std::shared_ptr<PayloadOwner> owner) {
  auto item = std::make_shared<StreamOperation>(std::move(stream), kind, 0);
  item->payload_ = payload;
  item->owner_ = std::move(owner);
  item->setValues(1000000, 0);
  SegmentStream* s = item->stream_.get();
  if (payload.first.data == nullptr) {
    item->kind_ = StreamOperationKind::kEmptyPiece;
    if (s != nullptr) s->clearPending();
  } else if (kind != StreamOperationKind::kReturnedData && s != nullptr) {
    s->notifyPiece(kind, payload);
  }
  return item;
}

Payload StreamOperation::remainingPayload() const {
  Payload p = payload_;
  uint32_t skip = static_cast<uint32_t>(std::max(consumed_, 0));
  skip = std::min(skip, p.length());
  if (skip < p.first.length) {
    p.first.data += skip;
    p.first.length -= skip;
  } else {
    skip -= p.first.length;
    p.first = {p.second.data == nullptr ? nullptr : p.second.data + skip, p.second.length - skip};
    p.second = {};
  }
  return p;
}

void StreamOperation::trim(uint32_t front, uint32_t back) {
  ByteSpan& a = payload_.first;
  ByteSpan& b = payload_.second;
  if (front > 0) {
    const uint32_t c = std::min(front, a.length + b.length);
    if (c < a.length) {
      a.data += c;
      a.length -= c;
    } else {
      const uint32_t total = a.length + b.length;
      a = {b.data == nullptr ? nullptr : b.data + (c - a.length), total - c};
      b = {};
    }
  }
  if (back > 0) {
    const uint32_t c = std::min(back, a.length + b.length);
    if (b.length == 0) {
      a.length -= c;
    } else if (c < b.length) {
      b.length -= c;
    } else {
      a.length = a.length + b.length - c;
      b = {};
    }
  }
  if (stream_) stream_->notifyTrim(front, back);
}

bool StreamOperation::deliver() {
  std::shared_ptr<SegmentSource> src = source();
  ItemQueue* queue = src ? src->sink() : nullptr;
  std::shared_ptr<StreamOperation> self = weak_from_this().lock();
  if (queue == nullptr || !self) return false;  // an item not held by a shared pointer stays
  queue->handOver(std::move(self));
  return true;
}

bool StreamOperation::isWholeUnits() const {
  std::shared_ptr<SegmentSource> src = source();
  const uint32_t unit = src ? src->unitSize() : 0;
  return unit == 0 || payloadLength() % unit == 0;
}

bool StreamOperation::isSourceActive() const {
  std::shared_ptr<SegmentSource> src = source();
  return src && src->state() == 0;
}

std::shared_ptr<SegmentSource> StreamOperation::source() const {
  return stream_ ? stream_->source() : nullptr;
}

BufferCursor StreamOperation::bufferingCursor() const {
  return stream_ ? stream_->bufferedData() : BufferCursor();
}

uint16_t StreamOperation::streamValue16() const { return stream_ ? stream_->value16() : 0; }

uint32_t StreamOperation::streamValue32() const { return stream_ ? stream_->value32() : 0; }

void StreamOperation::clearStreamPending() const {
  if (stream_) stream_->clearPending();
}

void StreamOperation::setStreamValue(int32_t value) const {
  if (stream_) stream_->setValue(value);
}

}  // namespace orbel::abr
