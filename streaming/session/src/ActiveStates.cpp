// Positioning, Streaming and SeekableIdle.

#include "session/MediaStreamBase.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

std::unique_ptr<SessionState> PositioningState::clone() const {
  return std::make_unique<PositioningState>(context());
}

std::unique_ptr<SessionState> StreamingState::clone() const {
  return std::make_unique<StreamingState>(context());
}

// ---- Positioning ----

// A document failed while the stream positions: cancel, then Idle with the failure.
StateTransition& PositioningState::onDocumentFailedWhilePositioning(StateTransition& t,
                                                                   EDocumentTransferFailed& e) {
  SessionContext& c = ctx();
  endTransfer(static_cast<int32_t>(e.transferId));
  if (e.status >= 500) c.addressBuilder.clear();
  auto failed = std::make_unique<PositionFailed>(
      c.manifestAddress, positioningStatusCode(e.result, e.status), takeDeferredReplies());
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  auto idle = std::make_unique<IdleState>(context());
  cancelInto(t, std::move(stream), std::move(idle), std::move(failed), true, true);
  return t;
}

// The positioning is through: positioned (stream on), or not (cancel, then Idle without a status).
StateTransition& PositioningState::onPositionComplete(StateTransition& t, EPositionComplete& e) {
  SessionContext& c = ctx();
  if (e.success) {
    t.set(std::make_unique<StreamingState>(context()),
          std::make_unique<Stream>(c.mediaStream, takeDeferredReplies()));
    c.pendingSeek.reset();
    return t;
  }
  std::shared_ptr<MediaStreamBase> stream = c.mediaStream;
  releasePendingQueries();
  auto idle = std::make_unique<IdleState>(context());
  cancelInto(t, std::move(stream), std::move(idle), nullptr, true, true);
  return t;
}

// ---- Streaming ----

// End of stream: the end was delivered; the stream is kept for seeks.
StateTransition& StreamingState::onEndOfStream(StateTransition& t) {
  t.set(std::make_unique<SeekableIdleState>(context()),
        std::make_unique<HandleEndOfStream>(ctx().mediaStream));
  return t;
}

// ---- SeekableIdle ----

// Nothing runs; the request's continuation follows at once.
StateTransition& SeekableIdleState::continueCancel(StateTransition& t, ECancelAllTransfers& e) {
  t.set(std::move(e.nextState), std::move(e.action));
  return t;
}

// A stop with the stream kept for seeks: a shutdown takes the stream to Shutdown; otherwise the
// stop completes here and the deferred queries are answered from the kept stream.
StateTransition& SeekableIdleState::onStop(StateTransition& t, ExGracefulStop& e) {
  SessionContext& c = ctx();
  if (e.shutdown) {
    releasePendingQueries();
    e.stream = std::move(c.mediaStream);
    c.mediaStream.reset();
    t.set(std::make_unique<ShutdownState>(context()),
          std::make_unique<QueueStop>(ExGracefulStop::takeFrom(e)));
    return t;
  }
  completeStop(e);
  // Deferred answers are given from the kept stream.
  if (c.mediaStream) {
    if (c.pendingAttained) {
      int32_t first = 0;
      int32_t second = 0;
      const int32_t result = c.mediaStream->positionState(first, second);
      c.pendingAttained->set_value(AttainedPositionAnswer{{first, result, second}, true});
      c.pendingAttained.reset();
    }
    if (c.pendingCurrent) {
      c.pendingCurrent->set_value(CurrentPositionAnswer{
          c.pendingCurrentKind, c.mediaStream->queryPosition(c.pendingCurrentKind), true});
      c.pendingCurrent.reset();
    }
  }
  releasePendingQueries();
  return t;
}

// With the stream kept, positioning starts again without a download; without one, a
// full tune of the session URL.
StateTransition& SeekableIdleState::onSeek(StateTransition& t, ExSeekRequest& e) {
  SessionContext& c = ctx();
  c.queryOnly = false;
  c.pendingSeek = std::make_shared<ExSeekRequest>(e);
  if (c.mediaStream) {
    t.set(std::make_unique<TuningState>(context()),
          std::make_unique<RestartPositioning>(c.mediaStream, e.keepOutput));
    return t;
  }
  auto idle = std::make_unique<IdleState>(context());
  ERetrySetUrl retry;
  idle->handle(t, retry);
  if (!t.hasNextState()) t.setNextState(std::move(idle));
  return t;
}

// A new URL as Idle would take it.
StateTransition& SeekableIdleState::onSetUrl(StateTransition& t, ExSetUrl& e) {
  auto idle = std::make_unique<IdleState>(context());
  idle->handle(t, e);
  if (!t.hasNextState()) t.setNextState(std::move(idle));
  return t;
}

std::unique_ptr<SessionState> SeekableIdleState::clone() const {
  return std::make_unique<SeekableIdleState>(context());
}

}  // namespace orbel::abr
