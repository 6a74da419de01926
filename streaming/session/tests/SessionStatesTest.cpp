// The events' names and dispatch, the transition record, the state base's answers to events
// a state does not expect, and the idle state, driven through the state machine with an
// event queue that records what the actions post.

#include <gtest/gtest.h>

#include <chrono>

#include "SessionTestSupport.h"
#include "enginetest/EngineManualClock.h"
#include "session/ProtocolSelector.h"
#include "session/RateController.h"
#include "session/SessionActions.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace {

using namespace orbel::abr;
using sessiontest::FakeHost;
using sessiontest::RecordingEventQueue;

TEST(SessionEvents, EachNameIsItsClassName) {
#define ORBEL_CHECK_NAME(Event) EXPECT_EQ(Event().name(), #Event);
  ORBEL_SESSION_EVENTS(ORBEL_CHECK_NAME)
#undef ORBEL_CHECK_NAME
  struct Bare : SessionEvent {
    StateTransition& dispatch(StateTransition& t, SessionState&) override { return t; }
  };
  EXPECT_EQ(Bare().name(), "Unknown Event");
}

TEST(SessionEvents, AQueryDestroyedUnansweredBreaksItsPromiseAtOnce) {
  std::future<CurrentPositionAnswer> current;
  std::future<AttainedPositionAnswer> attained;
  std::future<void> stop;
  {
    ExQueryCurrentPosition a(1);
    ExQueryAttainedPosition b;
    ExGracefulStop c;
    current = a.answer.get_future();
    attained = b.answer.get_future();
    stop = c.completion.get_future();
  }
  EXPECT_THROW(current.get(), std::future_error);
  EXPECT_THROW(attained.get(), std::future_error);
  EXPECT_THROW(stop.get(), std::future_error);
}

TEST(StateTransition, AssignTakesBothMembersOfTheSourceEvenANullOne) {
  struct Named : SessionAction {};
  auto context = std::make_shared<SessionContext>(SessionParts{});
  StateTransition target(std::make_unique<IdleState>(context));
  target.setAction(std::make_unique<Named>());
  StateTransition source(std::make_unique<ShutdownState>(context));
  SessionState* next = source.nextState();
  target.assign(source);
  EXPECT_EQ(target.nextState(), next);
  EXPECT_FALSE(target.hasAction());
  EXPECT_FALSE(source.hasNextState());
  EXPECT_FALSE(source.hasAction());
}

struct MachineFixture {
  MachineFixture() : rate(clock), machine(parts()) {}
  SessionParts parts() {
    SessionParts p;
    p.host = &host;
    p.rateController = &rate;
    return p;
  }
  // The event through the state machine, its action run with the recording queue.
  template <typename E>
  E& post(std::shared_ptr<E> event) {
    events.push_back(event);
    std::unique_ptr<SessionAction> action = machine.process(*event);
    if (action) {
      actions.push_back(action->name());
      action->execute(queue);
    }
    return *event;
  }
  std::string state() { return machine.current().name(); }

  enginetest::EngineManualClock clock{5000};
  FakeHost host;
  RateController rate;
  SessionStateMachine machine;
  RecordingEventQueue queue;
  std::vector<std::shared_ptr<SessionEvent>> events;
  std::vector<std::string> actions;
};

TEST(IdleState, AUrlLeadsToTuningWithTheManifestDownload) {
  for (int32_t queryOnly : {0, 1}) {
    SCOPED_TRACE(queryOnly);
    MachineFixture f;
    f.post(std::make_shared<ExSetUrl>("http://127.0.0.1/a/master.m3u8", queryOnly));
    ASSERT_EQ(f.state(), "TuningState");
    EXPECT_EQ(f.actions, std::vector<std::string>{"DownloadForTune"});
    auto& tuning = static_cast<TuningState&>(f.machine.current());
    EXPECT_TRUE(tuning.selectorHolder()->selector) << "the tune's protocol selector";
    // No transport here: the download fails as a refused submission, with its request.
    ASSERT_EQ(f.queue.posted.size(), 1u);
    auto failed = std::dynamic_pointer_cast<EDocumentTransferFailed>(f.queue.posted[0].event);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->result, -2);
    EXPECT_EQ(failed->request.currentAddress, "http://127.0.0.1/a/master.m3u8");
    EXPECT_EQ(f.machine.context().queryOnly, queryOnly == 1);
    // Only a real tune marks its start in the rate controller.
    EXPECT_EQ(f.rate.tuneStarts(), queryOnly == 1 ? 0u : 1u);
  }
}

TEST(IdleState, ASeekBeforeAnAddressStaysPendingAndANewAddressClearsIt) {
  MachineFixture f;
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 42;
  f.post(seek);
  EXPECT_EQ(f.state(), "IdleState");
  ASSERT_TRUE(f.machine.context().pendingSeek);
  EXPECT_EQ(f.machine.context().pendingSeek->position, 42);
  EXPECT_NE(f.machine.context().pendingSeek.get(), seek.get());  // a copy
  f.post(std::make_shared<ExSetUrl>("http://h/x.mpd"));
  EXPECT_FALSE(f.machine.context().pendingSeek);
  EXPECT_EQ(f.state(), "TuningState");
}

TEST(IdleState, ASeekAfterAnAddressStartsTuningWithTheSeekPending) {
  MachineFixture f;
  f.machine.context().manifestAddress = "http://h/x.mpd";
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 7;
  f.post(seek);
  EXPECT_EQ(f.state(), "TuningState");
  ASSERT_TRUE(f.machine.context().pendingSeek);
  EXPECT_EQ(f.machine.context().pendingSeek->position, 7);
}

// What the address builder answers, and what the idle state does with it.
class AnsweringMap : public UrlRedirectMap {
 public:
  explicit AnsweringMap(int32_t answer) : answer_(answer) {}
  int32_t rewrite(const std::string& in, std::string& out) override {
    out = in;
    return answer_;
  }

 private:
  int32_t answer_;
};

TEST(IdleState, ABuilderAnswerDecidesBetweenTuningAndARetry) {
  struct Case {
    int32_t answer;  // -1: no strategy set
    const char* state;
    int32_t retryDelay;  // -2: no retry
    bool mapCleared;
  };
  for (const Case& c : {Case{-1, "IdleState", 250, false}, Case{0, "IdleState", 250, false},
                        Case{1, "TuningState", -2, false}, Case{2, "IdleState", 0, true},
                        Case{5, "IdleState", -2, false}}) {
    SCOPED_TRACE(c.answer);
    MachineFixture f;
    RequestAddressBuilder& builder = f.machine.context().addressBuilder;
    if (c.answer == -1) {
      builder = RequestAddressBuilder(3);
    } else {
      auto map = std::make_unique<AnsweringMap>(c.answer);
      map->set("remembered", "elsewhere");
      builder.useStrategy(std::move(map));
    }
    f.post(std::make_shared<ExSetUrl>("http://h/x.mpd"));
    EXPECT_EQ(f.state(), c.state);
    if (c.retryDelay == -2) {
      for (const auto& p : f.queue.posted) EXPECT_NE(p.event->name(), "ERetrySetUrl");
    } else {
      ASSERT_EQ(f.queue.posted.size(), 1u);
      EXPECT_EQ(f.queue.posted[0].event->name(), "ERetrySetUrl");
      EXPECT_EQ(f.queue.posted[0].delay, c.retryDelay);
    }
    if (c.answer >= 0) {
      EXPECT_EQ(builder.strategy()->entries().empty(), c.mapCleared);
    }
  }
}

TEST(IdleState, ARetryAfterTheDelayTunesWithTheSameAddress) {
  MachineFixture f;
  f.machine.context().addressBuilder = RequestAddressBuilder(3);  // not ready
  f.post(std::make_shared<ExSetUrl>("http://h/x.mpd"));
  ASSERT_EQ(f.queue.posted.size(), 1u);
  f.machine.context().addressBuilder.setStrategy(0);  // ready now
  f.post(std::static_pointer_cast<ERetrySetUrl>(f.queue.posted[0].event));
  EXPECT_EQ(f.state(), "TuningState");
}

TEST(IdleState, StopWithoutShutdownCompletesAtOnceAndStaysIdle) {
  MachineFixture f;
  TicketSequencer sequencer("FLUSH FACTORY");
  struct Target : TicketTarget {
    void ticketCompleted() override { ++calls; }
    int calls = 0;
  } target;
  auto stop = std::make_shared<ExGracefulStop>();
  stop->reply = true;
  stop->ticket = sequencer.issue();
  stop->ticket.setNotify();
  stop->notify = &target;
  std::future<void> done = stop->completion.get_future();
  f.post(stop);
  EXPECT_EQ(f.state(), "IdleState");
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_NO_THROW(done.get());
  EXPECT_EQ(sequencer.reached(), 1u);
  EXPECT_EQ(target.calls, 1);
}

TEST(IdleState, StopWithAListenerReportsToItInsteadOfTheTicket) {
  MachineFixture f;
  struct Listener : PositionListener {
    void positionReport(const Ticket& t, SeekReference r) override {
      number = t.number();
      reference = r;
    }
    uint32_t number = 0;
    SeekReference reference{0, 9};
  };
  auto listener = std::make_shared<Listener>();
  TicketSequencer sequencer;
  auto stop = std::make_shared<ExGracefulStop>();
  stop->reply = true;
  stop->listener = listener;
  stop->ticket = sequencer.issue();
  f.post(stop);
  EXPECT_EQ(listener->number, 1u);
  EXPECT_EQ(listener->reference, (SeekReference{1000, 0}));
  EXPECT_EQ(sequencer.reached(), 0u);
  EXPECT_FALSE(stop->listener);
}

TEST(IdleState, ShutdownMovesToShutdownAndTheSameStopIsCompletedThere) {
  MachineFixture f;
  auto stop = std::make_shared<ExGracefulStop>();
  stop->shutdown = true;
  stop->reply = true;
  std::future<void> done = stop->completion.get_future();
  f.post(stop);
  EXPECT_EQ(f.state(), "ShutdownState");
  EXPECT_EQ(f.actions, std::vector<std::string>{"QueueStop"});
  EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(f.queue.posted.size(), 1u);
  auto again = std::static_pointer_cast<ExGracefulStop>(f.queue.posted[0].event);
  EXPECT_TRUE(again->shutdown);
  f.post(again);
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_NO_THROW(done.get());
  EXPECT_EQ(f.state(), "ShutdownState");
}

TEST(IdleState, BothQueriesAnswerEmptyAtOnce) {
  MachineFixture f;
  auto current = std::make_shared<ExQueryCurrentPosition>(3);
  auto attained = std::make_shared<ExQueryAttainedPosition>();
  auto c = current->answer.get_future();
  auto a = attained->answer.get_future();
  f.post(current);
  f.post(attained);
  const CurrentPositionAnswer ca = c.get();
  EXPECT_EQ(ca.kind, 3);
  EXPECT_EQ(ca.position, 0);
  EXPECT_FALSE(ca.valid);
  const AttainedPositionAnswer aa = a.get();
  EXPECT_EQ(aa.words[1], 0);
  EXPECT_FALSE(aa.valid);
  EXPECT_EQ(f.state(), "IdleState");
}

TEST(SessionState, UnexpectedEventsReleasePendingQueriesAndShutDownOnce) {
  MachineFixture f;
  SessionContext& context = f.machine.context();
  context.pendingCurrentKind = 4;
  context.pendingCurrent = std::make_unique<std::promise<CurrentPositionAnswer>>();
  auto pending = context.pendingCurrent->get_future();
  f.post(std::make_shared<ETuneComplete>(true));  // invalid in the idle state
  EXPECT_EQ(f.state(), "ShutdownState");
  const CurrentPositionAnswer answer = pending.get();
  EXPECT_EQ(answer.kind, 4);
  EXPECT_EQ(answer.position, 0);
  EXPECT_FALSE(answer.valid);
  SessionState* shutdown = &f.machine.current();
  f.post(std::make_shared<ENetworkOffPeriod>());
  f.post(std::make_shared<ExSetUrl>("http://h/x"));
  EXPECT_EQ(&f.machine.current(), shutdown);
}

TEST(SessionState, IdleAnswersEachEventAsItsTableSays) {
  // Ignored events keep the idle state; unhandled and invalid ones shut it down.
  const std::vector<std::pair<std::shared_ptr<SessionEvent>, const char*>> cases = {
      {std::make_shared<EDispatchFrame>(), "IdleState"},
      {std::make_shared<ECheckCancelCompletion>(), "IdleState"},
      {std::make_shared<ExRefreshStreams>(), "IdleState"},
      {std::make_shared<ExRefreshSubchannels>(), "IdleState"},
      {std::make_shared<ExDeliveryModeChange>(2), "IdleState"},
      {std::make_shared<ExSetSeekBounds>(1, 2), "IdleState"},
      {std::make_shared<EResetRedirection>("http://h/a"), "IdleState"},
      {std::make_shared<ENetworkOffPeriod>(), "ShutdownState"},
      {std::make_shared<EDocumentTransferComplete>(), "ShutdownState"},
      {std::make_shared<ETimeoutCheck>(1), "ShutdownState"},
      {std::make_shared<EReloadPlaylist>(), "ShutdownState"},
      {std::make_shared<EStartFragmentTransfer>(), "ShutdownState"},
      {std::make_shared<EEndOfStream>(), "ShutdownState"},
      {std::make_shared<EPositionComplete>(), "ShutdownState"},
      {std::make_shared<EProtocolSelectionComplete>(), "ShutdownState"},
  };
  for (const auto& [event, state] : cases) {
    SCOPED_TRACE(event->name());
    MachineFixture f;
    f.post(event);
    EXPECT_EQ(f.state(), state);
  }
}

TEST(IdleState, CancelAllTransfersHandsOverTheEventsStateAndAction) {
  MachineFixture f;
  auto cancel = std::make_shared<ECancelAllTransfers>();
  cancel->nextState = std::make_unique<ShutdownState>(f.machine.current().context());
  cancel->action = std::make_unique<RetrySetUrl>(9);
  f.post(cancel);
  EXPECT_EQ(f.state(), "ShutdownState");
  EXPECT_EQ(f.actions, std::vector<std::string>{"RetrySetUrl"});
  EXPECT_FALSE(cancel->nextState);
  EXPECT_FALSE(cancel->action);
}

TEST(SessionContext, StreamRecordsExistForKindsZeroToTwoOnly) {
  SessionContext context(SessionParts{});
  for (int32_t kind : {0, 1, 2}) EXPECT_EQ(context.streamRecord(kind).kind, kind);
  EXPECT_EQ(context.streamRecord(7).kind, -1);
  FragmentPiece piece(1);
  piece.trailing[1] = 55;
  context.streamRecord(1).pendingPieces.push_back(piece);
  EXPECT_EQ(context.streamRecordForTransfer(55).kind, 1);
  EXPECT_EQ(context.streamRecordForTransfer(56).kind, -1);
}

}  // namespace
