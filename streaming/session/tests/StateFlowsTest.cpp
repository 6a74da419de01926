// Walks through the state machine with a scripted channel and a recording stream: deferred
// queries, seek bounds by state, stops in each phase answered once, the status maps of a
// failed tune and a failed positioning, and the seek kept for (or dropped before) a tune.

#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingStream.h"
#include "SessionTestSupport.h"
#include "TransferTestSupport.h"
#include "session/SessionActions.h"
#include "session/SessionInterfaces.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"

namespace {

using namespace orbel::abr;

class CountingSink : public StatusSink {
 public:
  int32_t reportStatus(int32_t code) override {
    codes.push_back(code);
    return 0;
  }
  void endOfStream() override { ++ends; }
  std::vector<int32_t> codes;
  int ends = 0;
};

class FlowQueue : public sessiontest::RecordingEventQueue {
 public:
  StatusSink* statusSink() override { return &sink; }
  CountingSink sink;
};

struct Flow {
  Flow() : machine(parts()) {
    for (int32_t id : {0, 1, 2}) machine.context().slot(id).channel = channel;
  }
  SessionParts parts() {
    SessionParts p;
    p.host = &host;
    p.streams = &factory;
    return p;
  }
  SessionContext& c() { return machine.context(); }
  std::string post(std::shared_ptr<SessionEvent> e) {
    std::unique_ptr<SessionAction> a = machine.process(*e);
    if (!a) return "";
    const std::string name = a->name();
    a->execute(queue);
    return name;
  }
  std::string state() { return machine.current().name(); }
  // Tuned and positioned, as the transfers and the stream would have reported it.
  void toStreaming() {
    post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
    auto t = c().slot(0).transfer;
    auto done = std::make_shared<EDocumentTransferComplete>();
    done->source = t.get();
    const std::string body = "#EXTM3U\n";
    done->body.assign(body.begin(), body.end());
    done->request.currentAddress = "http://h/a/master.m3u8";
    post(done);  // ProtocolSelection posts EProtocolSelectionComplete
    post(lastPosted());
    post(lastPosted());  // Tune posted ETuneComplete
    post(std::make_shared<EPositionComplete>(true));
  }
  std::shared_ptr<SessionEvent> lastPosted() { return queue.posted.back().event; }

  sessiontest::FakeHost host;
  sessiontest::RecordingStreamFactory factory;
  SessionStateMachine machine;
  FlowQueue queue;
  std::shared_ptr<transfertest::ScriptedChannel> channel =
      std::make_shared<transfertest::ScriptedChannel>();
};

TEST(StateFlows, AManifestThroughSelectionAndTuneReachesStreaming) {
  Flow f;
  f.toStreaming();
  EXPECT_EQ(f.state(), "StreamingState");
  EXPECT_EQ(f.factory.made(), std::vector<std::string>{"hls http://h/a/master.m3u8"});
  EXPECT_EQ(f.factory.last()->calls(),
            (std::vector<std::string>{"setDeliveryMode", "open", "startPositioning",
                                      "startStreaming"}));
}

TEST(StateFlows, ASecondDeferredQueryIsAnsweredAtOnceAndTheFirstWaitsForTheStream) {
  Flow f;
  f.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
  auto first = std::make_shared<ExQueryCurrentPosition>(2);
  auto second = std::make_shared<ExQueryCurrentPosition>(5);
  auto firstAnswer = first->answer.get_future();
  auto secondAnswer = second->answer.get_future();
  f.post(first);
  f.post(second);
  ASSERT_EQ(secondAnswer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const CurrentPositionAnswer a = secondAnswer.get();
  EXPECT_EQ(a.kind, 5);
  EXPECT_FALSE(a.valid);
  EXPECT_NE(firstAnswer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Streaming starts: the Stream action answers it from the media stream.
  auto t = f.c().slot(0).transfer;
  auto done = std::make_shared<EDocumentTransferComplete>();
  done->source = t.get();
  done->body = {'#', 'E', 'X', 'T', 'M', '3', 'U'};
  f.post(done);
  f.post(f.lastPosted());
  f.post(f.lastPosted());
  f.post(std::make_shared<EPositionComplete>(true));
  ASSERT_EQ(firstAnswer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const CurrentPositionAnswer b = firstAnswer.get();
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.kind, 2);
  EXPECT_EQ(b.position, 1002);
}

TEST(StateFlows, SeekBoundsAreKeptOnlyWhereTheTableSaysSo) {
  Flow f;
  f.toStreaming();
  f.post(std::make_shared<ExSetSeekBounds>(100, 200));
  EXPECT_EQ(f.c().times[0], kNoTime) << "ignored while streaming";
  f.post(std::make_shared<EEndOfStream>());
  EXPECT_EQ(f.state(), "SeekableIdleState");
  EXPECT_EQ(f.queue.sink.ends, 1);
  f.post(std::make_shared<ExSetSeekBounds>(100, 200));
  EXPECT_EQ(f.c().times[0], 100u);
  EXPECT_EQ(f.c().times[1], 200u);
}

// The bounds a state keeps reach the stream with the next positioning: the first one after
// the tune, and a seek's from SeekableIdle; those sent while streaming never do.
TEST(StateFlows, TheKeptSeekBoundsReachTheStreamWithEachPositioning) {
  Flow f;
  f.post(std::make_shared<ExSetSeekBounds>(100, 200));
  f.toStreaming();
  auto first = f.factory.last();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->lastPosition.lowerBound.ticks(), 100u);
  EXPECT_EQ(first->lastPosition.upperBound.ticks(), 200u);
  f.post(std::make_shared<ExSetSeekBounds>(500, 600));  // ignored while streaming
  f.post(std::make_shared<EEndOfStream>());
  ASSERT_EQ(f.state(), "SeekableIdleState");
  f.post(std::make_shared<ExSetSeekBounds>(300, 400));
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 2000;
  EXPECT_EQ(f.post(seek), "RestartPositioning");
  EXPECT_EQ(f.post(f.lastPosted()), "Position");
  EXPECT_EQ(f.state(), "PositioningState");
  EXPECT_EQ(f.factory.last(), first) << "the same stream, positioned again";
  EXPECT_EQ(first->lastPosition.offsetMs, 2000);
  EXPECT_EQ(first->lastPosition.lowerBound.ticks(), 300u);
  EXPECT_EQ(first->lastPosition.upperBound.ticks(), 400u);
  // No bounds kept: the positioning carries none.
  f.post(std::make_shared<ExSetSeekBounds>());
  f.post(std::make_shared<EPositionComplete>(true));
  f.post(std::make_shared<EEndOfStream>());
  f.post(std::make_shared<ExSetSeekBounds>());
  f.post(std::make_shared<ExSeekRequest>());
  f.post(f.lastPosted());
  EXPECT_FALSE(first->lastPosition.lowerBound.isValid());
  EXPECT_FALSE(first->lastPosition.upperBound.isValid());
}

TEST(StateFlows, AStopToIdleWhileStreamingEndsInIdleAndIsAnsweredThereOnce) {
  for (bool toIdle : {true, false}) {
    SCOPED_TRACE(toIdle);
    Flow f;
    f.toStreaming();
    auto stop = std::make_shared<ExGracefulStop>();
    stop->returnToIdle = toIdle;
    auto done = stop->completion.get_future();
    EXPECT_EQ(f.post(stop), "InitialCancel");
    EXPECT_EQ(f.state(), toIdle ? "Stopping->Idle" : "Stopping->SeekableIdle");
    EXPECT_EQ(f.post(f.lastPosted()), "QueueStop") << "no transfer runs: done at the first poll";
    EXPECT_EQ(f.state(), toIdle ? "IdleState" : "SeekableIdleState");
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    f.post(f.lastPosted());  // the re-posted stop, in the state reached
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    f.post(f.queue.posted.back().event);  // once more: nothing is fulfilled twice
  }
}

TEST(StateFlows, AStopWhileCancellingWaitsInStoppingForTheSameTransfers) {
  Flow f;
  f.toStreaming();
  auto start = std::make_shared<EStartFragmentTransfer>();
  start->location = SegmentLocation("http://h/a/s.ts", "s.ts");
  f.post(start);
  ASSERT_TRUE(f.c().slot(0).active);
  f.post(std::make_shared<ExSeekRequest>());
  EXPECT_EQ(f.state(), "CancellingState->TuningState");
  auto stop = std::make_shared<ExGracefulStop>();
  stop->returnToIdle = true;
  auto done = stop->completion.get_future();
  EXPECT_EQ(f.post(stop), "QueueStop");
  EXPECT_EQ(f.state(), "Stopping->Idle");
  f.post(f.lastPosted());  // Stopping takes the re-posted stop; the transfer still runs
  EXPECT_EQ(f.state(), "Stopping->Idle");
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto video = f.c().slot(0).transfer;
  video->onComplete(-1, 0);
  EXPECT_EQ(f.post(f.lastPosted()), "QueueStop");
  EXPECT_EQ(f.state(), "IdleState");
}

TEST(StateFlows, FailedTunesRaiseTheTuningMapsCodesAndNoneForAnUnknownResult) {
  struct Case {
    int32_t result;
    int32_t status;
    std::vector<int32_t> raised;
  };
  for (const Case& c : {Case{-1, 404, {4}}, Case{-1, 403, {19}}, Case{-1, 504, {2}},
                        Case{-1, 503, {4}}, Case{-5, 0, {18}}, Case{-4, 0, {5}}, Case{-2, 0, {3}},
                        Case{0, 500, {}}, Case{-9, 0, {}}}) {
    SCOPED_TRACE(std::to_string(c.result) + "/" + std::to_string(c.status));
    Flow f;
    f.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8"));
    auto failed = std::make_shared<EDocumentTransferFailed>();
    failed->source = f.c().slot(0).transfer.get();
    failed->result = c.result;
    failed->status = c.status;
    EXPECT_EQ(f.post(failed), "TuningFailed");
    EXPECT_EQ(f.state(), "IdleState");
    EXPECT_EQ(f.queue.sink.codes, c.raised);
  }
  EXPECT_EQ(positioningStatusCode(-1, 404), 11);
  EXPECT_EQ(tuningStatusCode(-1, 404), 4);
  EXPECT_EQ(positioningStatusCode(-3, 0), 3);
  EXPECT_EQ(positioningStatusCode(7, 0), -1);
}

// A seek restarts the positioning with the delivery side reset for it, once per seek; a seek
// that keeps the output (what the delivery side holds plays on) leaves it as it is.
TEST(StateFlows, ASeekResetsTheDeliverySideForRepositioningUnlessItKeepsTheOutput) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Flow f;
    f.toStreaming();
    auto stream = f.factory.last();
    ASSERT_NE(stream, nullptr);
    auto seek = std::make_shared<ExSeekRequest>();
    seek->keepOutput = keep;
    f.post(seek);
    EXPECT_EQ(f.post(std::make_shared<ECheckCancelCompletion>()), "RestartPositioning");
    f.post(f.lastPosted());  // its ETuneComplete
    EXPECT_EQ(f.state(), "PositioningState");
    const auto calls = stream->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resetForRepositioning"), keep ? 0 : 1);
    EXPECT_TRUE(stream->lastPosition.keepOutput == keep);
  }
}

TEST(StateFlows, A404PlaylistWhilePositioningRaises11InIdle) {
  Flow f;
  f.toStreaming();
  // Back to positioning by a seek, then a media playlist fails.
  f.post(std::make_shared<ExSeekRequest>());
  f.post(std::make_shared<ECheckCancelCompletion>());
  EXPECT_EQ(f.state(), "TuningState");
  f.post(f.lastPosted());  // RestartPositioning's ETuneComplete
  EXPECT_EQ(f.state(), "PositioningState");
  auto start = std::make_shared<EStartDocumentTransfer>();
  start->request.text = "http://h/a/v0.m3u8";
  start->streamId = 1;
  EXPECT_EQ(f.post(start), "DownloadDocument");
  auto failed = std::make_shared<EDocumentTransferFailed>();
  failed->transferId = 1;
  failed->source = f.c().slot(1).transfer.get();
  failed->result = -1;
  failed->status = 404;
  EXPECT_EQ(f.post(failed), "AEnsureCancelled");
  EXPECT_EQ(f.post(f.lastPosted()), "PositionFailed");
  EXPECT_EQ(f.state(), "IdleState");
  EXPECT_EQ(f.queue.sink.codes, std::vector<int32_t>{11});
}

TEST(StateFlows, ASeekStoredInIdleIsDroppedByANewUrlSoTheTunePositionsByDefault) {
  Flow f;
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 4000;
  seek->reference = SeekReference{2000, 1};
  EXPECT_EQ(f.post(seek), "");
  EXPECT_EQ(f.state(), "IdleState");
  ASSERT_TRUE(f.c().pendingSeek);
  f.toStreaming();
  EXPECT_FALSE(f.factory.last()->lastPosition.target.isValid());
  EXPECT_EQ(f.factory.last()->lastPosition.offsetMs, 0);
  EXPECT_EQ(f.factory.last()->lastPosition.speed[0], 1000);
}

TEST(StateFlows, ATuneCompleteInIdleShutsTheSessionDownForGood) {
  Flow f;
  f.post(std::make_shared<ETuneComplete>(true));
  EXPECT_EQ(f.state(), "ShutdownState");
  EXPECT_EQ(f.post(std::make_shared<ExSetUrl>("http://h/a/master.m3u8")), "");
  EXPECT_EQ(f.state(), "ShutdownState");
}

}  // namespace
