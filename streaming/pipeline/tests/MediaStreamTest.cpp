// The media stream base with a fake delivery thread: the status exchange of postControl and
// consumerStatus, the paths without a deliverer and with a stopped one, the position-bound
// check, the listeners, the work buffers, the initialization cache on a manual clock, the end
// marker, and what destruction tells the delivery side.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "enginetest/EngineManualClock.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/stream/BitrateLogic.h"
#include "pipeline/stream/EndMarker.h"
#include "pipeline/stream/InitSegmentCache.h"
#include "pipeline/stream/MediaStream.h"
#include "pipeline/stream/TrackKinds.h"
#include "pipeline/stream/TransferResultOperation.h"
#include "session/ItemQueue.h"

namespace {

using namespace orbel::abr;

// Records every operation; with a running fake deliverer, status requests are answered on its
// own thread (or left unanswered when it is told to stop without answering).
class FakeDeliverySide : public DeliverySink, public MediaStreamCallbacks, public StatusSink {
 public:
  ~FakeDeliverySide() override { stopThread(); }

  void startThread() {
    running = true;
    thread_ = std::thread([this] { run(); });
  }
  void stopThread() {
    quit_ = true;
    queue_.interrupt();
    if (thread_.joinable()) thread_.join();
  }

  void deliver(std::shared_ptr<StreamOperation> operation) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log.push_back(operation);
    }
    if (running) queue_.push(std::move(operation));
  }
  StatusSink& statusSink() override { return *this; }
  ControlValue controlValue(const int32_t (&speed)[2]) override { return {speed[0], speed[1], 77}; }
  void controlCompleted() override { ++completions; }
  bool delivererRunning() override { return running; }
  bool sessionStopping() override { return stopping; }
  int32_t reportStatus(int32_t code) override {
    statuses.push_back(code);
    return 0;
  }

  std::vector<std::shared_ptr<StreamOperation>> operations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log;
  }

  QueryAnswer answer;
  bool answerRequests = true;  // false: take the request, then stop as a deliverer that ends
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  int completions = 0;
  std::vector<int32_t> statuses;
  std::vector<std::shared_ptr<StreamOperation>> log;

 private:
  void run() {
    while (!quit_) {
      std::shared_ptr<StreamOperation> op;
      int32_t offset = 0;
      if (!queue_.tryPop(op, offset)) {
        queue_.wait(10, nullptr);  // an interrupt does not end a wait without limit
        continue;
      }
      auto* query = dynamic_cast<QueryOperation*>(op.get());
      if (query == nullptr) continue;
      if (answerRequests) {
        query->answer(answer);
      } else {
        held_ = op;  // taken, never answered: the deliverer stops
        running = false;
      }
    }
  }

  std::mutex mutex_;
  ItemQueue queue_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::shared_ptr<StreamOperation> held_;
};

class TestStream : public MediaStream {
 public:
  TestStream(const StreamConfiguration* configuration, FakeDeliverySide& side)
      : MediaStream(nullptr, configuration, &side, nullptr, nullptr, "http://o/s.m3u8",
                    "http://o/s.m3u8", &side),
        side_(side) {
    setupWorkBuffers();
  }

  int32_t open(uint32_t) override { return 2; }
  int32_t reload(uint32_t) override { return 3; }
  void startPositioning(const PositionRequest&) override {}
  void startStreaming(uint32_t) override {}
  void stop() override {}
  int32_t queryPosition(int32_t) override { return 0; }
  bool refreshRepresentations() override { return true; }
  int32_t refreshTracks() override { return 0; }
  void onNetworkOffPeriodEnd(uint32_t) override {}
  void setDeliveryMode(uint32_t, int32_t) override {}
  bool checkSubtitles(uint32_t) override { return false; }
  void tick() override {}
  void splitFragmentSamples(orbel::abr::StreamRecord&, const orbel::abr::EFragmentPieceReceived&) override {}
  void onFragmentParsed(orbel::abr::StreamRecord&, int32_t, int32_t) override {}
  int32_t segmentStartTime(int32_t) override { return 0; }
  void dispatchFrame(std::shared_ptr<void>, uint32_t) override {}
  void restartDownloads(uint32_t) override {}
  bool isAtEnd() override { return false; }
  void signalEndOfStream() override {}
  void reportLiveEdge(const std::string&, int32_t, int64_t, bool) override {}
  bool onTransferHeaders(const TransferReport*, int32_t, int64_t, uint32_t, int32_t kind, int32_t) override {
    calls.push_back("headers " + std::to_string(kind));
    return true;
  }
  void onTransferComplete(const TransferReport*, int32_t, int32_t kind, uint32_t) override {
    calls.push_back("complete " + std::to_string(kind) + " after " +
                    std::to_string(side_.operations().size()));
  }
  void onTransferFailed(const TransferReport*, int32_t, uint32_t, int32_t, int32_t kind) override {
    calls.push_back("failed " + std::to_string(kind));
  }
  void setTrackDescriptors(std::vector<TrackDescriptor>&) override { calls.push_back("tracks"); }
  void setReloadOrigin(uint32_t, int32_t kind) override {
    calls.push_back("origin " + std::to_string(kind));
  }
  void onManifestReloaded(const TransferReport*, int32_t, int32_t kind, uint32_t) override {
    calls.push_back("reloaded " + std::to_string(kind));
  }
  void onManifestReloadFailed(const TransferReport*, int32_t, uint32_t, int32_t kind) override {
    calls.push_back("reload failed " + std::to_string(kind));
  }

  std::vector<std::string> calls;

 private:
  FakeDeliverySide& side_;
};

const int32_t kNormal[2] = {1000, 0};

template <typename T>
T* as(const std::shared_ptr<StreamOperation>& op) {
  return dynamic_cast<T*>(op.get());
}

TEST(MediaStream, FreshStreamAnswersItsCacheWithoutTheDeliverySide) {
  StreamConfiguration config;
  FakeDeliverySide side;
  side.startThread();
  TestStream stream(&config, side);
  const ConsumerStatus s = stream.consumerStatus();
  EXPECT_TRUE(s.isEmpty());
  EXPECT_TRUE(side.operations().empty());
}

TEST(MediaStream, StatusRequestsGoToTheDeliverer) {
  StreamConfiguration config;
  FakeDeliverySide side;
  side.answer.values[0] = 5;
  side.answer.values[3] = 12;
  side.answer.text = "seg12";
  side.startThread();
  TestStream stream(&config, side);
  stream.invalidateStatusCache();
  const ConsumerStatus s = stream.consumerStatus();
  EXPECT_EQ(s.values[0], 5);
  EXPECT_EQ(s.segmentOffset, 12);
  EXPECT_EQ(s.segmentKey, "seg12");
  EXPECT_FALSE(stream.statusCacheValid());  // consumerStatus leaves the cache alone
  EXPECT_TRUE(stream.statusCache().isEmpty());

  // postControl with an invalid cache: the request, then the control; the answer is cached.
  side.answer.values[0] = 6;
  stream.postControl({1, 2, 3}, kNormal, false, false);
  const auto ops = side.operations();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_NE(as<QueryOperation>(ops[1]), nullptr);
  auto* control = as<StreamControlOperation>(ops[2]);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->kind(), StreamOperationKind::kControl);
  EXPECT_EQ(control->rate(), 1000);
  EXPECT_EQ(control->sessionValue()[2], 3);
  EXPECT_TRUE(stream.statusCacheValid());
  EXPECT_EQ(stream.statusCache().values[0], 6);
  EXPECT_EQ(stream.consumerStatus().values[0], 6);
}

TEST(MediaStream, ControlKindsResetAndNotify) {
  StreamConfiguration config;
  FakeDeliverySide side;
  side.startThread();
  TestStream stream(&config, side);
  stream.postControl({0, 0, 0}, kNormal, false, true);
  EXPECT_EQ(side.operations().back()->kind(), StreamOperationKind::kEndOfStream);
  EXPECT_EQ(side.completions, 1);
  stream.invalidateStatusCache();
  stream.postControl({0, 0, 0}, kNormal, true, true);  // notify wins; reset skips the request
  EXPECT_EQ(side.operations().size(), 2u);
  EXPECT_FALSE(stream.statusCacheValid());  // notify leaves the flag as it was
  stream.postControl({0, 0, 0}, kNormal, true, false);
  EXPECT_EQ(side.operations().back()->kind(), StreamOperationKind::kReset);
  EXPECT_TRUE(stream.statusCacheValid());
  EXPECT_TRUE(stream.statusCache().isEmpty());
}

TEST(MediaStream, NoDelivererAnswersTheEmptyStatusAtOnce) {
  StreamConfiguration config;
  FakeDeliverySide side;  // no thread: no deliverer
  TestStream stream(&config, side);
  stream.invalidateStatusCache();
  EXPECT_TRUE(stream.consumerStatus().isEmpty());
  EXPECT_TRUE(side.operations().empty());
  stream.postControl({0, 0, 0}, kNormal, false, false);
  ASSERT_EQ(side.operations().size(), 1u);  // the control alone
  EXPECT_NE(as<StreamControlOperation>(side.operations()[0]), nullptr);
  EXPECT_TRUE(stream.statusCacheValid());
}

TEST(MediaStream, StoppedDelivererOrStoppingSessionEndsTheWait) {
  StreamConfiguration config;
  {
    FakeDeliverySide side;
    side.answerRequests = false;
    side.startThread();
    TestStream stream(&config, side);
    stream.invalidateStatusCache();
    EXPECT_TRUE(stream.consumerStatus().isEmpty());
    EXPECT_FALSE(side.running);
  }
  {
    FakeDeliverySide side;
    side.running = true;  // a deliverer that never takes its queue
    side.stopping = true;
    TestStream stream(&config, side);
    stream.invalidateStatusCache();
    stream.postControl({0, 0, 0}, kNormal, false, false);
    EXPECT_TRUE(stream.statusCache().isEmpty());
  }
}

TEST(MediaStream, CheckPositionBoundsRaises23And24) {
  StreamConfiguration config;
  struct Case {
    const char* name;
    ClockTime lower, start, end;
    std::vector<int32_t> raised;
  };
  const ClockTime t = ClockTime::fromTicks(27000000);
  const Case cases[] = {
      {"no first bound", ClockTime::invalid(), t, t.plusTicks(1000), {}},
      {"no window start", t, ClockTime::invalid(), t, {}},
      {"one tick before the start", t.plusTicks(-1), t, t.plusTicks(1000), {23}},
      {"after the end", t.plusTicks(1001), t, t.plusTicks(1000), {24}},
      {"inside", t.plusTicks(10), t, t.plusTicks(1000), {}},
      {"no window end", t.plusTicks(5000), t, ClockTime::invalid(), {}},
  };
  for (const Case& c : cases) {
    FakeDeliverySide side;
    TestStream stream(&config, side);
    stream.setPositionBounds(c.lower, ClockTime::invalid());
    stream.checkPositionBounds(c.start, c.end);
    EXPECT_EQ(side.statuses, c.raised) << c.name;
  }
}

TEST(MediaStream, ConstructionValues) {
  FakeDeliverySide side;
  StreamConfiguration config;
  config.framesPerSecond = 25;
  TestStream a(&config, side);
  EXPECT_EQ(a.minimumFrameInterval(), 40);
  EXPECT_EQ(a.streamState(), 3);
  EXPECT_FALSE(a.isStopped());
  EXPECT_EQ(a.liveEdgeLatch(), -1);
  EXPECT_TRUE(a.ownsWorkBuffers());
  EXPECT_EQ(a.workBufferSize(), 0x100000u);
  EXPECT_EQ(a.workBufferB(), a.workBufferA() + 0x100000);
  EXPECT_EQ(a.documentListener(3), nullptr);
  EXPECT_EQ(a.fragmentListener(-1), nullptr);
  for (int32_t kind : {0, 1, 2}) {
    ASSERT_NE(a.fragmentListener(kind), nullptr);
    EXPECT_EQ(a.fragmentListener(kind)->kind(), kind);
    EXPECT_EQ(a.documentListener(kind)->kind(), kind);
    EXPECT_EQ(a.fragmentListener(kind)->timeLimit(), 30000);
    EXPECT_EQ(a.fragmentListener(kind)->isVideoMedia(), kind == 1);
  }
  auto block = a.fragmentListener(1)->transferBlock();
  EXPECT_EQ(block, a.transferBlock());
  EXPECT_EQ(block->second, 4);
  EXPECT_EQ(block->processDefault, ~uint32_t{0});

  std::vector<uint8_t> area(3 * 1024 * 1024);
  config.framesPerSecond = 30;
  config.sharedWorkArea = area.data();
  config.sharedWorkAreaBytes = uint32_t(area.size());
  TestStream b(&config, side);
  EXPECT_EQ(b.minimumFrameInterval(), 33);
  EXPECT_FALSE(b.ownsWorkBuffers());
  EXPECT_EQ(b.workBufferA(), area.data());
  EXPECT_EQ(b.workBufferSize(), 1536u * 1024);
  EXPECT_EQ(b.workBufferB(), area.data() + 1536 * 1024);

  config.framesPerSecond = 0;
  EXPECT_THROW(TestStream(&config, side), std::invalid_argument);
}

TEST(MediaStream, ListenersForwardWithTheirKind) {
  StreamConfiguration config;
  FakeDeliverySide side;
  TestStream stream(&config, side);
  stream.documentListener(2)->onStarted(5);
  stream.documentListener(0)->onComplete(nullptr, 200, 6);
  stream.documentListener(1)->onFailed(nullptr, 404, 7);
  auto result = std::make_shared<int>(9);
  stream.fragmentListener(0)->onComplete(nullptr, 0, 8, result);
  stream.fragmentListener(2)->onFailed(nullptr, -2, 9, 500, result);
  std::vector<TrackDescriptor> list;
  stream.fragmentListener(1)->setTrackDescriptors(list);
  EXPECT_TRUE(stream.fragmentListener(1)->onHeaders(nullptr, 200, 10, 11, 0));
  const std::vector<std::string> want = {"origin 2",           "reloaded 0", "reload failed 1",
                                         "complete 0 after 1", "failed 2",   "tracks",
                                         "headers 1"};
  EXPECT_EQ(stream.calls, want);
  const auto ops = side.operations();
  ASSERT_EQ(ops.size(), 2u);
  auto* transfer = as<TransferResultOperation>(ops[0]);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(transfer->kind(), StreamOperationKind::kMessage);
  EXPECT_EQ(transfer->trackKind(), 0);
  EXPECT_EQ(transfer->result(), result);
  EXPECT_EQ(as<TransferResultOperation>(ops[1])->trackKind(), 2);
}

TEST(MediaStream, DestructionTellsTheDeliverySideInOrder) {
  StreamConfiguration config;
  FakeDeliverySide side;
  { TestStream stream(&config, side); }
  const auto ops = side.operations();
  ASSERT_EQ(ops.size(), 5u);
  const int32_t kinds[] = {1, 0, 2};
  for (int i = 0; i < 3; ++i) {
    auto* u = as<StreamUpdate>(ops[size_t(i)]);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->hasTrackInfo());
    EXPECT_EQ(u->trackIndex(), kinds[i]);
    EXPECT_TRUE(u->trackText().empty());
  }
  auto* reset = as<StreamUpdate>(ops[3]);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->flagArgument(), 1);
  auto* control = as<StreamControlOperation>(ops[4]);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->kind(), StreamOperationKind::kReset);
  EXPECT_EQ(control->rate(), 1000);
  EXPECT_EQ(control->sessionValue()[0], 1000);
}

// The bound both streams put on a bitrate logic's choice: an allowed key stays; another, or
// none, takes the highest allowed bitrate at or below the one wanted, else the lowest allowed.
TEST(BoundedChoice, AChoiceOutsideTheAllowedTakesTheHighestBelowElseTheLowest) {
  const std::vector<BitrateOption> allowed = {{"b800", 800}, {"b200", 200}, {"b400", 400}};
  struct Case {
    const char* key;
    uint64_t wanted;
    const char* chosen;
  };
  for (const Case& c : {Case{"b400", 0, "b400"}, Case{"b1600", 1600, "b800"},
                        Case{"b600", 600, "b400"}, Case{"", 400, "b400"},
                        Case{"b100", 100, "b200"}, Case{"", 0, "b200"}}) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.wanted));
    EXPECT_EQ(boundedChoice(allowed, c.key, c.wanted), c.chosen);
  }
  EXPECT_EQ(boundedChoice(std::vector<BitrateOption>{}, "b600", 600), "b600");
}

TEST(InitSegmentCache, EvictsAfterTwentyMinutesOfTheClock) {
  enginetest::EngineManualClock clock(0);
  InitSegmentCache cache;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  cache.put("init-a.mp4", {int32_t(clock.now(false)), "a", bytes});
  cache.put("init-b.mp4", {int32_t(clock.now(false)), "b", bytes});
  std::shared_ptr<const std::vector<uint8_t>> got = bytes;
  clock.advance(600000);
  EXPECT_TRUE(cache.take("init-b.mp4", int32_t(clock.now(false)), got));  // b used at 10 min
  EXPECT_EQ(got, bytes);
  clock.advance(600000);  // 20 min
  EXPECT_FALSE(cache.take("other.mp4", int32_t(clock.now(false)), got));
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(cache.contains("init-a.mp4"));  // exactly 20 minutes: kept
  clock.advance(1);
  cache.take("other.mp4", int32_t(clock.now(false)), got);
  EXPECT_FALSE(cache.contains("init-a.mp4"));
  EXPECT_TRUE(cache.contains("init-b.mp4"));
}

TEST(MediaStream, EndMarkerIsOneCountedEnd) {
  FakeDeliverySide side;
  sendEndMarker(side);
  ASSERT_EQ(side.operations().size(), 1u);
  auto* op = as<SegmentMediaOperation>(side.operations()[0]);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->kind(), StreamOperationKind::kDataPiece);
  EXPECT_EQ(op->stateValue(), 0);
  ASSERT_EQ(op->plan()->opCount(), 1u);
  const DeliveryOp* end = op->plan()->firstOp();
  EXPECT_EQ(end->kind, DeliveryOpKind::kCountedEnd);
  EXPECT_FALSE(end->time.isValid());
  EXPECT_TRUE(end->startsGroup);
  EXPECT_EQ(end->data, nullptr);
}

TEST(TrackKinds, StreamIds) {
  EXPECT_EQ(kindToStreamId(0), 1);
  EXPECT_EQ(kindToStreamId(1), 0);
  EXPECT_EQ(kindToStreamId(2), 2);
  EXPECT_EQ(kindToStreamId(7), 0);
  EXPECT_EQ(streamIdToKind(1), 0);
  EXPECT_EQ(streamIdToKind(2), 2);
  EXPECT_EQ(streamIdToKind(0), 1);
  EXPECT_EQ(streamIdToKind(9), 1);
}

}  // namespace
