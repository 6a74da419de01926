#include "session/MediaStreamBase.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

#define ORBEL_SHUTDOWN_IGNORES(Event) \
  StateTransition& ShutdownState::handle(StateTransition& t, Event&) { return ignoreEvent(t); }
ORBEL_SHUTDOWN_IGNORES(EResetRedirection)
ORBEL_SHUTDOWN_IGNORES(ExDeliveryModeChange)
ORBEL_SHUTDOWN_IGNORES(EDispatchFrame)
ORBEL_SHUTDOWN_IGNORES(ECheckCancelCompletion)
ORBEL_SHUTDOWN_IGNORES(ENetworkOffPeriod)
ORBEL_SHUTDOWN_IGNORES(EFragmentTransferFailed)
ORBEL_SHUTDOWN_IGNORES(EFragmentTransferComplete)
ORBEL_SHUTDOWN_IGNORES(EPreprocessComplete)
ORBEL_SHUTDOWN_IGNORES(EFragmentPieceReceived)
ORBEL_SHUTDOWN_IGNORES(EDocumentTransferFailed)
ORBEL_SHUTDOWN_IGNORES(EDocumentTransferComplete)
ORBEL_SHUTDOWN_IGNORES(ETimeoutCheck)
ORBEL_SHUTDOWN_IGNORES(EReloadPlaylist)
ORBEL_SHUTDOWN_IGNORES(ETransferRedirected)
ORBEL_SHUTDOWN_IGNORES(EStartFragmentTransfer)
ORBEL_SHUTDOWN_IGNORES(EStartDocumentTransfer)
ORBEL_SHUTDOWN_IGNORES(EEndOfStream)
ORBEL_SHUTDOWN_IGNORES(EPositionComplete)
ORBEL_SHUTDOWN_IGNORES(ETuneComplete)
ORBEL_SHUTDOWN_IGNORES(EProtocolSelectionComplete)
ORBEL_SHUTDOWN_IGNORES(ECancelAllTransfers)
ORBEL_SHUTDOWN_IGNORES(ERetrySetUrl)
ORBEL_SHUTDOWN_IGNORES(ExSetSeekBounds)
ORBEL_SHUTDOWN_IGNORES(ExRefreshStreams)
ORBEL_SHUTDOWN_IGNORES(ExRefreshSubchannels)
ORBEL_SHUTDOWN_IGNORES(ExSeekRequest)
ORBEL_SHUTDOWN_IGNORES(ExSetUrl)
#undef ORBEL_SHUTDOWN_IGNORES

// The stop that brought the session here (or any later one): its answers are given and its
// waiter released; the session stays shut down.
StateTransition& ShutdownState::handle(StateTransition& t, ExGracefulStop& e) {
  releasePendingQueries();
  context()->mediaStream.reset();
  e.stream.reset();
  completeStop(e);
  return t;
}

StateTransition& ShutdownState::handle(StateTransition& t, ExQueryCurrentPosition& e) {
  return answerEmpty(t, e);
}
StateTransition& ShutdownState::handle(StateTransition& t, ExQueryAttainedPosition& e) {
  return answerEmpty(t, e);
}

std::unique_ptr<SessionState> ShutdownState::clone() const {
  return std::make_unique<ShutdownState>(context());
}

}  // namespace orbel::abr
