// The transition table, cell by cell: for each of the 30 events in each of the nine states,
// the next state (by name, or none) and the action (by name, or none) the handler proposes,
// with a shutdown (and the deferred replies answered empty) for the events a state does not
// expect. The table and the outcome of each handler are this test's own data; the session
// context is one fixed setting (a media stream, no running transfer, a usable URL build).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "RecordingStream.h"
#include "SessionTestSupport.h"
#include "TransferTestSupport.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace {

using namespace orbel::abr;

const char* const kColumns[9] = {"Idle",        "Tuning",       "Cancelling",
                                 "Stopping",    "Reload",       "Positioning",
                                 "SeekableIdle", "Streaming",   "Shutdown"};

// Rows in event order. "-" ignore, U unhandled, I invalid, C the completion check alone;
// Hn the handler of the event in row n (a letter after the number marks the variant one state
// runs), Hn+C that handler followed by the completion check. handlerOutcomes says what each
// handler proposes.
const std::pair<const char*, const char*> kTable[30] = {
    {"EResetRedirection", "H1 H1 H1 H1 H1 H1 H1 H1 -"},
    {"ExDeliveryModeChange", "H2 H2 H2 H2 H2 H2 H2 H2 -"},
    {"EDispatchFrame", "- - - - - - - H3 -"},
    {"ECheckCancelCompletion", "- - C C - - - - -"},
    {"ENetworkOffPeriod", "U U C C - U U H5 -"},
    {"EFragmentTransferFailed", "U U H6+C H6+C U H6 U H6 -"},
    {"EFragmentTransferComplete", "U U H7+C H7+C U H7 U H7 -"},
    {"EPreprocessComplete", "U U H8 H8 U H8 U H8 -"},
    {"EFragmentPieceReceived", "U U H9 H9 U H9 U H9 -"},
    {"EDocumentTransferFailed", "U H10T H10+C H10+C U H10P U H10 -"},
    {"EDocumentTransferComplete", "U H11T H11+C H11+C H11R H11 U H11 -"},
    {"ETimeoutCheck", "U H12 H12+C H12+C H12 H12 U H12 -"},
    {"EReloadPlaylist", "U U - - H13 H13 - H13 -"},
    {"ETransferRedirected", "U H14 H14C H14C H14 H14 - H14 -"},
    {"EStartFragmentTransfer", "U U - - U H15 - H15 -"},
    {"EStartDocumentTransfer", "U U - - U H16 - H16 -"},
    {"EEndOfStream", "I U C C - I U H17 -"},
    {"EPositionComplete", "I U - C U H18 U I -"},
    {"ETuneComplete", "I H19 - C U I U I -"},
    {"EProtocolSelectionComplete", "I H20 - C U I U I -"},
    {"ECancelAllTransfers", "H21I H21 H21C H21C U H21 H21S H21 -"},
    {"ERetrySetUrl", "H22 - - - - - - - -"},
    {"ExSetSeekBounds", "H23 - H23 H23 - - H23 - -"},
    {"ExGracefulStop", "H24I H24 H24C H24S H24 H24 H24Q H24 H24X"},
    {"ExRefreshStreams", "- - H25 H25 U H25 - H25 -"},
    {"ExRefreshSubchannels", "- - H26 H26 U H26 H26 H26 -"},
    {"ExQueryCurrentPosition", "H27E H27D H27D H27D H27D H27D H27A H27A H27E"},
    {"ExQueryAttainedPosition", "H28E H28D H28D H28D H28D H28D H28A H28A H28E"},
    {"ExSeekRequest", "H29I H29D H29D H29D - H29 H29Q H29 -"},
    {"ExSetUrl", "H30I U - - U H30 H30Q H30 -"},
};

// What each handler proposes in the fixture's setting: "next state/action", either empty.
const std::map<std::string, std::string>& handlerOutcomes() {
  static const std::map<std::string, std::string> m = {
      {"-", "/"},
      {"H1", "/"},
      {"H2", "/DeliveryModeChange"},
      {"H3", "/ADispatchFrame"},
      {"H5", "/NetworkOffPeriod"},
      {"H6", "/"},
      {"H7", "/"},
      {"H8", "/"},
      {"H9", "/"},
      {"H10", "/DocumentTransferFailed"},
      {"H10T", "IdleState/TuningFailed"},
      {"H10P", "CancellingState->IdleState/AEnsureCancelled"},
      {"H11", "/DocumentTransferComplete"},
      {"H11T", "/ProtocolSelection"},
      {"H11R", "StreamingState/DocumentTransferComplete"},
      {"H12", "/"},  // the slot runs no transfer
      {"H13", "/Reload"},
      {"H14", "/FollowRedirect"},
      {"H15", "/DownloadFragment"},
      {"H16", "/DownloadDocument"},
      {"H17", "SeekableIdleState/HandleEndOfStream"},
      {"H18", "StreamingState/Stream"},
      {"H19", "PositioningState/Position"},
      {"H20", "/Tune"},
      {"H21I", "PositioningState/RetrySetUrl"},  // the request's own continuation
      {"H21", "CancellingState->PositioningState/InitialCancel"},
      {"H21S", "PositioningState/RetrySetUrl"},
      {"H22", "TuningState/DownloadForTune"},
      {"H23", "/"},
      {"H24I", "/"},
      {"H24", "Stopping->Idle/InitialCancel"},
      {"H24C", "Stopping->Idle/QueueStop"},
      {"H24Q", "/"},
      {"H24X", "/"},
      {"H25", "CancellingState->TuningState/AEnsureCancelled"},
      {"H26", "/RefreshSubchannels"},
      {"H27E", "/"},
      {"H27D", "/"},
      {"H27A", "/"},
      {"H28E", "/"},
      {"H28D", "/"},
      {"H28A", "/"},
      {"H29D", "/"},
      {"H29", "CancellingState->TuningState/AEnsureCancelled"},
      {"H29I", "TuningState/DownloadForTune"},
      {"H29Q", "TuningState/RestartPositioning"},
      {"H30", "CancellingState->IdleState/InitialCancel"},
      {"H30I", "TuningState/DownloadForTune"},
      {"H30Q", "TuningState/DownloadForTune"},
  };
  return m;
}

// The waiting states' continuation once no transfer runs: Cancelling's request goes to Idle
// with a re-queued URL; the stop held by Stopping returns to Idle.
std::string continuation(const std::string& column) {
  return column == "Cancelling" ? "IdleState/ReQueueSetUrl" : "IdleState/QueueStop";
}

std::string expectedOutcome(const std::string& cell, const std::string& column) {
  if (cell == "U" || cell == "I") return "ShutdownState/";
  if (cell == "C" || cell == "H14C" || cell == "H21C" || cell == "H24S" ||
      cell.find("+C") != std::string::npos)
    return continuation(column);
  const auto it = handlerOutcomes().find(cell);
  return it != handlerOutcomes().end() ? it->second : "unknown cell " + cell;
}

struct TableFixture {
  TableFixture() {
    parts.host = &host;
    context = std::make_shared<SessionContext>(parts);
    context->addressBuilder.setStrategy(0);
    context->manifestAddress = "http://h/a/master.m3u8";
    for (int32_t id : {0, 1, 2}) context->slot(id).channel = channel;
  }

  std::unique_ptr<SessionState> makeState(const std::string& column) {
    std::unique_ptr<SessionState> s;
    if (column == "Idle") s = std::make_unique<IdleState>(context);
    if (column == "Tuning") s = std::make_unique<TuningState>(context);
    if (column == "Cancelling") {
      auto request = std::make_shared<ECancelAllTransfers>();
      request->nextState = std::make_unique<IdleState>(context);
      request->action = std::make_unique<ReQueueSetUrl>(ExSetUrl("http://h/next.m3u8"));
      s = std::make_unique<CancellingState>(context, request);
    }
    if (column == "Stopping") {
      auto stop = std::make_shared<ExGracefulStop>();
      stop->returnToIdle = true;
      s = std::make_unique<StoppingState>(context, stop);
    }
    if (column == "Reload")
      s = std::make_unique<ReloadState>(context, std::make_unique<StreamingState>(context));
    if (column == "Positioning") s = std::make_unique<PositioningState>(context);
    if (column == "SeekableIdle") s = std::make_unique<SeekableIdleState>(context);
    if (column == "Streaming") s = std::make_unique<StreamingState>(context);
    if (column == "Shutdown") s = std::make_unique<ShutdownState>(context);
    // Set after the state is made (an Idle state lets the stream go when it is made).
    context->mediaStream = stream;
    return s;
  }

  std::shared_ptr<SessionEvent> makeEvent(const std::string& name) {
    if (name == "ETuneComplete") {
      auto e = std::make_shared<ETuneComplete>(true);
      e->stream = stream;
      return e;
    }
    if (name == "EProtocolSelectionComplete") {
      auto e = std::make_shared<EProtocolSelectionComplete>(true);
      e->stream = stream;
      return e;
    }
    if (name == "EPositionComplete") return std::make_shared<EPositionComplete>(true);
    if (name == "ECancelAllTransfers") {
      auto e = std::make_shared<ECancelAllTransfers>();
      e->stream = stream;
      e->nextState = std::make_unique<PositioningState>(context);
      e->action = std::make_unique<RetrySetUrl>(0);
      return e;
    }
    if (name == "ExGracefulStop") {
      auto e = std::make_shared<ExGracefulStop>();
      e->returnToIdle = true;
      return e;
    }
    if (name == "ETransferRedirected") {
      auto transfer = std::make_shared<DocumentTransfer>(channel, nullptr, nullptr);
      TransferRequest r;
      r.currentAddress = r.derivedText = "http://h/a/master.m3u8";
      transfer->setRequest(r);
      context->slot(0).transfer = transfer;
      auto e = std::make_shared<ETransferRedirected>();
      e->address = "/moved/master.m3u8";
      e->transfer = transfer;
      return e;
    }
    if (name == "EStartFragmentTransfer") {
      auto e = std::make_shared<EStartFragmentTransfer>();
      e->location = SegmentLocation("http://h/a/s0.ts", "s0.ts");
      e->address = "http://h/a/v0.m3u8";
      return e;
    }
    if (name == "EStartDocumentTransfer") {
      auto e = std::make_shared<EStartDocumentTransfer>();
      e->request.text = "http://h/a/v0.m3u8";
      return e;
    }
    if (name == "EReloadPlaylist") {
      auto e = std::make_shared<EReloadPlaylist>();
      e->request.text = "http://h/a/v0.m3u8";
      return e;
    }
    if (name == "ExSetUrl") return std::make_shared<ExSetUrl>("http://h/b/other.m3u8");
#define ORBEL_MAKE_PLAIN(Event) \
  if (name == #Event) return std::make_shared<Event>();
    ORBEL_SESSION_EVENTS(ORBEL_MAKE_PLAIN)
#undef ORBEL_MAKE_PLAIN
    return nullptr;
  }

  sessiontest::FakeHost host;
  SessionParts parts;
  std::shared_ptr<SessionContext> context;
  std::shared_ptr<transfertest::ScriptedChannel> channel =
      std::make_shared<transfertest::ScriptedChannel>();
  std::shared_ptr<sessiontest::RecordingStream> stream =
      std::make_shared<sessiontest::RecordingStream>("http://h/a/master.m3u8");
};

TEST(TransitionTable, EveryCellProposesItsStateAndAction) {
  size_t cells = 0;
  for (const auto& [event, row] : kTable) {
    std::istringstream in(row);
    std::vector<std::string> codes;
    for (std::string code; in >> code;) codes.push_back(code);
    ASSERT_EQ(codes.size(), 9u) << event;
    for (int column = 0; column < 9; ++column) {
      SCOPED_TRACE(std::string(event) + " in " + kColumns[column] + " (" + codes[column] + ")");
      TableFixture f;
      std::unique_ptr<SessionState> state = f.makeState(kColumns[column]);
      std::shared_ptr<SessionEvent> e = f.makeEvent(event);
      ASSERT_TRUE(e);
      ASSERT_EQ(e->name(), event);
      // A query deferred before: a shutdown answers it empty.
      auto deferred = std::make_unique<std::promise<CurrentPositionAnswer>>();
      std::future<CurrentPositionAnswer> answer = deferred->get_future();
      const bool isQuery = std::string(event) == "ExQueryCurrentPosition";
      if (!isQuery) {
        f.context->pendingCurrentKind = 4;
        f.context->pendingCurrent = std::move(deferred);
      }
      StateTransition t;
      e->dispatch(t, *state);
      std::string outcome;
      if (t.hasNextState() && !state->isFinal()) outcome = t.nextState()->name();
      outcome += "/";
      if (t.hasAction()) outcome += t.action()->name();
      const std::string expected = expectedOutcome(codes[column], kColumns[column]);
      EXPECT_EQ(outcome, expected);
      if (expected == "ShutdownState/" && !isQuery) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const CurrentPositionAnswer a = answer.get();
        EXPECT_FALSE(a.valid);
        EXPECT_EQ(a.kind, 4);
      }
      ++cells;
    }
  }
  EXPECT_EQ(cells, 270u);
}

TEST(TransitionTable, TheRowsAreTheEventsInDispatchOrder) {
  std::vector<std::string> order;
#define ORBEL_NAME(Event) order.push_back(#Event);
  ORBEL_SESSION_EVENTS(ORBEL_NAME)
#undef ORBEL_NAME
  ASSERT_EQ(order.size(), 30u);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(order[i], kTable[i].first);
}

}  // namespace
