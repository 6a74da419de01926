// The downloaded fragment's own operations and the piece reader over its body pieces.

#include <gtest/gtest.h>

#include <sstream>

#include "PipelineTestSupport.h"
#include "SharedOrigin.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/FragmentPieceReader.h"
#include "pipeline/plan/DeliveryPlan.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;
using pipelinetest::RecordingTransport;

class CountingBytes : public ReceivedBytesCounter {
 public:
  void addReceived(uint64_t bytes) override {
    total += bytes;
    ++calls;
  }
  uint64_t total = 0;
  int calls = 0;
};

TEST(DownloadedFragment, DisplayName) {
  struct Case {
    uint64_t length, offset;
    bool iframe;
    const char* name;
  };
  const Case cases[] = {{0, 0, false, "a/seg1.ts"},
                        {1024, 2048, true, "a/seg1.ts 1024@2048 (Iframe)"},
                        {1024, 0, false, "a/seg1.ts 1024@0"},
                        {0, 99, true, "a/seg1.ts (Iframe)"}};
  for (const Case& c : cases) {
    FragmentRequest r;
    r.uri = "a/seg1.ts";
    r.rangeLength = c.length;
    r.rangeOffset = c.offset;
    r.iframe = c.iframe;
    EXPECT_EQ(DownloadedFragment(r).displayName(), c.name);
  }
}

TEST(DownloadedFragment, DurationKeepsTheSurerValue) {
  DownloadedFragment f{FragmentRequest{}};
  f.setDuration(900, 0);
  f.setDuration(700, 1);  // ranks 0 and 1 are always replaced
  EXPECT_EQ(f.durationMs(), 700);
  f.setDuration(800, 4);
  f.setDuration(500, 4);
  EXPECT_EQ(f.durationMs(), 500);
  f.setDuration(600, 5);
  f.setDuration(400, 4);
  EXPECT_EQ(f.durationMs(), 600);
  EXPECT_EQ(f.durationRank(), 5);
}

TEST(DownloadedFragment, CompletionReportsTheBytesOnce) {
  Bytes a(1000), b(500);
  DownloadedFragment f{FragmentRequest{}};
  CountingBytes counter;
  ByteWindow w{{a.data(), 1000}, {b.data(), 500}, 0};
  f.updateProgress(1, w, &counter);
  EXPECT_FALSE(f.isComplete());
  EXPECT_EQ(counter.calls, 0);
  f.updateProgress(2, w, &counter);
  f.updateProgress(2, w, &counter);
  EXPECT_TRUE(f.isComplete());
  EXPECT_TRUE(f.isDeliverable());
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.total, 1500u);
  EXPECT_EQ(f.finalWindow().second.length, 500u);
  f.setDuration(1000, 3);
  EXPECT_EQ(f.computeBitrate(), 12000u);
  f.clearDeliveryFlags();
  EXPECT_FALSE(f.isDeliverable());
}

TEST(DownloadedFragment, ClampToUnsigned32) {
  EXPECT_EQ(clampToUnsigned32(-5), 0u);
  EXPECT_EQ(clampToUnsigned32(0), 0u);
  EXPECT_EQ(clampToUnsigned32(4294967296ll), 4294967295u);
  EXPECT_EQ(clampToUnsigned32(4294967295ll), 4294967295u);
  EXPECT_EQ(clampToUnsigned32(12345), 12345u);
}

TEST(DownloadedFragment, TrimFromBothEndsOfTheTwoSpans) {
  Bytes a(100), b(50);
  struct Case {
    std::optional<uint32_t> front, back;
    ptrdiff_t firstAt;
    uint32_t firstLength;
    bool secondInB;
    ptrdiff_t secondAt;
    uint32_t secondLength;
  };
  const Case cases[] = {
      {10, std::nullopt, 10, 90, true, 0, 50},
      {120, std::nullopt, 20, 30, false, 0, 0},  // into the second span: one span is left
      {std::nullopt, 20, 0, 100, true, 0, 30},
      {std::nullopt, 70, 0, 80, false, 0, 0},
      {500, 500, 0, 0, false, 0, 0},  // counts beyond the window take it all
  };
  for (const Case& c : cases) {
    DownloadedFragment f{FragmentRequest{}};
    f.setByteWindow({{a.data(), 100}, {b.data(), 50}, 0});
    f.trim(c.front, c.back);
    const ByteWindow& w = f.byteWindow();
    EXPECT_EQ(w.first.length, c.firstLength);
    if (c.firstLength != 0) {
      EXPECT_EQ(w.first.data, (c.front && *c.front >= 100 ? b.data() : a.data()) + c.firstAt);
    }
    EXPECT_EQ(w.second.length, c.secondLength);
    if (!c.secondInB) EXPECT_EQ(w.second.data, nullptr);
  }
}

TEST(DownloadedFragment, TakeOperationsHandsTheListOverWithTheFlagWord) {
  DownloadedFragment empty{FragmentRequest{}};
  auto none = empty.takeOperations(true, true, nullptr, std::make_shared<int>(1));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto self = std::make_shared<DownloadedFragment>(FragmentRequest{});
  auto plan = std::make_shared<DeliveryPlan>();
  DeliveryOp start(DeliveryOpKind::kFragmentStart, ClockTime::fromTicks(0), true);
  DeliveryOp data(DeliveryOpKind::kData, ClockTime::fromTicks(0), false);
  data.addFragment(self);
  DeliveryOp data2 = data;
  DeliveryOp end(DeliveryOpKind::kFragmentEnd, ClockTime::fromTicks(0), false);
  end.addFragment(self);
  for (const DeliveryOp& op : {start, data, data2, end}) plan->append(op);
  self->setOperations(plan);
  auto operation = std::make_shared<int>(2);
  auto taken = self->takeOperations(true, true, self, operation);
  EXPECT_EQ(taken, plan);
  EXPECT_TRUE(self->takeOperations(false, false, nullptr, nullptr)->empty());  // none kept
  const auto ops = taken->ops();
  EXPECT_EQ(ops[0]->fragments.size(), 0u);
  EXPECT_EQ(ops[0]->operationRefs.size(), 1u);
  EXPECT_EQ(ops[1]->fragments.size(), 2u);
  EXPECT_EQ(ops[1]->flags, 12u);  // 4 + 8, on the first data op only
  EXPECT_EQ(ops[2]->flags, 0u);
  EXPECT_EQ(ops[3]->fragments.size(), 2u);
  EXPECT_EQ(ops[3]->operationRefs.size(), 0u);       // a kind-2 op that took the fragment
  for (DeliveryOp* op : ops) op->fragments.clear();  // break the cycle through self
}

TEST(FragmentPieceReader, AssignReadTrimAndHandBack) {
  Bytes a(400, 1), b(300, 2);
  auto owner = std::make_shared<RecordingTransport>();
  FragmentPieceReader reader;
  reader.assign({{a.data(), 400}, {b.data(), 300}}, owner);
  EXPECT_FALSE(reader.isExhausted());
  EXPECT_EQ(reader.reading().size(), 700u);
  reader.reading().advance(100);
  reader.trim(0, 0);  // the current place becomes position 0; nothing else changes
  EXPECT_EQ(reader.reading().position(), 0u);
  EXPECT_EQ(reader.reading().size(), 600u);
  reader.trim(250, 50);
  EXPECT_EQ(reader.reading().size(), 550u);
  EXPECT_EQ(reader.reading().position(), 250u);
  EXPECT_EQ(reader.reading().currentData(), a.data() + 350);
  reader.trim(0, 5000);  // more back bytes than remain: nothing is left, nothing wraps
  EXPECT_EQ(reader.reading().remaining(), 0u);
  EXPECT_TRUE(reader.isExhausted());
  reader.reset();
  reader.reset();
  EXPECT_EQ(owner->releases, 1);
  EXPECT_EQ(owner->lastMode, 0);
  ASSERT_EQ(owner->released.size(), 2u);
  EXPECT_EQ(owner->released[1].data, b.data());
}

TEST(FragmentPieceReader, EmptyPiecesAreExhaustedAndNotHandedBack) {
  auto owner = std::make_shared<RecordingTransport>();
  {
    FragmentPieceReader reader;
    reader.assign({}, owner);
    EXPECT_TRUE(reader.isExhausted());
    reader.reset();
  }
  EXPECT_EQ(owner->releases, 0);
  {
    Bytes a(10);
    FragmentPieceReader reader;
    reader.assign({{a.data(), 10}}, owner);
  }  // destruction hands back
  EXPECT_EQ(owner->releases, 1);
}

// A parser the test scripts: its time stamp, its clock and its pending work.
class ScriptedParser : public FragmentParser {
 public:
  uint64_t currentTimeStamp() const override { return current; }
  bool confirmsClock() const override { return confirms; }
  uint64_t clockTimeStamp() const override { return clock; }
  void setClock(uint64_t timeStamp) override {
    clock = timeStamp;
    ++clockSets;
  }
  bool hasPendingWork() const override { return pending; }
  void describe(const void* context, FragmentDescription& d) override {
    describedFor = context;
    d.formatCode = 7;
    d.configuration = {0x67, 0x42};
  }
  uint64_t current = kNoTimeStamp;
  bool confirms = false;
  uint64_t clock = 0;
  int clockSets = 0;
  bool pending = false;
  const void* describedFor = nullptr;
};

Bytes originBody(const std::string& path) {
  enginetest::FetchResult r = enginetest::fetch(tsreadtest::sharedOrigin().url("/" + path));
  EXPECT_EQ(r.status, 200) << path;
  return r.body();
}

// The first PTS (90 kHz) ffprobe reads at or after byte `from` of the file.
int64_t probedFirstPts(const std::string& path, int64_t from) {
  std::istringstream lines(enginetest::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "packet=pos,pts", "-of", "csv=p=0",
       enginetest::fixturePath(path)}));
  int64_t best = -1, bestPos = -1;
  for (std::string line; std::getline(lines, line);) {
    const auto f = enginetest::splitFields(line, ',');
    if (f.size() < 2 || f[0] == "N/A" || f[1] == "N/A") continue;
    const int64_t pts = std::stoll(f[0]), pos = std::stoll(f[1]);
    if (pos >= from && (bestPos < 0 || pos < bestPos)) best = pts, bestPos = pos;
  }
  return best;
}

TransferPiece spanOf(const std::string& text) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), uint32_t(text.size())};
}

// Without a parser the fragment's time is the first time its handler finds: a transport
// stream's first PES time from its window, a WebVTT cue's map from the fragment's reader's cursor.
TEST(DownloadedFragment, CurrentTimeIsTheHandlersFirstTimeWithoutAParser) {
  const std::string path = "hls/v0_seg1.ts";
  const Bytes ts = originBody(path);
  FragmentRequest r;
  r.uri = path;
  r.segmentHandler = makeSegmentHandler(0, nullptr);
  DownloadedFragment fragment(r);
  ByteWindow window;
  const uint32_t cut = uint32_t(ts.size() / 188 / 2 * 188);
  window.first = {ts.data(), cut};
  window.second = {ts.data() + cut, uint32_t(ts.size() - cut)};
  fragment.updateProgress(2, window, nullptr);
  EXPECT_EQ(int64_t(fragment.currentTime()), probedFirstPts(path, 376));
  EXPECT_TRUE(fragment.isDeliverable());
  EXPECT_NE(fragment.description().timing.pmtPacket, nullptr);
  EXPECT_EQ(int64_t(fragment.currentTime()), probedFirstPts(path, 376));  // parsed once

  const std::string text =
      "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:10.000 --> "
      "00:00:11.000\nA\n";
  FragmentRequest v;
  v.segmentHandler = makeSegmentHandler(2, nullptr);
  DownloadedFragment cue(v);
  auto owner = std::make_shared<RecordingTransport>();
  cue.attachParsed({spanOf(text)}, owner);
  EXPECT_TRUE(cue.isComplete());
  EXPECT_TRUE(cue.hasPendingParse());  // the reader holds the cue, unread
  EXPECT_EQ(cue.currentTime(), 900000u);
  EXPECT_EQ(cue.description().timing.presentationTimestamp, 1800000u);

  // Bytes that are no WebVTT: not deliverable, no time.
  const std::string junk = "not a cue";
  DownloadedFragment bad(v);
  bad.attachParsed({spanOf(junk)}, owner);
  EXPECT_EQ(bad.currentTime(), DownloadedFragment::kNoTimeStamp);
  EXPECT_FALSE(bad.isDeliverable());
}

TEST(DownloadedFragment, TheParsersTimeStampsTheFragmentAndItsClock) {
  FragmentRequest r;
  r.segmentHandler = makeSegmentHandler(3, nullptr);
  auto parser = std::make_shared<ScriptedParser>();
  DownloadedFragment fragment(r);
  fragment.setParser(parser);
  EXPECT_FALSE(fragment.hasPendingParse());
  parser->pending = true;
  EXPECT_TRUE(fragment.hasPendingParse());
  // No time anywhere: the parser's confirmed clock, once it confirms one.
  EXPECT_EQ(fragment.currentTime(), DownloadedFragment::kNoTimeStamp);
  parser->confirms = true;
  parser->clock = 4500;
  EXPECT_EQ(fragment.currentTime(), 4500u);
  // A time stamp of the parser's: the fragment's first and current time, and the clock's.
  parser->current = 123456;
  EXPECT_EQ(fragment.currentTime(), 123456u);
  EXPECT_EQ(parser->clock, 123456u);
  EXPECT_EQ(fragment.currentTimeStamp(), 123456u);
  ASSERT_TRUE(fragment.hasFirstTime());
  EXPECT_EQ(fragment.firstTime().toPts(), 123456u);
  // The parser's share of the description, for the context given.
  int context = 0;
  fragment.takeParserDescription(&context);
  EXPECT_EQ(parser->describedFor, &context);
  EXPECT_EQ(fragment.description().formatCode, 7u);
  EXPECT_EQ(fragment.description().configuration, (Bytes{0x67, 0x42}));
}

TEST(DownloadedFragment, AttachParsedCompletesTheFragmentOverItsSpans) {
  Bytes a(100, 1), b(50, 2);
  auto owner = std::make_shared<RecordingTransport>();
  {
    DownloadedFragment fragment{FragmentRequest{}};
    EXPECT_FALSE(fragment.isComplete());
    fragment.attachParsed({{a.data(), 100}, {b.data(), 50}}, owner);
    EXPECT_TRUE(fragment.isComplete());
    EXPECT_TRUE(fragment.isDeliverable());
    EXPECT_EQ(fragment.pieceReader().reading().size(), 150u);
    EXPECT_TRUE(fragment.hasPendingParse());
    fragment.pieceReader().reading().advance(150);
    EXPECT_FALSE(fragment.hasPendingParse());
  }
  EXPECT_EQ(owner->releases, 1);  // the spans go back with the fragment
}

}  // namespace
