#pragma once
// The bytes of one delivered piece, kept until the consumer releases them: the piece's spans
// as they are, or one buffer they were copied into (merged).

#include <memory>
#include <vector>

#include "base/BufferCursor.h"
#include "base/Payload.h"

namespace orbel::abr {

class SegmentStream;
class SpanSource;

class DataChunk {
 public:
  // At most one span, or two when the stream keeps spans: pointed at; otherwise merged.
  DataChunk(std::shared_ptr<SegmentStream> stream, std::vector<ByteSpan> spans,
            std::shared_ptr<SpanSource> source);
  ~DataChunk();
  DataChunk(const DataChunk&) = delete;
  DataChunk& operator=(const DataChunk&) = delete;

  // A merged buffer is filled with 0xCA and freed; the spans go back to their source unless
  // the no-return flag is set; the span list is emptied. Idempotent.
  void release();

  const Payload& payload() const { return payload_; }
  const uint8_t* data() const { return payload_.first.data; }
  bool merged() const { return !buffer_.empty(); }
  void setNoReturn(bool noReturn) { noReturn_ = noReturn; }
  bool released() const { return spans_.empty() && buffer_.empty(); }

 private:
  Payload payload_;
  std::vector<uint8_t> buffer_;
  std::vector<ByteSpan> spans_;
  bool noReturn_ = false;
  // Weak: the stream holds the list that holds this chunk.
  std::weak_ptr<SegmentStream> stream_;
  std::shared_ptr<SpanSource> source_;
};

}  // namespace orbel::abr
