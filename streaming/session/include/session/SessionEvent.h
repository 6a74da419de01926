#pragma once
// What reaches the session's state machine: one event object, which picks the state's
// handler of its own class (double dispatch). "Ex" events come from the session's API, "E"
// events from inside (transfers, timers, streams, actions).

#include <cstdint>
#include <string>

#include "session/RequestDescription.h"

namespace orbel::abr {

class SessionState;
class StateTransition;

class SessionEvent {
 public:
  virtual ~SessionEvent() = default;
  virtual std::string name() const { return "Unknown Event"; }
  // Calls `state`'s handler of this event's class with `transition` and returns it.
  virtual StateTransition& dispatch(StateTransition& transition, SessionState& state) = 0;
};

// The common header of the four transfer results: the transfer layer's four values (the
// first the stream kind) and the transfer's request description.
class TransferEvent : public SessionEvent {
 public:
  int32_t streamKind = 0;
  int32_t headerValues[3] = {0, 0, 0};
  RequestDescription description;
};

}  // namespace orbel::abr
