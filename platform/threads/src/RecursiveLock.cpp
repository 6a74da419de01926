#include "platform/RecursiveLock.h"

namespace sentrava::platform {

bool RecursiveLock::init() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&native, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return rc == 0;
}

bool RecursiveLock::destroy() { return pthread_mutex_destroy(&native) == 0; }
bool RecursiveLock::lock() { return pthread_mutex_lock(&native) == 0; }
bool RecursiveLock::unlock() { return pthread_mutex_unlock(&native) == 0; }
bool RecursiveLock::tryLock() { return pthread_mutex_trylock(&native) == 0; }

}  // namespace sentrava::platform
