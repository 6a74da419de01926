#pragma once
// What reaches the session's state machine: one event object, which picks the state's
// handler of its own class (double dispatch). "Ex" events come from the session's API, "E"
// events from inside (transfers, timers, streams, actions).

#include <cstdint>
#include <string>

#include "session/RequestDescription.h"

namespace orbel::abr {

class SessionContext;
class SessionState;
class StateTransition;

class SessionEvent {
 public:
  virtual ~SessionEvent() = default;
  virtual std::string name() const { return "Unknown Event"; }
  // Calls `state`'s handler of this event's class with `transition` and returns it.
  virtual StateTransition& dispatch(StateTransition& transition, SessionState& state) = 0;
  // False for the result of a transfer that its slot no longer holds.
  virtual bool isCurrent(SessionContext&) const { return true; }
  // A result found not current comes here instead of to a state: what of it the session still
  // points into stays with the session (a fragment's bytes).
  virtual void onDropped(SessionContext&) {}
};

class Transfer;

// The common header of the four transfer results: the slot's stream id, the session time of
// the completion, the result code (0 success, -1 failed or cancelled, -2 a document that could
// not be sent), the HTTP status and the transfer's request. `source` names the transfer that
// posted it: a result of a transfer its slot no longer holds is dropped unseen.
class TransferEvent : public SessionEvent {
 public:
  uint32_t transferId = 0;
  uint32_t time = 0;
  int32_t result = 0;
  int32_t status = 0;
  RequestDescription request;
  const Transfer* source = nullptr;
};

}  // namespace orbel::abr
