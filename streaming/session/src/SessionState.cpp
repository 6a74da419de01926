#include "session/SessionState.h"

#include "session/SessionContext.h"
#include "session/SessionEvents.h"
#include "session/SessionStates.h"
#include "session/StateTransition.h"

namespace orbel::abr {

#define ORBEL_DEFINE_UNHANDLED(Event)                                          \
  StateTransition& SessionState::handle(StateTransition& transition, Event&) { \
    return onUnhandledEvent(transition);                                       \
  }
ORBEL_SESSION_EVENTS(ORBEL_DEFINE_UNHANDLED)
#undef ORBEL_DEFINE_UNHANDLED

StateTransition& SessionState::ignoreEvent(StateTransition& transition) { return transition; }

void SessionState::releasePendingQueries() {
  context_->answerPendingAttainedPosition();
  context_->answerPendingCurrentPosition();
}

void SessionState::completeStop(ExGracefulStop& e) {
  if (e.reply) {
    if (e.listener) {
      e.listener->positionReport(e.ticket, SeekReference{1000, 0});
    } else {
      e.ticket.release(e.notify);
    }
    e.listener.reset();
  }
  e.completion.set_value();
}

StateTransition& SessionState::onUnhandledEvent(StateTransition& transition) {
  releasePendingQueries();
  if (!isFinal()) transition.setNextState(std::make_unique<ShutdownState>(context_));
  return transition;
}

StateTransition& SessionState::onInvalidEvent(StateTransition& transition) {
  return onUnhandledEvent(transition);
}

StateTransition& SessionState::onResetRedirection(StateTransition& transition,
                                                  EResetRedirection& event) {
  context_->addressBuilder.forget(event.address);
  return transition;
}

StateTransition& SessionState::onDeliveryModeChange(StateTransition& transition,
                                                    ExDeliveryModeChange&) {
  return transition;
}

StateTransition& SessionState::onSetSeekBounds(StateTransition& transition,
                                               ExSetSeekBounds& event) {
  context_->times[0] = event.lower;
  context_->times[1] = event.upper;
  return transition;
}

StateTransition& SessionState::answerEmpty(StateTransition& transition,
                                           ExQueryCurrentPosition& event) {
  event.answer.set_value(CurrentPositionAnswer{event.kind, 0, false});
  return transition;
}

StateTransition& SessionState::answerEmpty(StateTransition& transition,
                                           ExQueryAttainedPosition& event) {
  event.answer.set_value(AttainedPositionAnswer{});
  return transition;
}

}  // namespace orbel::abr
