#include "platform/Thread.h"

#include <climits>
#include <new>

namespace sentrava::platform {

namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* argument;
};

void* threadMain(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  return nullptr;
}

}  // namespace

bool startThread(void (*entry)(void*), void* argument, size_t stackSize, ThreadHandle* thread) {
  if (!entry || !thread) return false;
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (!start) return false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const size_t minimum = PTHREAD_STACK_MIN;
  pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
  int rc = pthread_create(thread, &attributes, threadMain, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) delete start;
  return rc == 0;
}

bool joinThread(ThreadHandle thread) { return pthread_join(thread, nullptr) == 0; }
bool isCurrentThread(ThreadHandle thread) { return pthread_equal(thread, pthread_self()) != 0; }

}  // namespace sentrava::platform
