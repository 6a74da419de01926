#pragma once
// The session's current state and the shared context: an event goes to the current state's
// handler, the transition's next state is entered (never out of a final state) and its
// action handed back to be run.

#include <memory>

#include "session/SessionContext.h"

namespace orbel::abr {

class SessionAction;
class SessionEvent;
class SessionState;

class SessionStateMachine {
 public:
  // A new context and an IdleState on it.
  explicit SessionStateMachine(const SessionParts& parts);
  // The machine on a context and state made elsewhere (a test's fixture, say).
  SessionStateMachine(std::shared_ptr<SessionContext> context,
                      std::unique_ptr<SessionState> state);
  ~SessionStateMachine();

  std::unique_ptr<SessionAction> process(SessionEvent& event);
  // A failure on the worker: pending queries are answered empty and the session shuts down.
  void forceShutdown();

  SessionState& current() { return *current_; }
  SessionContext& context() { return *context_; }

 private:
  std::shared_ptr<SessionContext> context_;
  std::unique_ptr<SessionState> current_;
};

}  // namespace orbel::abr
