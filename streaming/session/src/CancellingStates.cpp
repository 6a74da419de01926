// Cancelling, Stopping and Reload.

#include "session/MediaStreamBase.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/SessionTask.h"
#include "session/StateTransition.h"

namespace orbel::abr {

// ---- the wait for the transfers ----

CancellingStateBase::CancellingStateBase(std::shared_ptr<SessionContext> context)
    : SessionState(std::move(context)),
      retryTimer_(std::make_shared<std::shared_ptr<SessionTask>>()) {}

CancellingStateBase::~CancellingStateBase() { dropRetryTimer(); }

void CancellingStateBase::dropRetryTimer() {
  if (*retryTimer_) (*retryTimer_)->cancel();
  retryTimer_->reset();
}

StateTransition& CancellingStateBase::checkTransfers(StateTransition& transition) {
  // Every slot counts, the video slot (id 0) among them: its transfer must end before the
  // session goes on, or its late result would reach a state that does not expect it.
  if (ctx().anyTransferActive()) return transition;
  dropRetryTimer();
  StateTransition result;
  onTransfersFinished(result, transition);
  transition.assign(result);
  return transition;
}

StateTransition& CancellingStateBase::handle(StateTransition& t, EResetRedirection& e) {
  return onResetRedirection(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExDeliveryModeChange& e) {
  return onDeliveryModeChange(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EDispatchFrame&) {
  return ignoreEvent(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ECheckCancelCompletion&) {
  return checkTransfers(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ENetworkOffPeriod&) {
  return checkTransfers(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EFragmentTransferFailed& e) {
  return checkTransfers(onFragmentFailed(t, e));
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EFragmentTransferComplete& e) {
  return checkTransfers(onFragmentComplete(t, e));
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EPreprocessComplete& e) {
  return onPreprocessComplete(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EFragmentPieceReceived& e) {
  return onFragmentPiece(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EDocumentTransferFailed& e) {
  return checkTransfers(onDocumentFailed(t, e));
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EDocumentTransferComplete& e) {
  return checkTransfers(onDocumentComplete(t, e));
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ETimeoutCheck& e) {
  return checkTransfers(onTimeoutCheck(t, e));
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EReloadPlaylist&) {
  return ignoreEvent(t);
}
// H14C: a redirect is not followed while cancelling.
StateTransition& CancellingStateBase::handle(StateTransition& t, ETransferRedirected& e) {
  StreamRecord& slot = ctx().slot(static_cast<int32_t>(e.transferId));
  slot.active = false;
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  return checkTransfers(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EStartFragmentTransfer&) {
  return ignoreEvent(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EStartDocumentTransfer&) {
  return ignoreEvent(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, EEndOfStream&) {
  return checkTransfers(t);
}
// H21C: the poll; again after 100 ms while a transfer runs.
StateTransition& CancellingStateBase::handle(StateTransition& t, ECancelAllTransfers& e) {
  checkTransfers(t);
  if (ctx().anyTransferActive()) {
    dropRetryTimer();
    t.setAction(std::make_unique<RetryCancel>(kCancelPollMs, retryTimer_, e.stream));
  }
  return t;
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ERetrySetUrl&) {
  return ignoreEvent(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExSetSeekBounds& e) {
  return onSetSeekBounds(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExRefreshStreams&) {
  return onRefreshStreams(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExRefreshSubchannels&) {
  return onRefreshSubchannels(t);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExQueryCurrentPosition& e) {
  return deferQuery(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExQueryAttainedPosition& e) {
  return deferQuery(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExSeekRequest& e) {
  return storeSeek(t, e);
}
StateTransition& CancellingStateBase::handle(StateTransition& t, ExSetUrl&) {
  return ignoreEvent(t);
}

// ---- Cancelling ----

CancellingState::CancellingState(std::shared_ptr<SessionContext> context,
                                 std::shared_ptr<ECancelAllTransfers> request)
    : CancellingStateBase(std::move(context)), request_(std::move(request)) {}

std::string CancellingState::name() const {
  if (request_ && request_->nextState) return "CancellingState->" + request_->nextState->name();
  return "CancellingState";
}

std::unique_ptr<SessionState> CancellingState::clone() const {
  return std::make_unique<CancellingState>(context(), request_);
}

void CancellingState::onTransfersFinished(StateTransition& result, StateTransition&) {
  if (!request_) return;
  result.set(std::move(request_->nextState), std::move(request_->action));
}

StateTransition& CancellingState::handle(StateTransition& t, EPositionComplete&) {
  return ignoreEvent(t);
}
StateTransition& CancellingState::handle(StateTransition& t, ETuneComplete&) {
  return ignoreEvent(t);
}
StateTransition& CancellingState::handle(StateTransition& t, EProtocolSelectionComplete&) {
  return ignoreEvent(t);
}
// H24C: the stop waits in Stopping for the same transfers.
StateTransition& CancellingState::handle(StateTransition& t, ExGracefulStop& e) {
  if (!e.stream && request_) e.stream = request_->stream;
  std::shared_ptr<ExGracefulStop> copy = ExGracefulStop::takeFrom(e);
  t.set(std::make_unique<StoppingState>(context(), copy), std::make_unique<QueueStop>(copy));
  return t;
}

// ---- Stopping ----

StoppingState::StoppingState(std::shared_ptr<SessionContext> context,
                             std::shared_ptr<ExGracefulStop> request)
    : CancellingStateBase(std::move(context)), request_(std::move(request)) {}

std::string StoppingState::name() const {
  if (!request_) return "Stopping with no event!";
  if (request_->shutdown) return "Stopping->Shutdown";
  return request_->returnToIdle ? "Stopping->Idle" : "Stopping->SeekableIdle";
}

std::unique_ptr<SessionState> StoppingState::clone() const {
  return std::make_unique<StoppingState>(context(), request_);
}

void StoppingState::onTransfersFinished(StateTransition& result, StateTransition&) {
  SessionContext& c = ctx();
  if (!request_ || request_->shutdown) {
    std::shared_ptr<MediaStreamBase> stream = c.mediaStream ? c.mediaStream
                                              : request_   ? request_->stream
                                                           : nullptr;
    if (stream) {
      const int32_t speed[2] = {1000, 0};
      stream->postControl(ControlValue{}, speed, false, false);
    }
    releasePendingQueries();
    result.setNextState(std::make_unique<ShutdownState>(context()));
  } else if (request_->returnToIdle) {
    result.setNextState(std::make_unique<IdleState>(context()));
  } else {
    result.setNextState(std::make_unique<SeekableIdleState>(context()));
  }
  if (request_) result.setAction(std::make_unique<QueueStop>(request_));
}

StateTransition& StoppingState::handle(StateTransition& t, EPositionComplete&) {
  return checkTransfers(t);
}
StateTransition& StoppingState::handle(StateTransition& t, ETuneComplete&) {
  return checkTransfers(t);
}
StateTransition& StoppingState::handle(StateTransition& t, EProtocolSelectionComplete&) {
  return checkTransfers(t);
}
// H24S: the newer stop replaces the one held, whose waiter is released.
StateTransition& StoppingState::handle(StateTransition& t, ExGracefulStop& e) {
  if (request_) {
    try {
      request_->completion.set_value();
    } catch (const std::future_error&) {
    }
  }
  request_ = ExGracefulStop::takeFrom(e);
  return checkTransfers(t);
}

// ---- Reload ----

ReloadState::ReloadState(std::shared_ptr<SessionContext> context,
                         std::unique_ptr<SessionState> returnTo)
    : SessionState(std::move(context)), returnTo_(std::move(returnTo)) {}

ReloadState::~ReloadState() = default;

std::unique_ptr<SessionState> ReloadState::clone() const {
  return std::make_unique<ReloadState>(context(), returnTo_ ? returnTo_->clone() : nullptr);
}

StateTransition& ReloadState::handle(StateTransition& t, EResetRedirection& e) {
  return onResetRedirection(t, e);
}
StateTransition& ReloadState::handle(StateTransition& t, ExDeliveryModeChange& e) {
  return onDeliveryModeChange(t, e);
}
#define ORBEL_RELOAD_IGNORES(Event) \
  StateTransition& ReloadState::handle(StateTransition& t, Event&) { return ignoreEvent(t); }
ORBEL_RELOAD_IGNORES(EDispatchFrame)
ORBEL_RELOAD_IGNORES(ECheckCancelCompletion)
ORBEL_RELOAD_IGNORES(ENetworkOffPeriod)
ORBEL_RELOAD_IGNORES(EEndOfStream)
ORBEL_RELOAD_IGNORES(ERetrySetUrl)
ORBEL_RELOAD_IGNORES(ExSetSeekBounds)
ORBEL_RELOAD_IGNORES(ExSeekRequest)
#undef ORBEL_RELOAD_IGNORES

// H11R: the reloaded document goes to its requester and the session returns.
StateTransition& ReloadState::handle(StateTransition& t, EDocumentTransferComplete& e) {
  onDocumentComplete(t, e);
  if (returnTo_) t.setNextState(std::move(returnTo_));
  return t;
}
// The reload's own transfer is watched and redirected as in the states that run transfers
// (treated as unexpected, its first time-out check would end every reload in a shutdown).
StateTransition& ReloadState::handle(StateTransition& t, ETimeoutCheck& e) {
  return onTimeoutCheck(t, e);
}
StateTransition& ReloadState::handle(StateTransition& t, ETransferRedirected& e) {
  return onRedirected(t, e);
}
StateTransition& ReloadState::handle(StateTransition& t, EReloadPlaylist& e) {
  return onReloadPlaylist(t, e);
}
StateTransition& ReloadState::handle(StateTransition& t, ExGracefulStop& e) {
  return enterStopping(t, e);
}
StateTransition& ReloadState::handle(StateTransition& t, ExQueryCurrentPosition& e) {
  return deferQuery(t, e);
}
StateTransition& ReloadState::handle(StateTransition& t, ExQueryAttainedPosition& e) {
  return deferQuery(t, e);
}

}  // namespace orbel::abr
