// Positioning, Streaming and SeekableIdle.

#include "session/MediaStreamBase.h"
#include "session/SessionActions.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

// ---- what Positioning and Streaming handle alike ----

#define ORBEL_COMMON_ACTIVE(State)                                                             \
  StateTransition& State::handle(StateTransition& t, EResetRedirection& e) {                   \
    return onResetRedirection(t, e);                                                           \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ExDeliveryModeChange& e) {                \
    return onDeliveryModeChange(t, e);                                                         \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ECheckCancelCompletion&) {                \
    return ignoreEvent(t);                                                                     \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EFragmentTransferFailed& e) {             \
    return onFragmentFailed(t, e);                                                             \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EFragmentTransferComplete& e) {           \
    return onFragmentComplete(t, e);                                                           \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EPreprocessComplete& e) {                 \
    return onPreprocessComplete(t, e);                                                         \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EFragmentPieceReceived& e) {              \
    return onFragmentPiece(t, e);                                                              \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EDocumentTransferComplete& e) {           \
    return onDocumentComplete(t, e);                                                           \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ETimeoutCheck& e) {                       \
    return onTimeoutCheck(t, e);                                                               \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EReloadPlaylist& e) {                     \
    return onReloadPlaylist(t, e);                                                             \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ETransferRedirected& e) {                 \
    return onRedirected(t, e);                                                                 \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EStartFragmentTransfer& e) {              \
    return onStartFragment(t, e);                                                              \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EStartDocumentTransfer& e) {              \
    return onStartDocument(t, e);                                                              \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ETuneComplete&) {                         \
    return onInvalidEvent(t);                                                                  \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, EProtocolSelectionComplete&) {            \
    return onInvalidEvent(t);                                                                  \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ECancelAllTransfers& e) {                 \
    return enterCancelling(t, e);                                                              \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ERetrySetUrl&) { return ignoreEvent(t); } \
  StateTransition& State::handle(StateTransition& t, ExSetSeekBounds&) {                       \
    return ignoreEvent(t);                                                                     \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ExGracefulStop& e) {                      \
    return enterStopping(t, e);                                                                \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ExRefreshStreams&) {                      \
    return onRefreshStreams(t);                                                                \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ExRefreshSubchannels&) {                  \
    return onRefreshSubchannels(t);                                                            \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ExSeekRequest& e) {                       \
    return seekWhileActive(t, e);                                                              \
  }                                                                                            \
  StateTransition& State::handle(StateTransition& t, ExSetUrl& e) {                            \
    return newUrlWhileActive(t, e);                                                            \
  }                                                                                            \
  std::unique_ptr<SessionState> State::clone() const { return std::make_unique<State>(context()); }

ORBEL_COMMON_ACTIVE(PositioningState)
ORBEL_COMMON_ACTIVE(StreamingState)
#undef ORBEL_COMMON_ACTIVE

// ---- Positioning ----

StateTransition& PositioningState::handle(StateTransition& t, EDispatchFrame&) {
  return ignoreEvent(t);
}

// H10P: a document failed while the stream positions: cancel, then Idle with the failure.
StateTransition& PositioningState::handle(StateTransition& t, EDocumentTransferFailed& e) {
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

StateTransition& PositioningState::handle(StateTransition& t, EEndOfStream&) {
  return onInvalidEvent(t);
}

// H18: positioned (stream on), or not (cancel, then Idle without a status).
StateTransition& PositioningState::handle(StateTransition& t, EPositionComplete& e) {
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

StateTransition& PositioningState::handle(StateTransition& t, ExQueryCurrentPosition& e) {
  return deferQuery(t, e);
}
StateTransition& PositioningState::handle(StateTransition& t, ExQueryAttainedPosition& e) {
  return deferQuery(t, e);
}

// ---- Streaming ----

StateTransition& StreamingState::handle(StateTransition& t, EDispatchFrame& e) {
  return onDispatchFrame(t, e);
}
StateTransition& StreamingState::handle(StateTransition& t, ENetworkOffPeriod&) {
  return onNetworkOffPeriod(t);
}
StateTransition& StreamingState::handle(StateTransition& t, EDocumentTransferFailed& e) {
  return onDocumentFailed(t, e);
}
// H17: the end was delivered; the stream is kept for seeks.
StateTransition& StreamingState::handle(StateTransition& t, EEndOfStream&) {
  t.set(std::make_unique<SeekableIdleState>(context()),
        std::make_unique<HandleEndOfStream>(ctx().mediaStream));
  return t;
}
StateTransition& StreamingState::handle(StateTransition& t, EPositionComplete&) {
  return onInvalidEvent(t);
}
StateTransition& StreamingState::handle(StateTransition& t, ExQueryCurrentPosition& e) {
  return answerNow(t, e);
}
StateTransition& StreamingState::handle(StateTransition& t, ExQueryAttainedPosition& e) {
  return answerNow(t, e);
}

// ---- SeekableIdle ----

StateTransition& SeekableIdleState::handle(StateTransition& t, EResetRedirection& e) {
  return onResetRedirection(t, e);
}
StateTransition& SeekableIdleState::handle(StateTransition& t, ExDeliveryModeChange& e) {
  return onDeliveryModeChange(t, e);
}
#define ORBEL_SEEKABLE_IGNORES(Event)                                      \
  StateTransition& SeekableIdleState::handle(StateTransition& t, Event&) { \
    return ignoreEvent(t);                                                 \
  }
ORBEL_SEEKABLE_IGNORES(EDispatchFrame)
ORBEL_SEEKABLE_IGNORES(ECheckCancelCompletion)
ORBEL_SEEKABLE_IGNORES(EReloadPlaylist)
ORBEL_SEEKABLE_IGNORES(ETransferRedirected)
ORBEL_SEEKABLE_IGNORES(EStartFragmentTransfer)
ORBEL_SEEKABLE_IGNORES(EStartDocumentTransfer)
ORBEL_SEEKABLE_IGNORES(ERetrySetUrl)
ORBEL_SEEKABLE_IGNORES(ExRefreshStreams)
#undef ORBEL_SEEKABLE_IGNORES

// H21S: nothing runs; the request's continuation follows at once.
StateTransition& SeekableIdleState::handle(StateTransition& t, ECancelAllTransfers& e) {
  t.set(std::move(e.nextState), std::move(e.action));
  return t;
}
StateTransition& SeekableIdleState::handle(StateTransition& t, ExSetSeekBounds& e) {
  return onSetSeekBounds(t, e);
}

// H24Q.
StateTransition& SeekableIdleState::handle(StateTransition& t, ExGracefulStop& e) {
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

StateTransition& SeekableIdleState::handle(StateTransition& t, ExRefreshSubchannels&) {
  return onRefreshSubchannels(t);
}
StateTransition& SeekableIdleState::handle(StateTransition& t, ExQueryCurrentPosition& e) {
  return answerNow(t, e);
}
StateTransition& SeekableIdleState::handle(StateTransition& t, ExQueryAttainedPosition& e) {
  return answerNow(t, e);
}

// H29Q: with the stream kept, positioning starts again without a download; without one, a
// full tune of the session URL.
StateTransition& SeekableIdleState::handle(StateTransition& t, ExSeekRequest& e) {
  SessionContext& c = ctx();
  c.queryOnly = false;
  c.pendingSeek = std::make_shared<ExSeekRequest>(e);
  if (c.mediaStream) {
    t.set(std::make_unique<TuningState>(context()),
          std::make_unique<RestartPositioning>(c.mediaStream));
    return t;
  }
  auto idle = std::make_unique<IdleState>(context());
  ERetrySetUrl retry;
  idle->handle(t, retry);
  if (!t.hasNextState()) t.setNextState(std::move(idle));
  return t;
}

// H30Q: a new URL as Idle would take it.
StateTransition& SeekableIdleState::handle(StateTransition& t, ExSetUrl& e) {
  auto idle = std::make_unique<IdleState>(context());
  idle->handle(t, e);
  if (!t.hasNextState()) t.setNextState(std::move(idle));
  return t;
}

std::unique_ptr<SessionState> SeekableIdleState::clone() const {
  return std::make_unique<SeekableIdleState>(context());
}

}  // namespace orbel::abr
