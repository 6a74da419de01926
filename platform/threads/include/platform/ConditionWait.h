#pragma once
// Waits of a std::condition_variable under its std::unique_lock, measured on a monotonic
// clock: the system's, or one a test moves by hand.

#include "platform/MonotonicClock.h"

#include <condition_variable>
#include <mutex>

namespace sentrava::platform {

// One wait until notified or `deadline` on `clock`, the lock held on entry and on return; it
// may end without a cause, as any condition's.
WaitResult waitUntil(MonotonicClock& clock, std::condition_variable& condition,
                     std::unique_lock<std::mutex>& lock, MonotonicTime deadline);

// Waits until `done()` holds or `deadline` has come; what `done()` says at the end.
template <class Done>
bool waitUntil(MonotonicClock& clock, std::condition_variable& condition,
               std::unique_lock<std::mutex>& lock, MonotonicTime deadline, Done done) {
  while (!done())
    if (waitUntil(clock, condition, lock, deadline) != WaitResult::kWoken) return done();
  return true;
}

}  // namespace sentrava::platform
