#pragma once
// What the piece builders and stream operations use of a segment's stream record, its source
// and the source of its spans. The record itself comes with the rate controller; here it is
// an interface.

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/BufferCursor.h"
#include "session/Payload.h"
#include "session/StreamOperationKind.h"

namespace orbel::abr {

class DataChunkList;
class ItemQueue;
class StreamOperation;

// Where a piece's spans go back when the consumer is done with them.
class SpanSource {
 public:
  virtual ~SpanSource() = default;
  virtual void returnSpans(const ByteSpan* spans, size_t count) = 0;
};

// The segment's source: its state (0 = plain), its unit size (0 = none) and the queue that
// takes its items.
class SegmentSource {
 public:
  virtual ~SegmentSource() = default;
  virtual int32_t state() = 0;
  virtual uint32_t unitSize() = 0;
  virtual ItemQueue* sink() = 0;
};

class SegmentStream {
 public:
  virtual ~SegmentStream() = default;
  virtual std::shared_ptr<SegmentSource> source() = 0;
  virtual bool readyForDelivery() = 0;
  virtual void notifyPiece(StreamOperationKind kind, const Payload& payload) = 0;
  virtual void notifyTrim(uint32_t front, uint32_t back) = 0;
  virtual void registerPieceSpans(const std::vector<ByteSpan>& spans,
                                  std::shared_ptr<SpanSource> source) = 0;
  virtual std::shared_ptr<DataChunkList> dataChunkList() = 0;
  virtual void setDataChunkList(std::shared_ptr<DataChunkList> list) = 0;
  virtual void setNotTsFlag(bool notTransportStream) = 0;
  virtual void setPendingValue(int32_t first, int32_t value) = 0;
  virtual void clearPending() = 0;
  virtual void itemNotice(const std::shared_ptr<StreamOperation>& item) = 0;
  // Whether a chunk of exactly two spans keeps them as they are (else it merges them).
  virtual bool keepSpans() = 0;
  // Sets bit 0 of the record's flag word and its refresh flag byte.
  virtual void markRefresh() = 0;
  // The stream's buffered data from its start.
  virtual BufferCursor bufferedData() = 0;
  virtual uint16_t value16() = 0;
  virtual uint32_t value32() = 0;
  virtual void setValue(int32_t value) = 0;
};

}  // namespace orbel::abr
