#include "session/SessionStateMachine.h"

#include "common/Log.h"
#include "session/SessionEvent.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

SessionStateMachine::SessionStateMachine(const SessionParts& parts)
    : context_(std::make_shared<SessionContext>(parts)),
      current_(std::make_unique<IdleState>(context_)) {}

SessionStateMachine::SessionStateMachine(std::shared_ptr<SessionContext> context,
                                         std::unique_ptr<SessionState> state)
    : context_(std::move(context)), current_(std::move(state)) {}

SessionStateMachine::~SessionStateMachine() = default;

std::unique_ptr<SessionAction> SessionStateMachine::process(SessionEvent& event) {
  // A late result of a transfer its slot no longer holds (cancelled and replaced, or from
  // before a seek) changes nothing.
  if (!event.isCurrent(*context_)) {
    SV_LOG(LOW, "abr.session", "%s of a replaced transfer dropped", event.name().c_str());
    event.onDropped(*context_);
    return nullptr;
  }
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
