#pragma once
// A timer with its own thread on a timer clock (the steady clock unless one is given): one
// schedule at a time, periodic or one shot, and a cancel that waits for a running callback.

#include "platform/TimerClock.h"

#include <functional>
#include <memory>

namespace sentrava::platform {

class TimerThread {
 public:
  explicit TimerThread(std::shared_ptr<TimerClock> clock = steadyTimerClock());
  // Cancels the schedule, waits for a running callback and joins the thread.
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Calls `callback` every `periodMs` (periodic) or once after `periodMs`, replacing the
  // current schedule. Ticks keep their cadence; ticks missed by a slow callback are dropped.
  // Returns the schedule's id (never 0), or 0 for a period of 0 or an empty callback.
  unsigned start(unsigned periodMs, bool periodic, std::function<void()> callback);
  // Cancels schedule `id`; when a callback of it is running on another thread, waits until
  // it has returned, so none runs after cancel returns. From inside the callback it only
  // cancels.
  void cancel(unsigned id);
  // How many cancels have begun to wait for a running callback. For tests: a callback that
  // sees it rise knows that the cancel is held until it returns.
  int cancelsWaiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sentrava::platform
