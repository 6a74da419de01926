#pragma once
// A lock the thread that holds it may take again, over pthreads. It is made in place with
// init() (it may live in zeroed memory until then) and released with destroy().

#include <pthread.h>

namespace sentrava::platform {

struct RecursiveLock {
  bool init();
  bool destroy();
  bool lock();
  bool unlock();
  bool tryLock();

  pthread_mutex_t native;
};

}  // namespace sentrava::platform
