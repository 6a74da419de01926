#include "session/SegmentDataOperations.h"

#include "session/DataChunk.h"
#include "session/DataChunkList.h"
#include "session/SegmentStream.h"
#include "session/StreamOperation.h"

namespace orbel::abr {

namespace {

constexpr uint64_t kPacket = 188;

std::shared_ptr<StreamOperation> makeNotice(const PieceProducer& piece, StreamOperationKind kind,
                                            bool notTransportStream) {
  SegmentStream& stream = *piece.stream;
  stream.registerPieceSpans(piece.spans, piece.source);
  stream.setPendingValue(0, piece.pendingValue);
  stream.setNotTsFlag(notTransportStream);
  auto item = std::make_shared<StreamOperation>(piece.stream, kind, 0);
  stream.itemNotice(item);
  if (stream.readyForDelivery()) item->deliver();
  return item;
}

std::shared_ptr<StreamOperation> makeDataPiece(const PieceProducer& piece) {
  SegmentStream& stream = *piece.stream;
  if (piece.spans.empty()) {
    auto item = std::make_shared<StreamOperation>(piece.stream, StreamOperationKind::kEmptyPiece);
    stream.clearPending();
    stream.itemNotice(item);
    item->deliver();
    return item;
  }
  auto chunk = std::make_unique<DataChunk>(piece.stream, piece.spans, piece.source);
  const Payload payload = chunk->payload();
  std::shared_ptr<DataChunkList> list = stream.dataChunkList();
  if (!list) list = std::make_shared<DataChunkList>();
  list->add(std::move(chunk));
  stream.setDataChunkList(list);
  stream.notifyPiece(StreamOperationKind::kDataPiece, payload);
  stream.setNotTsFlag(isNotTransportStream(stream));
  auto item = StreamOperation::makeData(piece.stream, StreamOperationKind::kDataPiece, payload);
  item->trim(piece.front, piece.back);
  stream.itemNotice(item);
  item->deliver();
  return item;
}

}  // namespace

std::shared_ptr<StreamOperation> makePieceOperation(const PieceProducer& piece, int32_t type) {
  if (!piece.stream) return nullptr;
  switch (type) {
    case static_cast<int32_t>(PieceType::kNotice):
      return makeNotice(piece, StreamOperationKind::kPieceNoticeOther, true);
    case static_cast<int32_t>(PieceType::kData): return makeDataPiece(piece);
    case static_cast<int32_t>(PieceType::kTsNotice):
      return makeNotice(piece, StreamOperationKind::kPieceNoticeTs, false);
    default: return nullptr;
  }
}

std::shared_ptr<StreamOperation> emitPiece(const PieceProducer& piece, int32_t type, bool refresh) {
  if (!piece.stream) return nullptr;
  if (piece.finished) {
    const auto kind = type == static_cast<int32_t>(PieceType::kData)
                          ? StreamOperationKind::kEmptyPiece
                          : StreamOperationKind::kEndNotice;
    auto item = std::make_shared<StreamOperation>(piece.stream, kind, 2);
    item->deliver();
    return item;
  }
  if (refresh) piece.stream->markRefresh();
  return makePieceOperation(piece, type);
}

bool isNotTransportStream(SegmentStream& stream) {
  std::shared_ptr<SegmentSource> source = stream.source();
  if (source && source->state() != 0) return false;
  BufferCursor window = BufferCursor::window(stream.bufferedData(), 10 * kPacket);
  while (window.remaining() >= kPacket) {
    uint8_t sync = 0;
    window.readU8(sync, 0);
    if (sync != 0x47) return true;
    window.advance(static_cast<int64_t>(kPacket));
  }
  return false;
}

}  // namespace orbel::abr
