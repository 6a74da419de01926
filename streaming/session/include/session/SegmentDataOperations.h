#pragma once
// The builders that turn a downloaded piece of a segment into stream operations, and deliver
// them through the segment's source.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/BufferCursor.h"

namespace orbel::abr {

class SegmentStream;
class SpanSource;
class StreamOperation;

// Piece types: 0 a notice of another container, 1 data, 2 a notice of a transport stream.
enum class PieceType : int32_t { kNotice = 0, kData = 1, kTsNotice = 2 };

// The producer of a segment's pieces as the builders see it.
struct PieceProducer {
  std::shared_ptr<SegmentStream> stream;
  std::shared_ptr<SpanSource> source;
  std::vector<ByteSpan> spans;
  uint32_t front = 0;  // bytes trimmed from the start of a data piece
  uint32_t back = 0;   // and from its end
  int32_t pendingValue = 0;
  bool finished = false;
};

// By type: kNotice -> a notice (104), kData -> a data piece (2) or an empty piece (5),
// kTsNotice -> a notice (103); other types make nothing.
std::shared_ptr<StreamOperation> makePieceOperation(const PieceProducer& piece, int32_t type);
// The producer's entry: a finished producer yields a delivered end notice (5 for data, 6
// otherwise); with `refresh` the stream is marked for refresh first.
std::shared_ptr<StreamOperation> emitPiece(const PieceProducer& piece, int32_t type, bool refresh);
// True when the stream's buffered data is not a transport stream: a packet within its first
// 1880 bytes lacks the sync byte 0x47. Short data and a non-plain source answer false.
bool isNotTransportStream(SegmentStream& stream);

}  // namespace orbel::abr
