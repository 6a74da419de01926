#pragma once
// A condition over pthreads, made in place with init() and released with destroy(). A thread
// waits on it holding its RecursiveLock exactly once; timed waits are measured on
// processClock(). Waits may end without a signal, as with any condition.

#include "platform/MonotonicClock.h"
#include "platform/RecursiveLock.h"

#include <pthread.h>

namespace sentrava::platform {

struct Condition {
  bool init();
  bool destroy();
  bool wait(RecursiveLock& lock);
  // One wait until signalled or until `deadline`; a deadline already passed times out at
  // once.
  WaitResult waitUntil(RecursiveLock& lock, MonotonicTime deadline);
  bool signal();
  bool broadcast();

  pthread_cond_t native;
};

}  // namespace sentrava::platform
