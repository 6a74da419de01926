// The transition table: for each of the 30 events (rows, in dispatch order) the handler each
// of the nine states runs (columns, in the order of `SessionStateId`). The numbers in the
// comments are the table's handler numbers; "unhandled" and "invalid" shut the session down
// (a final state ignores them), "check" is the completion check of Cancelling and Stopping.

#include <type_traits>

#include "session/SessionEvents.h"
#include "session/SessionState.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

namespace {

// The state class and the event class of a member handler; a handler without the event gets
// none.
template <class Member>
struct StateHandlerTraits;
template <class State, class Event>
struct StateHandlerTraits<StateTransition& (State::*)(StateTransition&, Event&)> {
  using StateType = State;
  using EventType = Event;
};
template <class State>
struct StateHandlerTraits<StateTransition& (State::*)(StateTransition&)> {
  using StateType = State;
  using EventType = void;
};

enum class SessionEventRow : size_t {
#define ORBEL_EVENT_ROW(Event) k##Event,
  ORBEL_SESSION_EVENTS(ORBEL_EVENT_ROW)
#undef ORBEL_EVENT_ROW
};

}  // namespace

template <auto F>
StateTransition& SessionState::run(SessionState& state, StateTransition& transition,
                                   SessionEvent& event) {
  using Traits = StateHandlerTraits<decltype(F)>;
  auto& self = static_cast<typename Traits::StateType&>(state);
  if constexpr (std::is_void_v<typename Traits::EventType>) {
    (void)event;
    return (self.*F)(transition);
  } else {
    return (self.*F)(transition, static_cast<typename Traits::EventType&>(event));
  }
}

template <auto F>
StateTransition& SessionState::runThenCheck(SessionState& state, StateTransition& transition,
                                            SessionEvent& event) {
  return static_cast<CancellingStateBase&>(state).checkTransfers(run<F>(state, transition, event));
}

#define ignore run<&SessionState::ignoreEvent>
#define unhandled run<&SessionState::onUnhandledEvent>
#define invalid run<&SessionState::onInvalidEvent>
#define check run<&CancellingStateBase::checkTransfers>

const SessionState::Handler SessionState::kTransitions[kSessionEventCount][kSessionStateCount] = {
    // Idle, Tuning, Cancelling, Stopping, Reload, Positioning, SeekableIdle, Streaming, Shutdown
    // EResetRedirection
    {run<&SessionState::onResetRedirection>, run<&SessionState::onResetRedirection>,
     run<&SessionState::onResetRedirection>, run<&SessionState::onResetRedirection>,
     run<&SessionState::onResetRedirection>, run<&SessionState::onResetRedirection>,
     run<&SessionState::onResetRedirection>, run<&SessionState::onResetRedirection>, ignore},
    // ExDeliveryModeChange
    {run<&SessionState::onDeliveryModeChange>, run<&SessionState::onDeliveryModeChange>,
     run<&SessionState::onDeliveryModeChange>, run<&SessionState::onDeliveryModeChange>,
     run<&SessionState::onDeliveryModeChange>, run<&SessionState::onDeliveryModeChange>,
     run<&SessionState::onDeliveryModeChange>, run<&SessionState::onDeliveryModeChange>, ignore},
    // EDispatchFrame
    {ignore, ignore, ignore, ignore, ignore, ignore, ignore, run<&SessionState::onDispatchFrame>,
     ignore},
    // ECheckCancelCompletion
    {ignore, ignore, check, check, ignore, ignore, ignore, ignore, ignore},
    // ENetworkOffPeriod
    {unhandled, unhandled, check, check, ignore, unhandled, unhandled,
     run<&SessionState::onNetworkOffPeriod>, ignore},
    // EFragmentTransferFailed
    {unhandled, unhandled, runThenCheck<&SessionState::onFragmentFailed>,
     runThenCheck<&SessionState::onFragmentFailed>, unhandled, run<&SessionState::onFragmentFailed>,
     unhandled, run<&SessionState::onFragmentFailed>, ignore},
    // EFragmentTransferComplete
    {unhandled, unhandled, runThenCheck<&SessionState::onFragmentComplete>,
     runThenCheck<&SessionState::onFragmentComplete>, unhandled,
     run<&SessionState::onFragmentComplete>, unhandled, run<&SessionState::onFragmentComplete>,
     ignore},
    // EPreprocessComplete
    {unhandled, unhandled, run<&SessionState::onPreprocessComplete>,
     run<&SessionState::onPreprocessComplete>, unhandled, run<&SessionState::onPreprocessComplete>,
     unhandled, run<&SessionState::onPreprocessComplete>, ignore},
    // a received share of a fragment
    {unhandled, unhandled, run<&SessionState::onFragmentPiece>, run<&SessionState::onFragmentPiece>,
     unhandled, run<&SessionState::onFragmentPiece>, unhandled, run<&SessionState::onFragmentPiece>,
     ignore},
    // EDocumentTransferFailed
    {unhandled, run<&TuningState::onManifestFailed>, runThenCheck<&SessionState::onDocumentFailed>,
     runThenCheck<&SessionState::onDocumentFailed>, unhandled,
     run<&PositioningState::onDocumentFailedWhilePositioning>, unhandled,
     run<&SessionState::onDocumentFailed>, ignore},
    // EDocumentTransferComplete
    {unhandled, run<&TuningState::onManifestComplete>,
     runThenCheck<&SessionState::onDocumentComplete>,
     runThenCheck<&SessionState::onDocumentComplete>, run<&ReloadState::onReloadedDocument>,
     run<&SessionState::onDocumentComplete>, unhandled, run<&SessionState::onDocumentComplete>,
     ignore},
    // ETimeoutCheck
    {unhandled, run<&SessionState::onTimeoutCheck>, runThenCheck<&SessionState::onTimeoutCheck>,
     runThenCheck<&SessionState::onTimeoutCheck>, run<&SessionState::onTimeoutCheck>,
     run<&SessionState::onTimeoutCheck>, unhandled, run<&SessionState::onTimeoutCheck>, ignore},
    // EReloadPlaylist
    {unhandled, unhandled, ignore, ignore, run<&SessionState::onReloadPlaylist>,
     run<&SessionState::onReloadPlaylist>, ignore, run<&SessionState::onReloadPlaylist>, ignore},
    // ETransferRedirected
    {unhandled, run<&SessionState::onRedirected>, run<&CancellingStateBase::dropRedirect>,
     run<&CancellingStateBase::dropRedirect>, run<&SessionState::onRedirected>,
     run<&SessionState::onRedirected>, ignore, run<&SessionState::onRedirected>, ignore},
    // EStartFragmentTransfer
    {unhandled, unhandled, ignore, ignore, unhandled, run<&SessionState::onStartFragment>, ignore,
     run<&SessionState::onStartFragment>, ignore},
    // EStartDocumentTransfer
    {unhandled, unhandled, ignore, ignore, unhandled, run<&SessionState::onStartDocument>, ignore,
     run<&SessionState::onStartDocument>, ignore},
    // EEndOfStream
    {invalid, unhandled, check, check, ignore, invalid, unhandled,
     run<&StreamingState::onEndOfStream>, ignore},
    // EPositionComplete
    {invalid, unhandled, ignore, check, unhandled, run<&PositioningState::onPositionComplete>,
     unhandled, invalid, ignore},
    // ETuneComplete
    {invalid, run<&TuningState::onTuneComplete>, ignore, check, unhandled, invalid, unhandled,
     invalid, ignore},
    // EProtocolSelectionComplete
    {invalid, run<&TuningState::onProtocolSelected>, ignore, check, unhandled, invalid, unhandled,
     invalid, ignore},
    // ECancelAllTransfers
    {run<&IdleState::continueCancel>, run<&SessionState::enterCancelling>,
     run<&CancellingStateBase::pollCancel>, run<&CancellingStateBase::pollCancel>, unhandled,
     run<&SessionState::enterCancelling>, run<&SeekableIdleState::continueCancel>,
     run<&SessionState::enterCancelling>, ignore},
    // ERetrySetUrl
    {run<&IdleState::tune>, ignore, ignore, ignore, ignore, ignore, ignore, ignore, ignore},
    // ExSetSeekBounds
    {run<&SessionState::onSetSeekBounds>, ignore, run<&SessionState::onSetSeekBounds>,
     run<&SessionState::onSetSeekBounds>, ignore, ignore, run<&SessionState::onSetSeekBounds>,
     ignore, ignore},
    // ExGracefulStop
    {run<&IdleState::onStop>, run<&SessionState::enterStopping>, run<&CancellingState::onStop>,
     run<&StoppingState::replaceStop>, run<&SessionState::enterStopping>,
     run<&SessionState::enterStopping>, run<&SeekableIdleState::onStop>,
     run<&SessionState::enterStopping>, run<&ShutdownState::onStop>},
    // ExRefreshStreams
    {ignore, ignore, run<&SessionState::onRefreshStreams>, run<&SessionState::onRefreshStreams>,
     unhandled, run<&SessionState::onRefreshStreams>, ignore, run<&SessionState::onRefreshStreams>,
     ignore},
    // ExRefreshSubchannels
    {ignore, ignore, run<&SessionState::onRefreshSubchannels>,
     run<&SessionState::onRefreshSubchannels>, unhandled, run<&SessionState::onRefreshSubchannels>,
     run<&SessionState::onRefreshSubchannels>, run<&SessionState::onRefreshSubchannels>, ignore},
    // ExQueryCurrentPosition
    {run<&SessionState::answerCurrentEmpty>, run<&SessionState::deferCurrentQuery>,
     run<&SessionState::deferCurrentQuery>, run<&SessionState::deferCurrentQuery>,
     run<&SessionState::deferCurrentQuery>, run<&SessionState::deferCurrentQuery>,
     run<&SessionState::answerCurrentNow>, run<&SessionState::answerCurrentNow>,
     run<&SessionState::answerCurrentEmpty>},
    // ExQueryAttainedPosition
    {run<&SessionState::answerAttainedEmpty>, run<&SessionState::deferAttainedQuery>,
     run<&SessionState::deferAttainedQuery>, run<&SessionState::deferAttainedQuery>,
     run<&SessionState::deferAttainedQuery>, run<&SessionState::deferAttainedQuery>,
     run<&SessionState::answerAttainedNow>, run<&SessionState::answerAttainedNow>,
     run<&SessionState::answerAttainedEmpty>},
    // ExSeekRequest
    {run<&IdleState::onSeek>, run<&SessionState::storeSeek>, run<&SessionState::storeSeek>,
     run<&SessionState::storeSeek>, ignore, run<&SessionState::seekWhileActive>,
     run<&SeekableIdleState::onSeek>, run<&SessionState::seekWhileActive>, ignore},
    // ExSetUrl
    {run<&IdleState::onSetUrl>, unhandled, ignore, ignore, unhandled,
     run<&SessionState::newUrlWhileActive>, run<&SeekableIdleState::onSetUrl>,
     run<&SessionState::newUrlWhileActive>, ignore},
};

#undef ignore
#undef unhandled
#undef invalid
#undef check

#define ORBEL_DEFINE_HANDLE(Event)                                                              \
  StateTransition& SessionState::handle(StateTransition& transition, Event& event) {            \
    const Handler cell =                                                                        \
        kTransitions[static_cast<size_t>(SessionEventRow::k##Event)][static_cast<size_t>(id_)]; \
    return cell(*this, transition, event);                                                      \
  }
ORBEL_SESSION_EVENTS(ORBEL_DEFINE_HANDLE)
#undef ORBEL_DEFINE_HANDLE

}  // namespace orbel::abr
