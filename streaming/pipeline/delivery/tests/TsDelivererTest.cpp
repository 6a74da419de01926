// The transport-stream deliverer on a bench without its thread: the origin's segments come
// out as whole 752-byte units, after the start gate (the first video PTS that ffprobe reads
// plus the start delay), each byte no earlier than its PCR on the stream clock; the held mode
// postpones and replays in order; the sample-weight threshold, the document span limit, the
// queue notifications, the trick-play level and the bounded mode wait.

#include <gtest/gtest.h>

#include <thread>

#include "DeliveryTestSupport.h"
#include "Ffprobe.h"
#include "SharedOrigin.h"
#include "delivery/TsDeliverer.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/ts/TsProbe.h"
#include "session/ControlOperation.h"

namespace {

using namespace orbel::abr;
using deliverytest::Bench;
using deliverytest::Bytes;

int64_t firstVideoPts(const std::string& path) {
  const auto packets = tsreadtest::sectionsNamed(
      tsreadtest::ffprobe(path, {"-select_streams", "v", "-show_entries", "packet=pts"}), "packet");
  return packets.empty() ? -1 : packets.front().number("pts");
}

TEST(TsDeliverer, ChunkSizeIsWholeUnitsAndNoStartDelayLeavesTheGateWithout) {
  Bench bench;
  const std::pair<uint32_t, uint32_t> cases[] = {{1500, 752}, {3008, 3008}, {751, 0}, {752, 752}};
  for (const auto& [parameter, expected] : cases) EXPECT_EQ(rawChunkBytes(parameter), expected);
  TsDeliverer a(bench.context(), 0xFFFF, 0, 1500);
  EXPECT_EQ(a.chunkBytes(), 752u);
  EXPECT_EQ(a.startDelayMs(), -1);
  EXPECT_FALSE(a.gate().startDelay.isValid());
  TsDeliverer b(bench.context(), 250, 0, 3008);
  EXPECT_EQ(b.chunkBytes(), 3008u);
  EXPECT_EQ(b.gate().startDelay.toMilliseconds(), 250);
  // Without a start delay the clock restarts at the op's own time.
  DeliveryOp op(DeliveryOpKind::kData, ClockTime::fromMilliseconds(4000), true);
  a.restartClock(op, ClockTime::fromMilliseconds(9000), ClockTime::fromTicks(0));
  EXPECT_EQ(bench.streamClock.reference().toMilliseconds(), 4000);
  b.restartClock(op, ClockTime::fromMilliseconds(9000), ClockTime::fromTicks(0));
  EXPECT_EQ(bench.streamClock.reference().toMilliseconds(), 9000);
}

TEST(TsDelivererOnOrigin, SegmentsComeOutInUnitsAfterTheGateAndNeverBeforeTheirPcr) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  const char* names[] = {"hls/v0_seg0.ts", "hls/v0_seg1.ts", "hls/v0_seg2.ts"};
  std::vector<Bytes> segments;
  Bytes joined;
  for (const char* name : names) {
    segments.push_back(enginetest::fetch(origin.url(std::string("/") + name)).body());
    ASSERT_GT(segments.back().size(), 188u * 20) << name;
    joined.insert(joined.end(), segments.back().begin(), segments.back().end());
  }
  const int64_t videoPts = firstVideoPts(enginetest::fixturePath(names[0]));
  ASSERT_GE(videoPts, 0);

  Bench bench;
  constexpr uint16_t kDelayMs = 500;
  TsDeliverer d(bench.context(), kDelayMs, 0, 1500);
  for (size_t i = 0; i < segments.size(); ++i)
    d.processItem(deliverytest::tsOperation(segments[i], 2000, -1, i == 0, i + 1 == segments.size()));
  EXPECT_EQ(d.pendingCount(), 3);
  ClockTime opened;
  for (int i = 0; i < 2000 && !d.mediaQueue().empty(); ++i) {
    bench.turn(d, 5);
    if (!opened.isValid() && d.gate().open()) opened = d.gate().startTime;
  }
  EXPECT_TRUE(d.mediaQueue().empty());
  EXPECT_EQ(d.pendingCount(), 2);  // the last fragment's end of data counted one down
  EXPECT_GT(d.accounted(0), 5000);  // the position account moved on with the chunks

  // The gate opened at the first video PTS plus the start delay.
  EXPECT_EQ(int64_t(opened.ticks()), videoPts * 300 + int64_t(kDelayMs) * 27000);

  const auto chunks = bench.host.chunks();
  ASSERT_FALSE(chunks.empty());
  Bytes delivered;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i + 1 < chunks.size()) {
      EXPECT_EQ(chunks[i].bytes.size(), 752u) << "chunk " << i;
    } else {
      EXPECT_EQ(chunks[i].bytes.size() % 188, 0u);  // the rest at the end of the data
    }
    delivered.insert(delivered.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
  }
  ASSERT_EQ(delivered.size(), joined.size());
  // Every byte as downloaded, but the first PCR packet's discontinuity indicator.
  size_t differing = 0, marked = 0;
  for (size_t at = 0; at < joined.size(); at += 188) {
    if (std::equal(joined.begin() + long(at), joined.begin() + long(at + 188),
                   delivered.begin() + long(at)))
      continue;
    ++differing;
    Bytes expected(joined.begin() + long(at), joined.begin() + long(at + 188));
    ASSERT_TRUE(TsProbe(expected.data()).markDiscontinuity());
    marked += std::equal(expected.begin(), expected.end(), delivered.begin() + long(at));
  }
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ(marked, 1u);

  // Each PCR packet reached the host no earlier than its PCR on the stream clock (the bytes
  // before the start time go at once when the gate opens).
  size_t offset = 0, checked = 0;
  const uint64_t start = opened.ticks();
  for (const auto& c : chunks) {
    for (size_t at = 0; at < c.bytes.size(); at += 188) {
      const ClockTime pcr = TsProbe(joined.data() + offset + at).readPcr();
      if (!pcr.isValid() || pcr.ticks() <= start) continue;
      ++checked;
      EXPECT_GE(c.streamTicks, pcr.ticks()) << "at " << offset + at;
      EXPECT_LE(c.streamTicks, pcr.ticks() + 200 * 27000) << "at " << offset + at;
    }
    offset += c.bytes.size();
  }
  EXPECT_GT(checked, 20u);
  EXPECT_EQ(bench.host.count("start"), 1u);
}

TEST(TsDeliverer, HeldModePostponesAndReplaysInOrder) {
  Bench bench;
  TsDeliverer d(bench.context(), 0xFFFF, 0, 1500);
  EXPECT_EQ(bench.modes.setMode(3, false), 1);
  d.deliverStep();
  EXPECT_EQ(d.mode(), 3);
  std::vector<std::shared_ptr<SegmentMediaOperation>> ops;
  for (int i = 0; i < 3; ++i) {
    Bytes bytes;
    for (int k = 0; k < 8; ++k) {
      const Bytes p = pipelinetest::tsPacket(0x100, (i * 2000 + k * 100) * 90);
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    ops.push_back(deliverytest::tsOperation(bytes, 2000, -1, i == 0, false));
    d.processItem(ops.back());
  }
  EXPECT_EQ(d.postponedCount(), 3u);
  EXPECT_TRUE(d.mediaQueue().empty());
  EXPECT_EQ(bench.host.count("start"), 0u);
  EXPECT_EQ(bench.modes.setMode(2, false), 1);
  d.deliverStep();
  EXPECT_EQ(d.postponedCount(), 0u);
  EXPECT_EQ(bench.host.count("mode 3->2"), 1u);
  // The queued groups follow the postponed order.
  std::vector<const DownloadedFragment*> order;
  d.mediaQueue().forEach([&](const OpQueue::OpRef& op) {
    const DownloadedFragment* f = op->firstFragment().get();
    if (order.empty() || order.back() != f) order.push_back(f);
    return true;
  });
  ASSERT_EQ(order.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(order[i], ops[i]->fragment().get());
}

TEST(TsDeliverer, SampleWeightBelow5000WantsMoreData) {
  for (const auto& [weight, wants] : {std::pair{4999, true}, std::pair{5000, false}}) {
    Bench bench;
    TsDeliverer d(bench.context(), 0xFFFF, 0, 1500);
    d.processItem(deliverytest::listOperation(StreamOperationKind::kDocument,
                                              {{100, weight - 1}, {200, 1}}, false));
    EXPECT_EQ(d.sampleWeight(), weight);
    EXPECT_EQ(bench.notifier.lowLevel(), wants) << weight;
  }
}

TEST(TsDeliverer, DocumentSpanOver200000MsLosesItsFirstGroupBeforeACompleteFragment) {
  for (const auto& [span, dropped] : {std::pair{200000, false}, std::pair{200001, true}}) {
    Bench bench;
    TsDeliverer d(bench.context(), 0xFFFF, 0, 1500);
    d.processItem(deliverytest::listOperation(StreamOperationKind::kSubtitles,
                                              {{1000, 0}, {1000 + span, 0}}, true));
    EXPECT_EQ(d.documentQueue().opCount(), 2u);
    // An incomplete media fragment: its end waits for the completion.
    Bytes bytes;
    for (int k = 0; k < 4; ++k) {
      const Bytes p = pipelinetest::tsPacket(0x100, (500000 + k * 100) * 90);
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    auto op = deliverytest::tsOperation(bytes, 2000, -1, true, false);
    op->fragment()->setComplete(false);
    d.processItem(op);
    for (int i = 0; i < 50; ++i) bench.turn(d, 1);
    EXPECT_EQ(d.documentQueue().opCount(), dropped ? 1u : 2u) << span;
    EXPECT_GE(bench.host.count("incomplete"), 1u);
  }
}

class CountingObserver : public QueueObserver {
 public:
  void queueState(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

TEST(TsDeliverer, MediaQueueTellsSevenAtOnceAndSixAtTheEndOfTheStep) {
  Bench bench;
  CountingObserver observer;
  auto context = bench.context();
  context.queueObserver = &observer;
  TsDeliverer d(context, 0xFFFF, 0, 1500);
  Bytes bytes;
  for (int k = 0; k < 8; ++k) {
    const Bytes p = pipelinetest::tsPacket(0x100, (k * 100) * 90);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  d.processItem(deliverytest::tsOperation(bytes, 800, -1, true, true));
  EXPECT_EQ(observer.codes, std::vector<int32_t>{7});
  for (int i = 0; i < 400 && !d.mediaQueue().empty(); ++i) bench.turn(d, 5);
  EXPECT_TRUE(d.mediaQueue().empty());
  EXPECT_EQ(observer.codes, (std::vector<int32_t>{7, 6}));
  // A flush between steps: no 6 while the queues stay empty.
  d.processItem(deliverytest::tsOperation(bytes, 800, -1, true, true));
  EXPECT_EQ(observer.codes, (std::vector<int32_t>{7, 6, 7}));
  d.flushPending();
  for (int i = 0; i < 5; ++i) bench.turn(d, 5);
  EXPECT_EQ(observer.codes, (std::vector<int32_t>{7, 6, 7}));
}

TEST(TsDeliverer, TrickPlayLevelIsScaledByTheRateAndNeverDividesByZero) {
  // The buffered span at normal speed, then in trick play: it lasts 1000 / |rate| of it; at
  // a rate of 0 it stays as it is.
  Bytes bytes;
  for (int k = 0; k <= 80; ++k) {
    const Bytes p = pipelinetest::tsPacket(0x100, (k * 100) * 90);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  auto levelAt = [&](int32_t rate, int32_t rateMode) {
    Bench bench;
    TsDeliverer d(bench.context(), 0xFFFF, 0, 1500);
    d.handleItem(std::make_shared<ControlOperation>(nullptr, StreamOperationKind::kControl,
                                                    Ticket{}, rate, rateMode));
    EXPECT_EQ(d.controlValue(), rateMode);
    d.processItem(deliverytest::tsOperation(bytes, 8000, -1, true, false));
    return d.lastLevel();
  };
  const int32_t level = levelAt(1000, 0);
  ASSERT_GT(level, 4000);
  for (const int32_t rate : {-2000, 2000, 500, 250, -1, 0}) {
    const int32_t expected = rate == 0 ? level : int32_t(int64_t(level) * 1000 / std::abs(rate));
    EXPECT_EQ(levelAt(rate, 2), expected) << rate;
  }
  // Played backwards in trick play, the accounted positions decrease.
  Bench bench;
  TsDeliverer d(bench.context(), 0xFFFF, 0, 1500);
  d.handleItem(std::make_shared<ControlOperation>(nullptr, StreamOperationKind::kControl,
                                                  Ticket{}, -2000, 2));
  d.processItem(deliverytest::tsOperation(bytes, 8000, -1, true, true));
  for (int i = 0; i < 2000 && !d.mediaQueue().empty(); ++i) bench.turn(d, 5);
  EXPECT_TRUE(d.mediaQueue().empty());
  EXPECT_LT(d.accounted(0), -1000);
}

TEST(TsDeliverer, TrimmingStopsAtAGroupOfOnlyAnEndOfDataMarker) {
  Bench bench;
  TsDeliverer d(bench.context(), 0xFFFF, 0, 1500);
  // A sample group that starts with an end-of-data marker, then a complete media fragment
  // whose start trims the sample queue to its time.
  auto samples = std::make_shared<DownloadedFragment>(FragmentRequest{});
  auto plan = std::make_shared<DeliveryPlan>();
  // Both before the media's first time (0): 300 and 200 ms earlier on the wrapping timeline.
  const auto before = [](int64_t ms) { return ClockTime::fromTicks(0).plusTicks(int64_t(ClockTime::kWrap) - ms * 27000); };
  auto marker = std::make_shared<DeliveryOp>(DeliveryOpKind::kCountedEnd, before(300), true);
  plan->append(marker);
  plan->append(std::make_shared<DeliveryOp>(DeliveryOpKind::kData, before(200), false));
  for (DeliveryOp* op : plan->ops()) op->addFragment(samples);
  samples->setOperations(plan);
  d.processItem(std::make_shared<SegmentMediaOperation>(StreamOperationKind::kDocument, samples));
  // The kind-100 marker leads; the takeover keeps it first.
  Bytes bytes;
  for (int k = 0; k < 8; ++k) {
    const Bytes p = pipelinetest::tsPacket(0x100, (5000 + k * 100) * 90);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  d.processItem(deliverytest::tsOperation(bytes, 800, -1, true, true));
  // The fragment start trims: the data op goes, the marker stays, and the trimming ends.
  d.deliverStep();
  ASSERT_EQ(d.sampleQueue().opCount(), 1u);
  EXPECT_EQ(d.sampleQueue().front()->kind, DeliveryOpKind::kCountedEnd);
  EXPECT_EQ(d.sampleWeight(), 0);
  for (int i = 0; i < 300 && !d.mediaQueue().empty(); ++i) bench.turn(d, 5);
  EXPECT_TRUE(d.mediaQueue().empty());
}

TEST(TsDeliverer, ModeChangedWaitEndsWhenTheDelivererStops) {
  Bench bench;
  auto d = std::make_unique<TsDeliverer>(bench.context(), 0xFFFF, 0, 1500);
  d->stop();  // never started, stopped: its step never takes a mode over
  EXPECT_EQ(bench.modes.setMode(1, true), 1);
  EXPECT_EQ(d->modeWaitsExpired(), 0u);
  // A running deliverer takes the mode over and lets the caller go.
  Bench other;
  TsDeliverer running(other.context(), 0xFFFF, 0, 1500);
  running.start();
  EXPECT_EQ(other.modes.setMode(1, true), 1);
  EXPECT_EQ(running.mode(), 1);
  EXPECT_EQ(running.modeWaitsExpired(), 0u);
  running.stop();
  EXPECT_EQ(other.modes.setMode(2, true), 1);
  EXPECT_EQ(running.modeWaitsExpired(), 0u);
}

}  // namespace

namespace {

// Changes the mode back to 2 from inside the mode-change callback, as a host may.
class ModeFlippingHost : public deliverytest::RecordingHost {
 public:
  explicit ModeFlippingHost(DeliveryModeRegistry& modes) : modes_(modes) {}
  void modeChange(int32_t old, int32_t next) override {
    RecordingHost::modeChange(old, next);
    if (next == 1) answer = modes_.setMode(2, true);
  }
  int32_t answer = -1;

 private:
  DeliveryModeRegistry& modes_;
};

TEST(TsDeliverer, ModeChangeFromInsideTheHostsCallbackDoesNotWaitForItself) {
  Bench bench;
  ModeFlippingHost host(bench.modes);
  auto context = bench.context();
  context.callbacks = &host;
  TsDeliverer d(context, 0xFFFF, 0, 1500);
  d.deliverStep();
  EXPECT_EQ(bench.modes.setMode(1, false), 1);
  d.deliverStep();  // takes 1 over; the host asks for 2 on this thread
  EXPECT_EQ(d.modeWaitsExpired(), 0u);
  EXPECT_EQ(host.answer, 1);
  d.deliverStep();
  EXPECT_EQ(d.mode(), 2);
  EXPECT_EQ(host.count("mode 2->1"), 1u);
  EXPECT_EQ(host.count("mode 1->2"), 1u);
}

}  // namespace
