// The session object: each request becomes its event, the waiting calls end on their answer
// (or at once when the event goes unanswered), shutdown waits within its limits, a failing
// task shuts the session down without ending the worker, and the 250 ms retry runs on the
// session clock; the streams are told whether a deliverer takes the item queue and whether the
// session shuts down.

#include <gtest/gtest.h>

#include <algorithm>

#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "OriginSessionTest.h"
#include "SessionTestSupport.h"
#include "enginetest/EngineManualClock.h"
#include "session/AbrSession.h"
#include "session/ItemQueue.h"
#include "session/Transfer.h"
#include "session/RateController.h"
#include "session/SessionStates.h"

namespace {

using namespace orbel::abr;
using sessiontest::FakeHost;
using sessiontest::FunctionTask;
using sessiontest::Latch;

// Records every event the session posts before it queues it.
class RecordingSession : public AbrSession {
 public:
  using AbrSession::AbrSession;
  void handleEvent(std::shared_ptr<SessionEvent> event) override {
    record(event, -1);
    AbrSession::handleEvent(std::move(event));
  }
  void handleEventDelayed(std::shared_ptr<SessionTask>& task, int32_t delayMs,
                          std::shared_ptr<SessionEvent> event) override {
    record(event, delayMs);
    AbrSession::handleEventDelayed(task, delayMs, std::move(event));
  }
  void handleEventAbsolute(std::shared_ptr<SessionTask>& task, int32_t dueMs,
                           std::shared_ptr<SessionEvent> event) override {
    record(event, dueMs);
    AbrSession::handleEventAbsolute(task, dueMs, std::move(event));
  }
  std::vector<std::pair<std::shared_ptr<SessionEvent>, int32_t>> posted() {
    return posted_.items();
  }

 private:
  void record(const std::shared_ptr<SessionEvent>& event, int32_t when) {
    posted_.add({event, when});
  }
  sessiontest::RecordedList<std::pair<std::shared_ptr<SessionEvent>, int32_t>> posted_;
};

struct SessionFixture {
  explicit SessionFixture(AbrSession::Limits limits = longLimits(), ItemQueue* items = nullptr)
      : rate(clock), transport(clock, &host) {
    AbrSession::Setup setup = sessiontest::manualClockSetup(host, transport, clock);
    setup.parts.rateController = &rate;
    setup.parts.itemQueue = items;
    setup.registry = &registry;
    setup.requestSizes[0] = 1;
    setup.requestSizes[1] = 1;
    setup.limits = limits;
    session = std::make_unique<RecordingSession>(setup);
  }
  // Long enough that a waiting call which did not get its answer would hang the test rather
  // than pass.
  static AbrSession::Limits longLimits() {
    AbrSession::Limits l;
    l.query = l.stop = l.drain = std::chrono::minutes(4);
    return l;
  }
  // Runs `f` on the worker and waits for it.
  void onWorker(std::function<void(AbrSession&)> f) {
    sessiontest::runOnWorker(*session, [&] { f(*session); });
  }
  std::string state() {
    std::string name;
    onWorker([&](AbrSession& s) { name = s.stateMachine().current().name(); });
    return name;
  }
  template <typename E>
  std::shared_ptr<E> lastPosted() {
    // The newest of its class: the worker posts events of its own meanwhile (the tunes).
    auto all = session->posted();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (auto event = std::dynamic_pointer_cast<E>(it->first)) return event;
    }
    ADD_FAILURE() << "nothing of the class posted";
    return nullptr;
  }

  enginetest::EngineManualClock clock{10000};
  FakeHost host;
  RateController rate;
  DeliveryModeRegistry registry;
  MessageClientTransport transport;
  std::unique_ptr<RecordingSession> session;
};

TEST(AbrSession, EachRequestBuildsItsEvent) {
  SessionFixture f;
  f.session->setUrl("http://h/a.m3u8");
  auto set = f.lastPosted<ExSetUrl>();
  EXPECT_EQ(set->address, "http://h/a.m3u8");
  EXPECT_EQ(set->queryOnly, 0);
  f.session->queryUrl("http://h/a.m3u8");
  EXPECT_EQ(f.lastPosted<ExSetUrl>()->queryOnly, 1);

  f.session->seek(5000, 3, SeekReference{1000, 0});
  auto seek = f.lastPosted<ExSeekRequest>();
  EXPECT_EQ(seek->targetTime, kNoTime);
  EXPECT_EQ(seek->position, 5000);
  EXPECT_EQ(seek->mode, 3);
  EXPECT_FALSE(seek->keepOutput);
  f.session->seekToTime(123456, SeekReference{7, 2});
  seek = f.lastPosted<ExSeekRequest>();
  EXPECT_EQ(seek->targetTime, 123456u);
  EXPECT_EQ(seek->position, 0);
  EXPECT_EQ(seek->mode, 2);
  EXPECT_EQ(seek->reference, (SeekReference{7, 2}));

  f.session->refreshStreams();
  EXPECT_NE(f.lastPosted<ExRefreshStreams>(), nullptr);
  f.session->refreshSubchannels();
  EXPECT_NE(f.lastPosted<ExRefreshSubchannels>(), nullptr);

  EXPECT_EQ(f.registry.setMode(2, true), 1);  // the session accepts every change
  EXPECT_EQ(f.lastPosted<ExDeliveryModeChange>()->mode, 2);

  PreprocessedFragment fragment;
  fragment.transferId = 9;
  fragment.time = 90000;
  fragment.bytes = {1, 2};
  f.session->preprocessComplete(4, fragment, 188);
  auto pre = f.lastPosted<EPreprocessComplete>();
  EXPECT_EQ(pre->status, 1);
  EXPECT_EQ(pre->transferId, 9);
  EXPECT_EQ(pre->bytes, fragment.bytes);
  EXPECT_EQ(pre->size, 188);

  f.session->startDocumentTransfer(1, "p1", "p2", "doc", 2);
  auto doc = f.lastPosted<EStartDocumentTransfer>();
  EXPECT_EQ(doc->request.text, "doc");
  EXPECT_EQ(doc->request.pairSecond, "p2");
  std::shared_ptr<SessionTask> task;
  f.session->reloadPlaylistAt(task, 1, 12345, "p1", "p2", "doc", 2);
  {
    auto all = f.session->posted();
    auto it = std::find_if(all.rbegin(), all.rend(),
                           [](const auto& p) { return p.first->name() == "EReloadPlaylist"; });
    ASSERT_NE(it, all.rend());
    EXPECT_EQ(it->second, 12345);
  }
  EXPECT_NE(f.lastPosted<EReloadPlaylist>(), nullptr);
  EXPECT_TRUE(task->cancel());
  SegmentLocation location("http://h/s.ts", "s.ts");
  f.session->startFragmentTransferDelayed(task, 3, location, "http://h/s.ts", 4, FragmentInfo{},
                                          -20);
  EXPECT_EQ(f.lastPosted<EStartFragmentTransfer>()->location.second, "s.ts");
  // A delay below 1 posts now: the task runs without the clock moving (and, unexpected in
  // the idle state, shuts the session down).
  EXPECT_EQ(f.state(), "ShutdownState");
  EXPECT_TRUE(task->started());
}

TEST(AbrSession, SeekBoundsAreSentOnlyWhenTheyMakeARange) {
  struct Case {
    uint64_t lower, upper, sentLower, sentUpper;
  };
  for (const Case& c :
       {Case{1, 2, 1, 2}, Case{2, 2, kNoTime, kNoTime}, Case{3, 2, kNoTime, kNoTime},
        Case{kNoTime, 2, kNoTime, 2}, Case{5, kNoTime, 5, kNoTime}}) {
    SessionFixture f;
    f.session->setSeekBounds(c.lower, c.upper);
    auto bounds = f.lastPosted<ExSetSeekBounds>();
    EXPECT_EQ(bounds->lower, c.sentLower);
    EXPECT_EQ(bounds->upper, c.sentUpper);
  }
}

TEST(AbrSession, TheWaitsHaveTheirLimitsAndTheRetryItsDelay) {
  const AbrSession::Limits limits;
  EXPECT_EQ(limits.query, std::chrono::seconds(60));
  EXPECT_EQ(limits.stop, std::chrono::seconds(30));
  EXPECT_EQ(limits.drain, std::chrono::seconds(30));
}

TEST(AbrSession, QueriesInTheIdleStateAnswerAtOnce) {
  SessionFixture f;
  EXPECT_EQ(f.session->queryCurrentPosition(1), 0);
  int32_t value = 5;
  EXPECT_EQ(f.session->queryAttainedPosition(value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(f.session->waitTimeouts(), 0u);
}

TEST(AbrSession, DestroyingTheSessionWakesAWaitingQueryAtOnce) {
  SessionFixture f;
  Latch inside;
  Latch hold;
  f.session->post(std::make_shared<FunctionTask>([&] {
    inside.open();
    hold.wait();
  }));
  ASSERT_TRUE(inside.wait());
  int32_t answer = -1;
  std::thread query([&] { answer = f.session->queryCurrentPosition(1); });
  while (f.session->taskQueue().immediateCount() == 0) std::this_thread::yield();
  // The queue is read through a reference taken before: a call on the session while another
  // thread runs its destructor would read an object that is no longer whole. It stays whole
  // while the destructor waits for the held worker to end the state machine, the task it
  // queues behind the query; once the worker goes on, the queue is not read again.
  auto& queue = f.session->taskQueue();
  std::thread destroy([&] { f.session.reset(); });
  while (queue.immediateCount() < 2) std::this_thread::yield();
  hold.open();
  destroy.join();
  query.join();  // would wait out its four minutes if the destruction left it waiting
  EXPECT_EQ(answer, 0);
}

TEST(AbrSession, StopWaitsForTheStateMachineUnlessToldNotTo) {
  SessionFixture f;
  TicketSequencer sequencer;
  f.session->stop(nullptr, true, true, false, sequencer.issue());
  EXPECT_EQ(sequencer.reached(), 1u);  // completed before stop returned

  Latch inside;
  Latch hold;
  f.session->post(std::make_shared<FunctionTask>([&] {
    inside.open();
    hold.wait();
  }));
  ASSERT_TRUE(inside.wait());
  f.session->stop(nullptr, true, true, true, sequencer.issue());
  EXPECT_EQ(sequencer.reached(), 1u);  // not yet processed
  hold.open();
  EXPECT_EQ(f.state(), "IdleState");
  EXPECT_EQ(sequencer.reached(), 2u);
  EXPECT_EQ(f.session->waitTimeouts(), 0u);
}

TEST(AbrSession, ShutdownEndsInTheShutdownStateWithTheQueueEmpty) {
  SessionFixture f;
  for (int i = 0; i < 5; ++i) f.session->refreshStreams();
  f.session->shutdown(nullptr);
  EXPECT_EQ(f.session->taskQueue().immediateCount(), 0u);
  EXPECT_EQ(f.state(), "ShutdownState");
  EXPECT_EQ(f.session->waitTimeouts(), 0u);
}

// The streams' status requests are answered while a delivery thread takes the session's item
// queue, and waited for no more once the shutdown has begun.
TEST(AbrSession, ADelivererRunsWhileOneTakesTheItemQueueAndTheShutdownEndsTheWaits) {
  SessionFixture none;
  EXPECT_FALSE(none.session->delivererRunning());  // no item queue
  ItemQueue items;
  SessionFixture f(SessionFixture::longLimits(), &items);
  EXPECT_FALSE(f.session->delivererRunning());
  items.setConsumerRunning(true);
  EXPECT_TRUE(f.session->delivererRunning());
  EXPECT_FALSE(f.session->stopping());
  f.session->shutdown(nullptr);
  EXPECT_TRUE(f.session->stopping());
  items.setConsumerRunning(false);
  EXPECT_FALSE(f.session->delivererRunning());
}

TEST(AbrSession, ShutdownBehindATaskThatDoesNotEndReturnsWithinItsLimits) {
  AbrSession::Limits limits;
  limits.stop = limits.drain = std::chrono::milliseconds(20);
  SessionFixture f(limits);
  Latch inside;
  Latch hold;
  f.session->post(std::make_shared<FunctionTask>([&] {
    inside.open();
    hold.wait();
  }));
  ASSERT_TRUE(inside.wait());
  f.session->shutdown(nullptr);  // the stop and the drain both run out
  EXPECT_EQ(f.session->waitTimeouts(), 2u);
  hold.open();
  EXPECT_EQ(f.state(), "ShutdownState");
}

TEST(AbrSession, AThrowingTaskLeavesTheWorkerRunningAndTheSessionShutDown) {
  SessionFixture f;
  f.session->post(std::make_shared<FunctionTask>([] { throw std::runtime_error("bad state"); }));
  EXPECT_EQ(f.state(), "ShutdownState");
  EXPECT_TRUE(f.session->taskQueue().running());
  EXPECT_EQ(f.session->queryCurrentPosition(1), 0);  // still answered
}

TEST(AbrSession, AnAddressNotReadyIsRetriedEvery250MsOnTheSessionClock) {
  SessionFixture f;
  f.onWorker(
      [](AbrSession& s) { s.stateMachine().context().addressBuilder = RequestAddressBuilder(3); });
  f.session->setUrl("http://h/a.mpd");
  EXPECT_EQ(f.state(), "IdleState");
  auto delays = [&] {
    std::vector<int32_t> d;
    for (const auto& [event, when] : f.session->posted()) {
      if (event->name() == "ERetrySetUrl") d.push_back(when);
    }
    return d;
  };
  EXPECT_EQ(delays(), (std::vector<int32_t>{250}));
  ASSERT_TRUE(f.clock.monotonic().awaitBlocked(1));
  f.clock.advance(249);
  EXPECT_EQ(f.state(), "IdleState");
  EXPECT_EQ(delays().size(), 1u);
  // Ready now: the retry that comes at 250 ms tunes.
  f.onWorker([](AbrSession& s) { s.stateMachine().context().addressBuilder.setStrategy(0); });
  ASSERT_TRUE(f.clock.monotonic().awaitBlocked(2));
  f.clock.advance(1);
  // The tune starts: its manifest transfer (without a message client here) fails at once.
  auto tuned = [&] {
    for (const auto& [event, when] : f.session->posted()) {
      if (event->name() == "EDocumentTransferFailed") return true;
    }
    return false;
  };
  // Each round trip through the worker lets it run what the retry posted; spinning on the
  // clock alone could end before the worker was scheduled at all.
  for (int i = 0; i < 2000 && !tuned(); ++i) f.onWorker([](AbrSession&) {});
  EXPECT_TRUE(tuned());
  EXPECT_EQ(f.rate.tuneStarts(), 1u);
}

TEST(AbrSession, TasksRunOnAWorkerNamedReceiver) {
  SessionFixture f;
  char name[16] = {};
  f.onWorker([&](AbrSession&) { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "Receiver");
}

TEST(AbrSession, EveryStreamSlotHasATransferChannelOfItsId) {
  SessionFixture f;
  f.onWorker([](AbrSession& s) {
    SessionContext& c = s.stateMachine().context();
    for (int32_t id : {0, 1, 2}) {
      ASSERT_TRUE(c.slot(id).channel);
      EXPECT_EQ(c.slot(id).channel->transferId(), static_cast<uint32_t>(id));
    }
    EXPECT_FALSE(c.slot(5).channel) << "the default slot";
  });
}

}  // namespace
