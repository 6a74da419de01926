// The fragment pipeline through the Streaming and Cancelling states: entries made from the
// pieces pass a (deferred or immediate) preprocessing service one at a time, in piece order,
// get their media times and reach their sink; the transfer's result waits until they are
// through; a refusing sink drops the rest and cancels the transfer.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "RecordingStream.h"
#include "SessionTestSupport.h"
#include "TransferTestSupport.h"
#include "session/FragmentPipeline.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"
#include "session/Transfer.h"

namespace {

using namespace orbel::abr;

struct Delivered {
  int32_t value;
  uint64_t firstTime;
  int32_t status;
  std::string bytes;
};

class PipelineSink : public FragmentSink {
 public:
  bool deliverEntry(int32_t value, const FragmentInfo&, uint64_t firstTime, int32_t status,
                    const uint8_t* data, uint32_t length) override {
    delivered.push_back({value, firstTime, status, std::string(data, data + length)});
    return accept;
  }
  void extraItems(std::vector<FragmentTimeItem>& items) override {
    for (auto& item : items) extras.push_back(item.time);
  }
  std::vector<Delivered> delivered;
  std::vector<uint64_t> extras;
  bool accept = true;
};

// Each piece becomes one entry of the slot's list, of the kind the test chose.
class PipelineStream : public sessiontest::RecordingStream {
 public:
  PipelineStream() : RecordingStream("http://h/a/master.m3u8") {}
  void splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& e) override {
    PreprocessEntry entry;
    entry.kind = nextKind;
    entry.sink = &sink;
    entry.data = e.piece.data;
    entry.length = e.piece.length;
    entry.deliveryValue = static_cast<int32_t>(slot.entries.size()) + 100 * pieces++;
    entry.scanTimes = scan;
    slot.entries.push_back(std::move(entry));
  }
  void onFragmentParsed(StreamRecord&, int32_t result, int32_t) override {
    parsed.push_back(result);
  }
  int32_t segmentStartTime(int32_t) override { return startMs; }

  PipelineSink sink;
  int32_t nextKind = 0;
  int pieces = 0;
  bool scan = false;
  int32_t startMs = -1;
  std::vector<int32_t> parsed;
};

class Requester : public FragmentRequester {
 public:
  bool isVideoMedia() override { return true; }
  std::shared_ptr<SharedTransferBlock> transferBlock() override { return nullptr; }
  int32_t timeLimit() override { return 30000; }
  void onFragmentComplete(EFragmentTransferComplete&, uint32_t, uint32_t) override {
    outcomes.push_back("complete");
  }
  void onFragmentFailed(EFragmentTransferFailed& e) override {
    outcomes.push_back("failed " + std::to_string(e.status));
  }
  std::vector<std::string> outcomes;
};

// Answers later; the test releases the answers one by one.
class DeferredService : public PreprocessService {
 public:
  int32_t process(uint8_t* data, uint32_t length, int32_t key, int32_t&, int32_t&) override {
    calls.push_back(std::string(data, data + length));
    keys.push_back(key);
    return kAnswersLater;
  }
  std::vector<std::string> calls;
  std::vector<int32_t> keys;
};

class CountingService : public PreprocessService {
 public:
  int32_t process(uint8_t* data, uint32_t length, int32_t, int32_t& status, int32_t&) override {
    calls.push_back(std::string(data, data + length));
    status = 5;
    return 0;
  }
  std::vector<std::string> calls;
};

// One session's state machine on a recording queue, in Streaming: events in (a result of a
// transfer the slot no longer holds is dropped there), actions run, posted events handled in
// order.
struct PipelineDriver {
  explicit PipelineDriver(PreprocessService* service = nullptr) {
    parts.host = &host;
    parts.preprocess = service;
    context = std::make_shared<SessionContext>(parts);
    machine =
        std::make_unique<SessionStateMachine>(context, std::make_unique<StreamingState>(context));
    context->mediaStream = stream;
    StreamRecord& slot = context->slot(0);
    slot.channel = channel;
    slot.active = true;
    slot.transfer = std::make_shared<DocumentTransfer>(channel, nullptr, nullptr);
  }

  void handle(const std::shared_ptr<SessionEvent>& e) {
    std::unique_ptr<SessionAction> action = machine->process(*e);
    if (action) {
      actions.push_back(action->name());
      action->execute(queue);
    }
  }
  // Every posted event handled, those the handling posts too.
  void drain() {
    while (!queue.posted.empty()) {
      std::shared_ptr<SessionEvent> e = queue.posted.front().event;
      queue.posted.erase(queue.posted.begin());
      handle(e);
    }
  }
  std::string state() { return machine->current().name(); }
  void piece(const std::string& text) {
    texts.push_back(text);
    auto e = std::make_shared<EFragmentPieceReceived>();
    e->transferId = 0;
    e->piece.data = reinterpret_cast<uint8_t*>(texts.back().data());
    e->piece.length = static_cast<uint32_t>(texts.back().size());
    e->requestContext = &requester;
    handle(e);
  }
  std::shared_ptr<EFragmentTransferComplete> completion() {
    auto e = std::make_shared<EFragmentTransferComplete>();
    e->transferId = 0;
    e->channel = channel;
    e->requestContext = &requester;
    for (auto& text : texts)
      e->pieces.push_back({reinterpret_cast<uint8_t*>(text.data()), uint32_t(text.size())});
    return e;
  }
  void fail(int32_t status) {
    auto e = std::make_shared<EFragmentTransferFailed>();
    e->transferId = 0;
    e->result = -1;
    e->status = status;
    e->channel = channel;
    e->requestContext = &requester;
    handle(e);
  }
  void answer(int32_t key, uint64_t time = kNoTime) {
    auto e = std::make_shared<EPreprocessComplete>();
    e->status = 0;
    e->transferId = key;
    e->time = time;
    handle(e);
  }
  std::vector<std::string> deliveredTexts() const {
    std::vector<std::string> out;
    for (const auto& d : stream->sink.delivered) out.push_back(d.bytes);
    return out;
  }

  sessiontest::FakeHost host;
  SessionParts parts;
  std::shared_ptr<SessionContext> context;
  std::unique_ptr<SessionStateMachine> machine;
  sessiontest::RecordingEventQueue queue;
  std::shared_ptr<PipelineStream> stream = std::make_shared<PipelineStream>();
  std::shared_ptr<transfertest::ScriptedChannel> channel =
      std::make_shared<transfertest::ScriptedChannel>();
  Requester requester;
  std::deque<std::string> texts;
  std::vector<std::string> actions;
};

TEST(FragmentPipeline, ACompletionBeforeAnyEntryReachesTheRequesterAtOnce) {
  PipelineDriver d;
  d.handle(d.completion());
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"complete"});
  EXPECT_EQ(d.stream->parsed, std::vector<int32_t>{0});
  const StreamRecord& slot = d.context->slot(0);
  EXPECT_FALSE(slot.active);
  EXPECT_FALSE(slot.transfer);
  EXPECT_TRUE(slot.entries.empty());
  EXPECT_TRUE(d.actions.empty());
}

TEST(FragmentPipeline, TwoEntriesPassInOrderAndTheStoredCompletionFollows) {
  PipelineDriver d;  // no service: every call answers at once
  d.piece("first");
  EXPECT_TRUE(d.actions.empty());  // the only entry may still fill
  d.piece("second");
  // The first entry no longer fills: it is preprocessed and delivered.
  d.drain();
  EXPECT_EQ(d.deliveredTexts(), std::vector<std::string>{"first"});
  d.handle(d.completion());
  EXPECT_TRUE(d.requester.outcomes.empty());  // held back behind "second"
  EXPECT_TRUE(d.channel->released.empty());
  d.drain();
  EXPECT_EQ(d.deliveredTexts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"complete"});
  // The stream was told once, the pieces went back once, the slot is clear.
  EXPECT_EQ(d.stream->parsed.size(), 1u);
  EXPECT_EQ(d.channel->released.size(), 2u);
  EXPECT_FALSE(d.context->slot(0).active);
  EXPECT_EQ(d.actions, (std::vector<std::string>{"StartPreprocessCall", "StartPreprocessCall",
                                                 "TriggerStoredEvent"}));
}

TEST(FragmentPipeline, ADeferredServiceSeesOneEntryAtATimeInPieceOrder) {
  DeferredService service;
  PipelineDriver d(&service);
  d.piece("a");
  d.piece("b");
  d.piece("c");
  d.piece("d");
  // One call in flight, however many entries wait.
  EXPECT_EQ(service.calls, std::vector<std::string>{"a"});
  d.handle(d.completion());
  EXPECT_EQ(service.calls.size(), 1u);
  EXPECT_TRUE(d.requester.outcomes.empty());
  // An answer for an entry that is not in flight is ignored.
  d.answer(service.keys[0] + 77);
  EXPECT_TRUE(d.deliveredTexts().empty());
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(service.calls.size(), i + 1);
    EXPECT_TRUE(d.requester.outcomes.empty());
    d.answer(service.keys[i]);
  }
  EXPECT_EQ(service.calls, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(d.deliveredTexts(), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The keys differ: a late answer cannot pass for the next entry's.
  for (size_t i = 1; i < 4; ++i) EXPECT_NE(service.keys[i], service.keys[i - 1]);
  d.drain();  // the stored completion, re-posted after the list drained
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"complete"});
  EXPECT_EQ(d.stream->parsed.size(), 1u);
}

TEST(FragmentPipeline, SubtitleEntriesPassWithoutAServiceCallAndKeepTheirPlace) {
  CountingService service;
  PipelineDriver d(&service);
  d.stream->nextKind = 0;
  d.piece("ts-1");
  d.stream->nextKind = 2;
  d.piece("vtt");
  d.stream->nextKind = 0;
  d.piece("ts-2");
  d.handle(d.completion());
  d.drain();
  EXPECT_EQ(service.calls, (std::vector<std::string>{"ts-1", "ts-2"}));
  EXPECT_EQ(d.deliveredTexts(), (std::vector<std::string>{"ts-1", "vtt", "ts-2"}));
  // The status word of an immediate answer reaches the sink unchanged.
  EXPECT_EQ(d.stream->sink.delivered[0].status, 5);
  EXPECT_EQ(d.stream->sink.delivered[1].status, 0);
}

TEST(FragmentPipeline, ARefusingSinkEmptiesTheListAndCancelsTheTransfer) {
  PipelineDriver d;
  d.stream->sink.accept = false;
  d.piece("a");
  d.piece("b");
  d.piece("c");
  d.drain();
  EXPECT_EQ(d.deliveredTexts(), std::vector<std::string>{"a"});
  EXPECT_TRUE(d.context->slot(0).entries.empty());
  EXPECT_EQ(d.channel->cancels, 1);
  EXPECT_EQ(d.actions.back(), "CancelTransfer");
  // The cancelled transfer's failure then reaches the requester with nothing left to deliver.
  d.fail(0);
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"failed 0"});
  EXPECT_EQ(d.deliveredTexts().size(), 1u);
  EXPECT_FALSE(d.context->slot(0).active);
}

TEST(FragmentPipeline, ARefusalWithACompletionStoredPostsTheCompletionInstead) {
  DeferredService service;
  PipelineDriver d(&service);
  d.stream->sink.accept = false;
  d.piece("a");
  d.piece("b");
  d.handle(d.completion());
  d.answer(service.keys[0]);
  EXPECT_EQ(d.actions.back(), "TriggerStoredEvent");
  EXPECT_EQ(d.channel->cancels, 0);
  d.drain();
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"complete"});
  EXPECT_EQ(service.calls.size(), 1u);  // "b" was dropped
}

TEST(FragmentPipeline, AFailureKeepsOnlyTheEntryInFlightAndFollowsIt) {
  DeferredService service;
  PipelineDriver d(&service);
  d.piece("a");
  d.piece("b");
  d.piece("c");
  d.fail(404);
  EXPECT_EQ(d.context->slot(0).entries.size(), 1u);
  EXPECT_TRUE(d.requester.outcomes.empty());
  d.answer(service.keys[0]);
  d.drain();
  EXPECT_EQ(d.deliveredTexts(), std::vector<std::string>{"a"});
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"failed 404"});
  EXPECT_FALSE(d.context->slot(0).active);
}

TEST(FragmentPipeline, TheFirstTimeFallsBackToTheSegmentStartAndThenToTheSlot) {
  DeferredService service;
  PipelineDriver d(&service);
  d.stream->startMs = 4000;
  d.piece("a");
  d.piece("b");
  d.piece("c");
  d.answer(service.keys[0]);          // neither the event nor a scan: 4000 ms x 90
  d.answer(service.keys[1], 123456);  // the event's own time
  d.stream->startMs = -1;
  d.handle(d.completion());
  d.answer(service.keys[2]);  // nothing at all: the slot's stored first time
  const auto& got = d.stream->sink.delivered;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].firstTime, 360000u);
  EXPECT_EQ(got[1].firstTime, 123456u);
  EXPECT_EQ(got[2].firstTime, 123456u);
}

TEST(FragmentPipeline, CancellingWaitsUntilTheSlotHasDrained) {
  DeferredService service;
  PipelineDriver d(&service);
  d.piece("a");
  d.piece("b");
  // A seek: the session cancels and waits while the slot's entries are still in the list.
  auto cancel = std::make_shared<ECancelAllTransfers>();
  cancel->stream = d.stream;
  cancel->nextState = std::make_unique<SeekableIdleState>(d.context);
  d.handle(cancel);
  ASSERT_EQ(d.state().rfind("Cancelling", 0), 0u);
  d.handle(d.completion());
  d.queue.posted.clear();  // the poll of the cancel
  EXPECT_EQ(d.state().rfind("Cancelling", 0), 0u);
  d.answer(service.keys[0]);
  d.answer(service.keys[1]);
  d.drain();
  EXPECT_EQ(d.requester.outcomes, std::vector<std::string>{"complete"});
  EXPECT_EQ(d.state(), "SeekableIdleState");
}

// ---- a subtitle change while streaming ----

TEST(SubtitleRefresh, OnlyTheSubtitlesChangedWhileStreaming) {
  struct Case {
    int32_t changed;
    bool accepted;
    std::vector<std::string> calls;
    int cancels;
  } cases[] = {
      {1, true, {"refreshTracks", "checkSubtitles", "onNetworkOffPeriodEnd"}, 1},
      {1, false, {"refreshTracks", "checkSubtitles"}, 1},
      {0, true, {"refreshTracks"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.changed << " " << c.accepted);
    PipelineDriver d;
    d.context->slot(2).channel = d.channel;
    d.context->slot(2).active = true;
    d.stream->setStreamState(2);
    d.stream->tracksChanged = c.changed;
    d.stream->subtitlesAccepted = c.accepted;
    d.handle(std::make_shared<ExRefreshStreams>());
    EXPECT_EQ(d.state(), "StreamingState");  // the state stays
    EXPECT_EQ(d.stream->calls(), c.calls);
    EXPECT_EQ(d.channel->cancels, c.cancels);
  }
  // An audio change restarts positioning through a cancel.
  PipelineDriver d;
  d.stream->setStreamState(2);
  d.stream->tracksChanged = 2;
  d.handle(std::make_shared<ExRefreshStreams>());
  EXPECT_EQ(d.state().rfind("Cancelling", 0), 0u);
}

// ---- the time scan ----

std::vector<uint8_t> tsPacketWithPts(uint64_t pts) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = 0x41;  // payload unit start, PID 0x100
  p[2] = 0x00;
  p[3] = 0x10;  // payload only
  const uint8_t pes[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05};
  std::copy(std::begin(pes), std::end(pes), p.begin() + 4);
  // ISO/IEC 13818-1 2.4.3.7: '0010' PTS[32..30] marker, PTS[29..15] marker, PTS[14..0] marker.
  p[13] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
  p[14] = static_cast<uint8_t>(pts >> 22);
  p[15] = static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE));
  p[16] = static_cast<uint8_t>(pts >> 7);
  p[17] = static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE));
  return p;
}

TEST(FragmentTimeScan, ATransportStreamGivesItsFirstAndLastPesTimes) {
  std::vector<uint8_t> bytes;
  for (uint64_t pts : {900000ull, 903003ull, 8589934000ull}) {
    std::vector<uint8_t> p = tsPacketWithPts(pts);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  uint64_t first = 0;
  uint64_t last = 0;
  std::vector<FragmentTimeItem> items;
  ASSERT_TRUE(scanFragmentTimes(0, bytes.data(), uint32_t(bytes.size()), first, last, items));
  EXPECT_EQ(first, 900000u);
  EXPECT_EQ(last, 8589934000u);
  // A block cut inside a packet reads the whole packets before the cut.
  ASSERT_TRUE(scanFragmentTimes(0, bytes.data(), 300, first, last, items));
  EXPECT_EQ(last, 900000u);
  EXPECT_FALSE(scanFragmentTimes(0, bytes.data(), 100, first, last, items));
  EXPECT_EQ(first, kNoMediaTime);
}

TEST(FragmentTimeScan, WebVttUsesItsTimestampMap) {
  struct Case {
    const char* text;
    bool found;
    uint64_t first;
  } cases[] = {
      {"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:01.000 --> "
       "00:00:02.000\nhello\n",
       true, 990000},
      {"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:180000\n\n", true, 180000},
      // Without a map the cue times are not media times: the segment start is used instead.
      {"WEBVTT\n\n00:00:02.500 --> 00:00:03.000\nhi\n", false, kNoMediaTime},
      {"not a subtitle\n", false, kNoMediaTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    uint64_t first = 0;
    uint64_t last = 0;
    std::vector<FragmentTimeItem> items;
    EXPECT_EQ(scanFragmentTimes(2, reinterpret_cast<const uint8_t*>(text.data()),
                                uint32_t(text.size()), first, last, items),
              c.found);
    EXPECT_EQ(first, c.first);
  }
}

TEST(FragmentTimeScan, PackedAudioGivesItsId3TimestampAsAnItemToo) {
  // ID3v2.4 with one PRIV frame of the transport-stream timestamp owner (33-bit value in 8
  // bytes, big-endian).
  const std::string owner = "com.apple.streaming.transportStreamTimestamp";
  std::vector<uint8_t> frame(owner.begin(), owner.end());
  frame.push_back(0);
  const uint64_t ts = 0x1'0000'1234ull;
  for (int i = 7; i >= 0; --i) frame.push_back(static_cast<uint8_t>(ts >> (8 * i)));
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  const uint32_t frameSize = uint32_t(frame.size());
  const uint32_t tagSize = 10 + frameSize;
  tag[9] = uint8_t(tagSize & 0x7F);
  tag[8] = uint8_t((tagSize >> 7) & 0x7F);
  const uint8_t header[] = {
      'P', 'R', 'I', 'V', 0, 0, uint8_t((frameSize >> 7) & 0x7F), uint8_t(frameSize & 0x7F), 0, 0};
  tag.insert(tag.end(), std::begin(header), std::end(header));
  tag.insert(tag.end(), frame.begin(), frame.end());
  tag.insert(tag.end(), {0xFF, 0xF1, 0x50, 0x80});  // the audio that follows
  uint64_t first = 0;
  uint64_t last = 0;
  std::vector<FragmentTimeItem> items;
  ASSERT_TRUE(scanFragmentTimes(3, tag.data(), uint32_t(tag.size()), first, last, items));
  EXPECT_EQ(first, ts);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].time, ts);
  EXPECT_EQ(items[0].bytes.size(), 10u + tagSize);
}

TEST(FragmentPipeline, AScannedEntryTakesItsTimeAndHandsOnItsItems) {
  PipelineDriver d;
  d.stream->scan = true;
  d.stream->nextKind = 0;
  std::vector<uint8_t> packet = tsPacketWithPts(450000);
  d.piece(std::string(packet.begin(), packet.end()));
  d.handle(d.completion());
  d.drain();
  ASSERT_EQ(d.stream->sink.delivered.size(), 1u);
  EXPECT_EQ(d.stream->sink.delivered[0].firstTime, 450000u);
  EXPECT_EQ(d.context->slot(0).firstMediaTime, kNoMediaTime);  // reset with the slot
}

// ---- a result of a transfer its slot no longer holds ----

// Frees the blocks it is given back, as the HTTP client does, noting how many entries had been
// delivered by then: a read of a block after its release is a use after free.
class FreeingChannel : public transfertest::ScriptedChannel {
 public:
  explicit FreeingChannel(const PipelineSink& sink) : sink_(sink) {}
  void releasePieces(const TransferPiece* given, size_t count) override {
    ScriptedChannel::releasePieces(given, count);
    deliveredAtRelease.push_back(sink_.delivered.size());
    for (size_t i = 0; i < count; ++i) delete[] given[i].data;
  }
  std::vector<size_t> deliveredAtRelease;

 private:
  const PipelineSink& sink_;
};

// A subtitle change while a segment of the old rendition is in the pipeline: its playlist
// transfer takes the slot, so the segment's result is dropped. The entry in preprocessing
// still reads (and scans) its bytes; the entries behind it leave the list with the result.
TEST(FragmentPipeline, ADroppedResultKeepsItsBytesForTheEntryInFlightAndAbandonsTheRest) {
  const std::string vtt =
      "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:01.000 --> "
      "00:00:02.000\nhello\n";
  const std::vector<uint8_t> packet = tsPacketWithPts(450000);
  const std::string ts(packet.begin(), packet.end());
  struct Case {
    const char* name;
    int32_t kind;
    const std::string* text;
    bool deferred;  // the entry in flight waits in the service, else its answer is posted
    bool failed;    // the dropped result is a failure, else a completion
    int blocks;
    uint64_t firstTime;  // of the one entry delivered, or kNoMediaTime for none
  } cases[] = {
      {"WebVTT, completion", 2, &vtt, false, false, 3, 990000},
      {"WebVTT, failure", 2, &vtt, false, true, 2, 990000},
      {"transport stream in the service", 0, &ts, true, false, 2, 450000},
      {"nothing in flight", 2, &vtt, false, false, 1, kNoMediaTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredService service;
    PipelineDriver d(c.deferred ? &service : nullptr);
    auto channel = std::make_shared<FreeingChannel>(d.stream->sink);
    d.channel = channel;
    StreamRecord& slot = d.context->slot(0);
    slot.channel = channel;
    const std::shared_ptr<Transfer> replaced = slot.transfer;
    d.stream->nextKind = c.kind;
    d.stream->scan = true;
    std::vector<TransferPiece> blocks;
    for (int i = 0; i < c.blocks; ++i) {
      auto* block = new uint8_t[c.text->size()];
      std::copy(c.text->begin(), c.text->end(), block);
      blocks.push_back({block, static_cast<uint32_t>(c.text->size())});
      auto e = std::make_shared<EFragmentPieceReceived>();
      e->piece = blocks.back();
      e->source = replaced.get();
      e->requestContext = &d.requester;
      d.handle(e);
    }
    // The new rendition's playlist on the same slot (its address built as after a tune).
    d.context->addressBuilder.setStrategy(0);
    auto playlist = std::make_shared<EStartDocumentTransfer>();
    playlist->location = SegmentLocation("http://h/a/subs_de.m3u8", "http://h/a/subs_de.m3u8");
    d.handle(playlist);
    ASSERT_EQ(channel->urls, std::vector<std::string>{"http://h/a/subs_de.m3u8"});
    ASSERT_NE(slot.transfer, replaced);
    // Its time-out check stays out of this (the test's clock does not move).
    std::erase_if(d.queue.posted, [](const auto& p) { return p.event->name() == "ETimeoutCheck"; });
    {
      std::shared_ptr<TransferEvent> result;
      if (c.failed) {
        auto e = std::make_shared<EFragmentTransferFailed>();
        e->channel = channel;
        e->pieces = blocks;
        e->requestContext = &d.requester;
        result = e;
      } else {
        auto e = std::make_shared<EFragmentTransferComplete>();
        e->channel = channel;
        e->pieces = blocks;
        e->requestContext = &d.requester;
        result = e;
      }
      result->source = replaced.get();
      d.handle(result);
    }  // the dropped result is gone
    const bool inFlight = c.blocks > 1;
    EXPECT_EQ(channel->released.size(), inFlight ? 0u : blocks.size());
    EXPECT_EQ(slot.entries.size(), inFlight ? 1u : 0u);
    if (c.deferred) {
      ASSERT_EQ(service.keys.size(), 1u);
      d.answer(service.keys[0]);
    }
    d.drain();
    // Only the entry in flight was delivered, with the time its own bytes gave.
    ASSERT_EQ(d.stream->sink.delivered.size(), inFlight ? 1u : 0u);
    if (inFlight) {
      EXPECT_EQ(d.stream->sink.delivered[0].bytes, *c.text);
      EXPECT_EQ(d.stream->sink.delivered[0].firstTime, c.firstTime);
    }
    EXPECT_LE(service.calls.size(), 1u);
    // The blocks went back once, after the delivery.
    EXPECT_EQ(channel->released.size(), blocks.size());
    EXPECT_EQ(channel->deliveredAtRelease, std::vector<size_t>{inFlight ? 1u : 0u});
    EXPECT_TRUE(slot.entries.empty());
    EXPECT_TRUE(slot.droppedResults.empty());
    // A dropped result reaches neither the stream nor the requester.
    EXPECT_TRUE(d.stream->parsed.empty());
    EXPECT_TRUE(d.requester.outcomes.empty());
  }
}

}  // namespace
