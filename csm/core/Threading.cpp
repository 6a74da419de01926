// Locks, conditions, semaphores, threads and time: the csm_* names over the platform's
// threads layer.

#include "csm/Threading.h"

#include "csm/Memory.h"
#include "platform/Interlocked.h"
#include "platform/MonotonicClock.h"
#include "platform/Semaphore.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <new>

namespace sp = sentrava::platform;

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

csm_clock toClock(sp::MonotonicTime time) {
  int64_t nanoseconds = time.count();
  return {nanoseconds / kNanosecondsPerSecond,
          static_cast<int32_t>(nanoseconds % kNanosecondsPerSecond)};
}

// Saturates: a deadline beyond the layer's range waits as long as the range allows.
sp::MonotonicTime toTime(const csm_clock& clock) {
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max() / kNanosecondsPerSecond - 1;
  if (clock.seconds > kLargest) return sp::MonotonicTime::max();
  if (clock.seconds < -kLargest) return sp::MonotonicTime::min();
  return sp::MonotonicTime(clock.seconds * kNanosecondsPerSecond + clock.nanoseconds);
}

}  // namespace

void csm_os_init() { csm_global_lock_get(); }

csm_static_mutex::csm_static_mutex() { csm_mutex_init(&lock); }

csm_mutex* csm_global_lock_get() {
  static csm_static_mutex global;
  return &global.lock;
}

// ---- locks ----

int csm_mutex_init(csm_mutex* lock) { return lock && lock->native.init() ? 0 : 1; }

int csm_mutex_create(csm_mutex** lock) {
  if (!lock) return 1;
  auto* m = static_cast<csm_mutex*>(csm_calloc(1, sizeof(csm_mutex)));
  if (!m) return 2;
  if (csm_mutex_init(m) != 0) {
    csm_free(m);
    return 2;
  }
  *lock = m;
  return 0;
}

int csm_mutex_lock(csm_mutex* lock) { return lock && lock->native.lock() ? 0 : 1; }
int csm_mutex_unlock(csm_mutex* lock) { return lock && lock->native.unlock() ? 0 : 1; }
int csm_mutex_destroy(csm_mutex* lock) { return lock && lock->native.destroy() ? 0 : 1; }
int csm_mutex_free(csm_mutex* lock) {
  if (!lock) return 1;
  lock->native.destroy();
  csm_free(lock);
  return 0;
}

// ---- conditions ----

int csm_cond_create(csm_cond** cond) {
  if (!cond) return 1;
  auto* c = static_cast<csm_cond*>(csm_calloc(1, sizeof(csm_cond)));
  if (!c) return 2;
  if (!c->native.init()) {
    csm_free(c);
    return 2;
  }
  *cond = c;
  return 0;
}

int csm_cond_free(csm_cond* cond) {
  if (!cond) return 1;
  cond->native.destroy();
  csm_free(cond);
  return 0;
}

int csm_cond_wait(csm_cond* cond, csm_mutex* lock) {
  return cond && lock && cond->native.wait(lock->native) ? 0 : 1;
}

int csm_cond_timed_wait(csm_cond* cond, csm_mutex* lock, const csm_clock* deadline) {
  if (!cond || !lock) return 1;
  if (!deadline) return csm_cond_wait(cond, lock);
  switch (cond->native.waitUntil(lock->native, toTime(*deadline))) {
    case sp::WaitResult::kWoken: return 0;
    case sp::WaitResult::kTimedOut: return CSM_WAIT_TIMED_OUT;
    case sp::WaitResult::kFailed: break;
  }
  return 1;
}

int csm_cond_signal(csm_cond* cond) { return cond && cond->native.signal() ? 0 : 1; }
int csm_cond_broadcast(csm_cond* cond) { return cond && cond->native.broadcast() ? 0 : 1; }

// ---- counting semaphore ----

struct csm_sem {
  csm_sem(int initial, int maximum) : semaphore(initial, maximum) {}
  sp::Semaphore semaphore;
};

int csm_sem_create(csm_sem** sem, int initial, int maximum) {
  if (!sem || !sp::Semaphore::valid(initial, maximum)) return 1;
  auto* s = new (std::nothrow) csm_sem(initial, maximum);
  if (!s) return 2;
  *sem = s;
  return 0;
}

int csm_sem_post(csm_sem* s) { return s && s->semaphore.post() ? 0 : 1; }

int csm_sem_wait(csm_sem* s) {
  if (!s) return 1;
  s->semaphore.wait();
  return 0;
}

int csm_sem_value(csm_sem* s) { return s ? s->semaphore.value() : 0; }

int csm_sem_free(csm_sem* s) {
  if (!s) return 1;
  delete s;
  return 0;
}

// ---- threads ----

int csm_thread_start(void (*entry)(void*), void* argument, size_t stack_size,
                     int /*priority_class*/, csm_thread* thread) {
  size_t stack = stack_size < CSM_MIN_THREAD_STACK ? CSM_MIN_THREAD_STACK : stack_size;
  return sp::startThread(entry, argument, stack, thread) ? 0 : 1;
}

int csm_thread_join(csm_thread thread) { return sp::joinThread(thread) ? 0 : 1; }
bool csm_thread_is_current(csm_thread thread) { return sp::isCurrentThread(thread); }

// ---- time ----

void csm_sleep_ms(uint32_t milliseconds) { sp::sleepFor(std::chrono::milliseconds(milliseconds)); }

int csm_socket_wait_readable(int socket, int milliseconds) {
  pollfd entry{socket, POLLIN, 0};
  int rc = poll(&entry, 1, milliseconds);
  if (rc < 0) {
    csm_sleep_ms(1000);
    return 0;
  }
  return rc > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int csm_clock_now(csm_clock* now) {
  if (!now) return 1;
  *now = toClock(sp::processClock().now());
  return 0;
}

int csm_clock_diff(const csm_clock* a, const csm_clock* b, csm_clock* out) {
  if (!a || !b || !out) return 1;
  int64_t seconds = a->seconds - b->seconds;
  int64_t nanoseconds = static_cast<int64_t>(a->nanoseconds) - b->nanoseconds;
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --seconds;
  }
  out->seconds = seconds;
  out->nanoseconds = static_cast<int32_t>(nanoseconds);
  return seconds < 0 ? 1 : 0;
}

csm_clock csm_clock_after_ms(uint32_t milliseconds) {
  return toClock(sp::processClock().now() + std::chrono::milliseconds(milliseconds));
}

time_t csm_time() { return time(nullptr); }
int csm_gmtime(time_t when, struct tm* out) { return out && gmtime_r(&when, out) ? 0 : 1; }

int32_t csm_atomic_inc(volatile int32_t* word) { return sp::interlockedIncrement(word); }
int32_t csm_atomic_dec(volatile int32_t* word) { return sp::interlockedDecrement(word); }
int csm_atomic_cas(volatile int32_t* word, int32_t expected, int32_t desired) {
  return sp::interlockedCompareExchange(word, expected, desired) ? 1 : 0;
}
