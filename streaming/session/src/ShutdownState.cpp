#include "session/MediaStreamBase.h"
#include "session/SessionContext.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

// The stop that brought the session here (or any later one): its answers are given and its
// waiter released; the session stays shut down.
StateTransition& ShutdownState::onStop(StateTransition& t, ExGracefulStop& e) {
  releasePendingQueries();
  context()->mediaStream.reset();
  e.stream.reset();
  completeStop(e);
  return t;
}

std::unique_ptr<SessionState> ShutdownState::clone() const {
  return std::make_unique<ShutdownState>(context());
}

}  // namespace orbel::abr
