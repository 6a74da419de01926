// Stream operations, data chunks, piece builders, the payload view and the cursor helpers
// that the parsers use.

#include <gtest/gtest.h>

#include <future>
#include <numeric>

#include "enginetest/RecordingDoubles.h"
#include "parsers/TicketSequencer.h"
#include "session/ControlOperation.h"
#include "session/DataChunkList.h"
#include "session/HandOverOperation.h"
#include "session/PayloadView.h"
#include "session/SegmentDataOperations.h"
#include "session/QueryOperation.h"
#include "session/StreamKind.h"

namespace {

using namespace orbel::abr;
using enginetest::FakeSource;
using enginetest::RecordingQueue;
using enginetest::RecordingSegmentStream;
using enginetest::RecordingSpanSource;

struct Stream : ::testing::Test {
  Stream() {
    source->queue = &queue;
    stream->segmentSource = source;
  }
  RecordingQueue queue;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<RecordingSegmentStream> stream = std::make_shared<RecordingSegmentStream>();
  std::shared_ptr<RecordingSpanSource> spans = std::make_shared<RecordingSpanSource>();
};

std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST_F(Stream, ADataPieceWithNoSpansIsOneEmptyPieceAndNoChunk) {
  PieceProducer piece{stream, spans};
  auto item = emitPiece(piece, 1, false);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind(), StreamOperationKind::kEmptyPiece);
  EXPECT_EQ(stream->chunks, nullptr);
  ASSERT_EQ(queue.items().size(), 1u);
  EXPECT_EQ(stream->calls, (std::vector<std::string>{"clearPending", "itemNotice 5"}));
}

TEST_F(Stream, ADataPieceRegistersAChunkTrimsAndDelivers) {
  std::vector<uint8_t> a = bytes(188 * 2), b = bytes(100);
  for (size_t i = 0; i < a.size(); i += 188) a[i] = 0x47;
  stream->buffered = BufferCursor::fromSpans({a.data(), uint32_t(a.size())});
  stream->keep = true;
  PieceProducer piece{stream, spans, {{a.data(), uint32_t(a.size())}, {b.data(), 100}}, 10, 20};
  auto item = emitPiece(piece, 1, true);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind(), StreamOperationKind::kDataPiece);
  EXPECT_EQ(item->valueA(), 1000000);
  EXPECT_EQ(item->marker(), -1);
  EXPECT_EQ(item->payload().first.data, a.data() + 10);
  EXPECT_EQ(item->payloadLength(), a.size() + 100 - 30);
  EXPECT_EQ(stream->calls,
            (std::vector<std::string>{"markRefresh", "setDataChunkList", "notifyPiece 2 376+100",
                                      "setNotTsFlag 0", "notifyPiece 2 376+100", "notifyTrim 10 20",
                                      "itemNotice 2"}));
  ASSERT_TRUE(stream->chunks);
  EXPECT_EQ(stream->chunks->size(), 1u);
  // The consumer releases the chunk by its data pointer: the spans go back once.
  EXPECT_FALSE(stream->chunks->release(b.data()));
  EXPECT_TRUE(stream->chunks->release(a.data()));
  EXPECT_EQ(stream->chunks->size(), 0u);
  ASSERT_EQ(spans->returned.size(), 1u);
  EXPECT_EQ(spans->returned[0].size(), 2u);
}

TEST_F(Stream, ChunksOfThreeSpansAreMergedAndWipedOnRelease) {
  std::vector<uint8_t> a = bytes(4, 1), b = bytes(3, 10), c = bytes(2, 20);
  std::vector<ByteSpan> list = {{a.data(), 4}, {b.data(), 3}, {c.data(), 2}};
  auto chunk = std::make_unique<DataChunk>(stream, list, spans);
  ASSERT_TRUE(chunk->merged());
  const uint8_t* merged = chunk->data();
  EXPECT_EQ(std::vector<uint8_t>(merged, merged + 9),
            (std::vector<uint8_t>{1, 2, 3, 4, 10, 11, 12, 20, 21}));
  chunk->setNoReturn(true);
  chunk->release();
  EXPECT_TRUE(chunk->released());
  EXPECT_TRUE(spans->returned.empty());
  // Two spans without the keep-spans flag are merged too; one span never is.
  EXPECT_TRUE(DataChunk(stream, {{a.data(), 4}, {b.data(), 3}}, spans).merged());
  EXPECT_FALSE(DataChunk(stream, {{a.data(), 4}}, nullptr).merged());
}

TEST_F(Stream, DestroyingTheListReleasesEveryChunk) {
  std::vector<uint8_t> a = bytes(4);
  {
    DataChunkList list;
    list.add(std::make_unique<DataChunk>(stream, std::vector<ByteSpan>{{a.data(), 4}}, spans));
    list.add(std::make_unique<DataChunk>(stream, std::vector<ByteSpan>{{a.data() + 2, 2}}, spans));
  }
  EXPECT_EQ(spans->returned.size(), 2u);
}

TEST_F(Stream, TransportStreamTest) {
  struct Row {
    const char* name;
    size_t size;
    int badPacket;  // -1: every packet starts with 0x47
    int sourceState;
    bool notTs;
  };
  for (const Row& r :
       {Row{"ten good packets", 1880, -1, 0, false}, Row{"first lacks sync", 1880, 0, 0, true},
        Row{"fifth lacks sync", 1880, 4, 0, true},
        Row{"eleventh is past the window", 188 * 11, 10, 0, false},
        Row{"100 bytes", 100, 0, 0, false}, Row{"non-plain source", 1880, 0, 1, false}}) {
    std::vector<uint8_t> data(r.size, 0);
    for (size_t i = 0; i < data.size(); i += 188) data[i] = 0x47;
    if (r.badPacket >= 0) data[size_t(r.badPacket) * 188] = 0x00;
    // Split in two so a packet header may sit on the border.
    const uint32_t half = uint32_t(r.size / 2);
    stream->buffered =
        BufferCursor::fromSpans({data.data(), half}, {data.data() + half, uint32_t(r.size) - half});
    source->stateValue = r.sourceState;
    EXPECT_EQ(isNotTransportStream(*stream), r.notTs) << r.name;
  }
}

TEST_F(Stream, NoticesAndFinishedProducers) {
  PieceProducer piece{stream, spans};
  piece.pendingValue = 7;
  auto other = makePieceOperation(piece, 0);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind(), StreamOperationKind::kPieceNoticeOther);
  EXPECT_TRUE(stream->notTs);
  auto ts = makePieceOperation(piece, 2);
  EXPECT_EQ(ts->kind(), StreamOperationKind::kPieceNoticeTs);
  EXPECT_FALSE(stream->notTs);
  EXPECT_EQ(makePieceOperation(piece, 3), nullptr);
  EXPECT_EQ(queue.items().size(), 2u);
  stream->ready = false;
  makePieceOperation(piece, 2);
  EXPECT_EQ(queue.items().size(), 2u);  // not ready: built, not delivered
  piece.finished = true;
  auto end = emitPiece(piece, 1, false);
  EXPECT_EQ(end->kind(), StreamOperationKind::kEmptyPiece);
  EXPECT_EQ(end->stateValue(), 2);
  EXPECT_EQ(emitPiece(piece, 0, false)->kind(), StreamOperationKind::kEndNotice);
  EXPECT_EQ(queue.items().size(), 4u);
}

TEST(StreamOperationTrim, Table) {
  static uint8_t buffer[64];
  struct Row {
    uint32_t l1, l2, front, back;
    size_t p1, len1, len2;  // first span's offset into the buffer, lengths after
  };
  // The second span starts at buffer + 32.
  for (const Row& r :
       {Row{10, 5, 3, 0, 3, 7, 5}, Row{10, 5, 10, 0, 32, 5, 0}, Row{10, 5, 12, 0, 34, 3, 0},
        Row{10, 5, 100, 0, 37, 0, 0}, Row{10, 5, 0, 2, 0, 10, 3}, Row{10, 5, 0, 5, 0, 10, 0},
        Row{10, 5, 0, 7, 0, 8, 0}, Row{10, 0, 0, 4, 0, 6, 0}, Row{10, 5, 100, 100, 37, 0, 0},
        Row{10, 5, 2, 4, 2, 8, 1}}) {
    Payload p{{buffer, r.l1}, {r.l2 ? buffer + 32 : nullptr, r.l2}};
    auto item = StreamOperation::makeData(nullptr, StreamOperationKind::kDataPiece, p);
    item->trim(r.front, r.back);
    EXPECT_EQ(item->payload().first.data, buffer + r.p1) << r.front << "/" << r.back;
    EXPECT_EQ(item->payload().first.length, r.len1) << r.front << "/" << r.back;
    EXPECT_EQ(item->payload().second.length, r.len2) << r.front << "/" << r.back;
  }
}

TEST(StreamOperationItems, QueriesControlsAndHandOvers) {
  auto query = std::make_shared<QueryOperation>();
  EXPECT_TRUE(query->isMessage());
  EXPECT_TRUE(query->isQuery());
  EXPECT_FALSE(query->isControl());
  EXPECT_EQ(query->kind(), StreamOperationKind::kMessage);
  EXPECT_EQ(query->stateValue(), 2);
  std::future<QueryAnswer> unanswered = query->answerFuture();
  query.reset();  // destroyed before the delivery thread reached it
  const QueryAnswer empty = unanswered.get();
  EXPECT_EQ(std::vector<int32_t>(empty.values, empty.values + 4),
            (std::vector<int32_t>{0, 0, 0, -1}));
  EXPECT_EQ(empty.text, "");

  QueryOperation answered;
  std::future<QueryAnswer> f = answered.answerFuture();
  answered.answer(QueryAnswer{{1, 2, 3, 4}, "four"});
  EXPECT_THROW(answered.answer(QueryAnswer{}), std::future_error);
  EXPECT_EQ(f.get().text, "four");

  TicketSequencer sequencer;
  ControlOperation eos(nullptr, StreamOperationKind::kEndOfStream, sequencer.issue(), 1000, 2);
  EXPECT_TRUE(eos.isControl());
  EXPECT_TRUE(eos.isEndOfStream());
  ControlOperation reset(nullptr, StreamOperationKind::kReset, sequencer.issue(), 1000, 2);
  EXPECT_FALSE(reset.isEndOfStream());
  reset.ticket().release(nullptr);
  EXPECT_EQ(sequencer.reached(), 2u);

  HandOverOperation handOver(std::make_shared<int>(5), 9);
  EXPECT_TRUE(handOver.isHandOver());
  EXPECT_TRUE(handOver.isMessage());
  EXPECT_EQ(*std::static_pointer_cast<int>(handOver.object()), 5);
}

TEST(StreamOperationItems, ReturnedDataGoesBackToItsOwner) {
  struct Owner : PayloadOwner {
    void takeBack(const Payload& p) override { back.push_back(p.first.length); }
    std::vector<uint32_t> back;
  };
  auto owner = std::make_shared<Owner>();
  uint8_t data[8] = {};
  StreamOperation::makeData(nullptr, StreamOperationKind::kReturnedData, {{data, 8}}, owner);
  EXPECT_EQ(owner->back, std::vector<uint32_t>{8});
  auto empty =
      StreamOperation::makeData(nullptr, StreamOperationKind::kReturnedData, {{nullptr, 0}}, owner);
  EXPECT_EQ(empty->kind(), StreamOperationKind::kEmptyPiece);
  empty.reset();
  EXPECT_EQ(owner->back.size(), 1u);
}

TEST_F(Stream, UnitsAndSourceState) {
  uint8_t data[10] = {};
  auto item = StreamOperation::makeData(stream, StreamOperationKind::kDataPiece, {{data, 10}});
  EXPECT_TRUE(item->isWholeUnits());
  source->unit = 4;
  EXPECT_FALSE(item->isWholeUnits());
  source->unit = 5;
  EXPECT_TRUE(item->isWholeUnits());
  EXPECT_TRUE(item->isSourceActive());
  source->stateValue = 1;
  EXPECT_FALSE(item->isSourceActive());
  item->setConsumed(3);
  EXPECT_EQ(item->remainingPayload().first.data, data + 3);
  EXPECT_EQ(item->remainingPayload().first.length, 7u);
  EXPECT_EQ(item->streamValue16(), 16);
  EXPECT_FALSE(std::make_shared<StreamOperation>(nullptr, StreamOperationKind::kMedia)->deliver());
  // An item that no shared pointer holds is not handed over (the queue would share it).
  ControlOperation local(stream, StreamOperationKind::kReset, Ticket(), 1000, 0);
  EXPECT_FALSE(local.deliver());
  EXPECT_TRUE(queue.items().empty());
  EXPECT_TRUE(item->deliver());
  EXPECT_EQ(queue.items().size(), 1u);
}

TEST(PayloadView, IndexesAcrossTheTwoSpans) {
  uint8_t first[10], second[5];
  const Payload p{{first, 10}, {second, 5}};
  const PayloadView view(p);
  EXPECT_EQ(view.length(), 15u);
  EXPECT_EQ(view.at(0), first);
  EXPECT_EQ(view.at(10), second);
  EXPECT_EQ(view.at(40), second + 4);
  EXPECT_EQ(view.contiguousLength(3), 7u);
  EXPECT_EQ(view.contiguousLength(12), 3u);
  EXPECT_EQ(PayloadView(p, 2).at(9), second + 1);
  const Payload continued{{first, 6}, {nullptr, 4}};
  EXPECT_EQ(PayloadView(continued).at(7), first + 7);
}

TEST(StreamKinds, Conversions) {
  EXPECT_EQ(toStreamKind(1), 0);
  EXPECT_EQ(toStreamKind(2), 2);
  EXPECT_EQ(toStreamKind(0), 1);
  EXPECT_EQ(toStreamKind(9), 1);
  EXPECT_EQ(fromStreamKind(0), 1);
  EXPECT_EQ(fromStreamKind(2), 2);
  EXPECT_EQ(fromStreamKind(1), 0);
}

TEST(CursorHelpers, ReadU8AppendAndCopy) {
  std::vector<uint8_t> a = bytes(3, 1), b = bytes(2, 9);
  BufferCursor c;
  uint8_t out = 0x55;
  c.readU8(out, 1);
  EXPECT_EQ(out, 0x55);  // no chain
  c.appendData(a.data(), 3);
  c.appendSegment({b.data(), 2});
  EXPECT_EQ(c.size(), 5u);
  std::vector<uint8_t> copied;
  EXPECT_TRUE(c.copyTo(0, copied));
  EXPECT_TRUE(c.copyTo(4, copied));
  EXPECT_EQ(copied, (std::vector<uint8_t>{1, 2, 3, 9}));
  c.readU8(out, 1);
  EXPECT_EQ(out, 10);
  out = 0x55;
  c.readU8(out, 1);  // at the end: untouched
  EXPECT_EQ(out, 0x55);
  c.rewind();
  copied.clear();
  EXPECT_FALSE(c.copyTo(9, copied));
  EXPECT_EQ(copied.size(), 5u);
}

}  // namespace
