#include "session/SessionStateMachine.h"

#include "session/SessionEvent.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

SessionStateMachine::SessionStateMachine(const SessionParts& parts)
    : context_(std::make_shared<SessionContext>(parts)),
      current_(std::make_unique<IdleState>(context_)) {}

SessionStateMachine::~SessionStateMachine() = default;

std::unique_ptr<SessionAction> SessionStateMachine::process(SessionEvent& event) {
  StateTransition transition;
  event.dispatch(transition, *current_);
  if (transition.hasNextState() && !current_->isFinal()) current_ = transition.takeNextState();
  return transition.takeAction();
}

void SessionStateMachine::forceShutdown() {
  context_->answerPendingAttainedPosition();
  context_->answerPendingCurrentPosition();
  if (!current_->isFinal()) current_ = std::make_unique<ShutdownState>(context_);
}

}  // namespace orbel::abr
