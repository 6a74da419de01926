#pragma once
// The base of the session's states: one handler per event (in dispatch order, overloaded on
// the event's class), the shared handlers that states bind, and the state's name, finality
// and copy. A handler never changes the state itself: it fills the transition it is given.
// A state's constructor is its entry work.

#include <memory>
#include <string>

#include "session/SessionEventList.h"

namespace orbel::abr {

class SessionContext;
class StateTransition;

class SessionState {
 public:
  explicit SessionState(std::shared_ptr<SessionContext> context) : context_(std::move(context)) {}

  // Every handler not bound otherwise answers as unhandled.
#define ORBEL_DECLARE_HANDLER(Event) \
  virtual StateTransition& handle(StateTransition& transition, Event& event);
  ORBEL_SESSION_EVENTS(ORBEL_DECLARE_HANDLER)
#undef ORBEL_DECLARE_HANDLER

  virtual ~SessionState() = default;
  virtual std::string name() const = 0;
  virtual bool isFinal() const { return false; }
  virtual std::unique_ptr<SessionState> clone() const = 0;

  const std::shared_ptr<SessionContext>& context() const { return context_; }

 protected:
  StateTransition& ignoreEvent(StateTransition& transition);
  // Release the pending queries; unless this state is final, go to shutdown.
  StateTransition& onUnhandledEvent(StateTransition& transition);
  StateTransition& onInvalidEvent(StateTransition& transition);
  void releasePendingQueries();
  // A stop without shutdown ends here: the reply (the position listener, else the ticket and
  // its notification), then the waiter's promise.
  void completeStop(ExGracefulStop& event);

  // The common handlers of the redirection reset, the delivery mode and the seek bounds,
  // until the states that own them come: the reset forgets the address, the other two stay.
  StateTransition& onResetRedirection(StateTransition& transition, EResetRedirection& event);
  StateTransition& onDeliveryModeChange(StateTransition& transition, ExDeliveryModeChange& event);
  StateTransition& onSetSeekBounds(StateTransition& transition, ExSetSeekBounds& event);

  // The answers of the two queries in states without a position: empty, at once.
  StateTransition& answerEmpty(StateTransition& transition, ExQueryCurrentPosition& event);
  StateTransition& answerEmpty(StateTransition& transition, ExQueryAttainedPosition& event);

 private:
  std::shared_ptr<SessionContext> context_;
};

}  // namespace orbel::abr
