#pragma once
// Doubles of the stream record, its source and the item queue that record what the code under
// test does to them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/ItemQueue.h"
#include "session/SegmentStream.h"
#include "session/StreamOperation.h"
#include "session/TransferSlots.h"

namespace enginetest {

class RecordingQueue : public orbel::abr::ItemQueue {
 public:
  void handOver(std::shared_ptr<orbel::abr::StreamOperation> item) override;
  std::vector<std::shared_ptr<orbel::abr::StreamOperation>> items();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<orbel::abr::StreamOperation>> items_;
};

class FakeSource : public orbel::abr::SegmentSource {
 public:
  int32_t state() override { return stateValue; }
  uint32_t unitSize() override { return unit; }
  orbel::abr::ItemQueue* sink() override { return queue; }

  int32_t stateValue = 0;
  uint32_t unit = 0;
  orbel::abr::ItemQueue* queue = nullptr;
};

class RecordingSpanSource : public orbel::abr::SpanSource {
 public:
  void returnSpans(const orbel::abr::ByteSpan* spans, size_t count) override;
  std::vector<std::vector<orbel::abr::ByteSpan>> returned;
};

// Every call is recorded as one line ("notifyPiece 2 10+5", "setNotTsFlag 1", ...).
class RecordingSegmentStream : public orbel::abr::SegmentStream {
 public:
  RecordingSegmentStream();
  std::shared_ptr<orbel::abr::SegmentSource> source() override { return segmentSource; }
  bool readyForDelivery() override;
  void notifyPiece(orbel::abr::StreamOperationKind kind,
                   const orbel::abr::Payload& payload) override;
  void notifyTrim(uint32_t front, uint32_t back) override;
  void registerPieceSpans(const std::vector<orbel::abr::ByteSpan>& spans,
                          std::shared_ptr<orbel::abr::SpanSource> source) override;
  std::shared_ptr<orbel::abr::DataChunkList> dataChunkList() override { return chunks; }
  void setDataChunkList(std::shared_ptr<orbel::abr::DataChunkList> list) override;
  void setNotTsFlag(bool notTransportStream) override;
  void setPendingValue(int32_t first, int32_t value) override;
  void clearPending() override;
  void itemNotice(const std::shared_ptr<orbel::abr::StreamOperation>& item) override;
  bool keepSpans() override { return keep; }
  void markRefresh() override;
  orbel::abr::BufferCursor bufferedData() override { return buffered; }
  uint16_t value16() override { return 16; }
  uint32_t value32() override { return 32; }
  void setValue(int32_t value) override;

  std::shared_ptr<orbel::abr::SegmentSource> segmentSource;
  std::shared_ptr<orbel::abr::DataChunkList> chunks;
  orbel::abr::BufferCursor buffered;
  bool ready = true;
  bool keep = false;
  bool notTs = false;
  std::vector<std::string> calls;
};

}  // namespace enginetest
