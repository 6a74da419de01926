#pragma once
// A manual-reset event with timed waits: once signalled it releases every wait until reset.

#include <chrono>
#include <memory>

namespace quorvinapi {

class WaitableEvent {
 public:
  virtual ~WaitableEvent() = default;
  // Clears the signal; false when that failed.
  virtual bool reset() = 0;
  virtual void signal() = 0;
  // True when the event is or becomes signalled within `timeout`, false on time-out.
  virtual bool waitFor(std::chrono::milliseconds timeout) = 0;
};

// Waits measured on the steady clock.
std::unique_ptr<WaitableEvent> makeWaitableEvent();

}  // namespace quorvinapi
