#include "enginetest/RecordingDoubles.h"

#include <string>

namespace enginetest {

using orbel::abr::ByteSpan;
using orbel::abr::Payload;
using orbel::abr::StreamOperation;

void RecordingQueue::handOver(std::shared_ptr<StreamOperation> item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
}

std::vector<std::shared_ptr<StreamOperation>> RecordingQueue::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

void RecordingQueue::clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

void RecordingSpanSource::returnSpans(const ByteSpan* spans, size_t count) {
  returned.emplace_back(spans, spans + count);
}

RecordingSegmentStream::RecordingSegmentStream()
    : SegmentStream(std::make_shared<orbel::abr::TransferSlots>(0, 1, 0)) {}

bool RecordingSegmentStream::readyForDelivery() {
  calls.push_back("readyForDelivery");
  return ready;
}

void RecordingSegmentStream::notifyPiece(orbel::abr::StreamOperationKind kind,
                                         const Payload& payload) {
  calls.push_back("notifyPiece " + std::to_string(static_cast<int>(kind)) + " " +
                  std::to_string(payload.first.length) + "+" +
                  std::to_string(payload.second.length));
}

void RecordingSegmentStream::notifyTrim(uint32_t front, uint32_t back) {
  calls.push_back("notifyTrim " + std::to_string(front) + " " + std::to_string(back));
}

void RecordingSegmentStream::registerPieceSpans(const std::vector<ByteSpan>& spans,
                                                std::shared_ptr<orbel::abr::SpanSource>) {
  calls.push_back("registerPieceSpans " + std::to_string(spans.size()));
}

void RecordingSegmentStream::setDataChunkList(std::shared_ptr<orbel::abr::DataChunkList> list) {
  calls.push_back("setDataChunkList");
  chunks = std::move(list);
}

void RecordingSegmentStream::setNotTsFlag(bool notTransportStream) {
  calls.push_back(std::string("setNotTsFlag ") + (notTransportStream ? "1" : "0"));
  notTs = notTransportStream;
}

void RecordingSegmentStream::setPendingValue(int32_t first, int32_t value) {
  calls.push_back("setPendingValue " + std::to_string(first) + " " + std::to_string(value));
}

void RecordingSegmentStream::clearPending() { calls.push_back("clearPending"); }

void RecordingSegmentStream::itemNotice(const std::shared_ptr<StreamOperation>& item) {
  calls.push_back("itemNotice " + std::to_string(static_cast<int>(item->kind())));
}

void RecordingSegmentStream::markRefresh() { calls.push_back("markRefresh"); }

void RecordingSegmentStream::setValue(int32_t value) {
  calls.push_back("setValue " + std::to_string(value));
}

}  // namespace enginetest
