// Cancelling, Stopping and Reload.

#include "session/MediaStreamBase.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/SessionTask.h"
#include "session/StateTransition.h"

namespace orbel::abr {

// ---- the wait for the transfers ----

CancellingStateBase::CancellingStateBase(SessionStateId id,
                                         std::shared_ptr<SessionContext> context)
    : SessionState(id, std::move(context)),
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

// A redirect is not followed while cancelling.
StateTransition& CancellingStateBase::dropRedirect(StateTransition& t, ETransferRedirected& e) {
  StreamRecord& slot = ctx().slot(static_cast<int32_t>(e.transferId));
  slot.active = false;
  if (slot.timeoutTimer) slot.timeoutTimer->cancel();
  return checkTransfers(t);
}
// The poll; again after 100 ms while a transfer runs.
StateTransition& CancellingStateBase::pollCancel(StateTransition& t, ECancelAllTransfers& e) {
  checkTransfers(t);
  if (ctx().anyTransferActive()) {
    dropRetryTimer();
    t.setAction(std::make_unique<RetryCancel>(kCancelPollMs, retryTimer_, e.stream));
  }
  return t;
}
// ---- Cancelling ----

CancellingState::CancellingState(std::shared_ptr<SessionContext> context,
                                 std::shared_ptr<ECancelAllTransfers> request)
    : CancellingStateBase(SessionStateId::kCancelling, std::move(context)),
      request_(std::move(request)) {}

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

// The stop waits in Stopping for the same transfers.
StateTransition& CancellingState::onStop(StateTransition& t, ExGracefulStop& e) {
  if (!e.stream && request_) e.stream = request_->stream;
  std::shared_ptr<ExGracefulStop> copy = ExGracefulStop::takeFrom(e);
  t.set(std::make_unique<StoppingState>(context(), copy), std::make_unique<QueueStop>(copy));
  return t;
}

// ---- Stopping ----

StoppingState::StoppingState(std::shared_ptr<SessionContext> context,
                             std::shared_ptr<ExGracefulStop> request)
    : CancellingStateBase(SessionStateId::kStopping, std::move(context)),
      request_(std::move(request)) {}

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

// The newer stop replaces the one held, whose waiter is released.
StateTransition& StoppingState::replaceStop(StateTransition& t, ExGracefulStop& e) {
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
    : SessionState(SessionStateId::kReload, std::move(context)), returnTo_(std::move(returnTo)) {}

ReloadState::~ReloadState() = default;

std::unique_ptr<SessionState> ReloadState::clone() const {
  return std::make_unique<ReloadState>(context(), returnTo_ ? returnTo_->clone() : nullptr);
}

// The reloaded document goes to its requester and the session returns.
StateTransition& ReloadState::onReloadedDocument(StateTransition& t, EDocumentTransferComplete& e) {
  onDocumentComplete(t, e);
  if (returnTo_) t.setNextState(std::move(returnTo_));
  return t;
}
}  // namespace orbel::abr
