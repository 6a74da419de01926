#pragma once
// A handler's answer: the next state (none = stay) and at most one action, both owned.

#include <memory>

#include "session/SessionAction.h"
#include "session/SessionState.h"

namespace orbel::abr {

class StateTransition {
 public:
  StateTransition() = default;
  explicit StateTransition(std::unique_ptr<SessionState> next) : next_(std::move(next)) {}
  explicit StateTransition(std::unique_ptr<SessionAction> action) : action_(std::move(action)) {}
  StateTransition(StateTransition&& other) noexcept = default;
  StateTransition& operator=(StateTransition&& other) noexcept {
    assign(other);
    return *this;
  }

  void set(std::unique_ptr<SessionState> next, std::unique_ptr<SessionAction> action) {
    next_ = std::move(next);
    action_ = std::move(action);
  }
  void setNextState(std::unique_ptr<SessionState> next) { next_ = std::move(next); }
  void setAction(std::unique_ptr<SessionAction> action) { action_ = std::move(action); }
  // Takes both members of `other` (a null one too), leaving it empty.
  void assign(StateTransition& other) {
    if (&other == this) return;
    next_ = std::move(other.next_);
    action_ = std::move(other.action_);
  }

  bool hasNextState() const { return next_ != nullptr; }
  bool hasAction() const { return action_ != nullptr; }
  SessionState* nextState() const { return next_.get(); }
  SessionAction* action() const { return action_.get(); }
  std::unique_ptr<SessionState> takeNextState() { return std::move(next_); }
  std::unique_ptr<SessionAction> takeAction() { return std::move(action_); }

 private:
  std::unique_ptr<SessionState> next_;
  std::unique_ptr<SessionAction> action_;
};

}  // namespace orbel::abr
