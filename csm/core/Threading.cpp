// Locks, conditions, queues, semaphores, threads and time over pthreads.

#include "csm/Threading.h"

#include "csm/Memory.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>

void csm_os_init() { csm_global_lock_get(); }

csm_static_mutex::csm_static_mutex() { csm_mutex_init(&lock); }

csm_mutex* csm_global_lock_get() {
  static csm_static_mutex global;
  return &global.lock;
}

// ---- locks ----

int csm_mutex_init(csm_mutex* lock) {
  if (!lock) return 1;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&lock->native, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return rc == 0 ? 0 : 1;
}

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

int csm_mutex_lock(csm_mutex* lock) {
  return lock && pthread_mutex_lock(&lock->native) == 0 ? 0 : 1;
}
int csm_mutex_unlock(csm_mutex* lock) {
  return lock && pthread_mutex_unlock(&lock->native) == 0 ? 0 : 1;
}
int csm_mutex_destroy(csm_mutex* lock) {
  return lock && pthread_mutex_destroy(&lock->native) == 0 ? 0 : 1;
}
int csm_mutex_free(csm_mutex* lock) {
  if (!lock) return 1;
  pthread_mutex_destroy(&lock->native);
  csm_free(lock);
  return 0;
}

// ---- conditions ----

namespace {
int cond_init(csm_cond* cond) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&cond->native, &attributes);
  pthread_condattr_destroy(&attributes);
  return rc;
}
}  // namespace

int csm_cond_create(csm_cond** cond) {
  if (!cond) return 1;
  auto* c = static_cast<csm_cond*>(csm_calloc(1, sizeof(csm_cond)));
  if (!c) return 2;
  if (cond_init(c) != 0) {
    csm_free(c);
    return 2;
  }
  *cond = c;
  return 0;
}

int csm_cond_free(csm_cond* cond) {
  if (!cond) return 1;
  pthread_cond_destroy(&cond->native);
  csm_free(cond);
  return 0;
}

int csm_cond_wait(csm_cond* cond, csm_mutex* lock) {
  if (!cond || !lock) return 1;
  return pthread_cond_wait(&cond->native, &lock->native) == 0 ? 0 : 1;
}

int csm_cond_timed_wait(csm_cond* cond, csm_mutex* lock, const csm_clock* deadline) {
  if (!cond || !lock) return 1;
  if (!deadline) return csm_cond_wait(cond, lock);
  csm_clock now;
  csm_clock_now(&now);
  csm_clock left;
  if (csm_clock_diff(deadline, &now, &left) != 0) return CSM_WAIT_TIMED_OUT;
  timespec until{static_cast<time_t>(deadline->seconds), deadline->nanoseconds};
  int rc = pthread_cond_timedwait(&cond->native, &lock->native, &until);
  if (rc == 0) return 0;
  return rc == ETIMEDOUT ? CSM_WAIT_TIMED_OUT : 1;
}

int csm_cond_signal(csm_cond* cond) {
  return cond && pthread_cond_signal(&cond->native) == 0 ? 0 : 1;
}
int csm_cond_broadcast(csm_cond* cond) {
  return cond && pthread_cond_broadcast(&cond->native) == 0 ? 0 : 1;
}

// ---- bounded queue ----

struct csm_queue {
  csm_mutex lock;
  csm_cond not_empty;
  csm_cond not_full;
  unsigned char* buffer;
  int capacity;
  size_t slot_size;
  int count;
  int read_index;
  int write_index;
};

int csm_queue_create(csm_queue** queue, int capacity, size_t slot_size) {
  if (!queue || capacity <= 0 || slot_size == 0) return 1;
  auto* q = static_cast<csm_queue*>(csm_calloc(1, sizeof(csm_queue)));
  if (!q) return 2;
  q->buffer = static_cast<unsigned char*>(csm_calloc(capacity, slot_size));
  if (!q->buffer) {
    csm_free(q);
    return 2;
  }
  csm_mutex_init(&q->lock);
  cond_init(&q->not_empty);
  cond_init(&q->not_full);
  q->capacity = capacity;
  q->slot_size = slot_size;
  *queue = q;
  return 0;
}

namespace {
void queue_put(csm_queue* q, const void* item, size_t length) {
  unsigned char* slot = q->buffer + q->write_index * q->slot_size;
  size_t n = length < q->slot_size ? length : q->slot_size;
  csm_memset(slot, 0, q->slot_size);
  csm_memcpy(slot, item, n);
  q->write_index = (q->write_index + 1) % q->capacity;
  ++q->count;
  csm_cond_signal(&q->not_empty);
}

void queue_take(csm_queue* q, void* out, size_t length, bool remove) {
  unsigned char* slot = q->buffer + q->read_index * q->slot_size;
  size_t n = length < q->slot_size ? length : q->slot_size;
  if (out) csm_memcpy(out, slot, n);
  if (!remove) return;
  q->read_index = (q->read_index + 1) % q->capacity;
  --q->count;
  csm_cond_signal(&q->not_full);
}
}  // namespace

int csm_queue_send(csm_queue* q, const void* item, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  while (q->count == q->capacity) csm_cond_wait(&q->not_full, &q->lock);
  queue_put(q, item, length);
  csm_mutex_unlock(&q->lock);
  return 0;
}

int csm_queue_try_send(csm_queue* q, const void* item, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  int result = 1;
  if (q->count < q->capacity) {
    queue_put(q, item, length);
    result = 0;
  }
  csm_mutex_unlock(&q->lock);
  return result;
}

int csm_queue_receive(csm_queue* q, void* out, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  while (q->count == 0) csm_cond_wait(&q->not_empty, &q->lock);
  queue_take(q, out, length, true);
  csm_mutex_unlock(&q->lock);
  return 0;
}

int csm_queue_receive_timed(csm_queue* q, void* out, size_t length, uint32_t milliseconds) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  while (q->count == 0) {
    csm_clock deadline = csm_clock_after_ms(milliseconds);
    if (csm_cond_timed_wait(&q->not_empty, &q->lock, &deadline) == CSM_WAIT_TIMED_OUT &&
        q->count == 0) {
      csm_mutex_unlock(&q->lock);
      return CSM_WAIT_TIMED_OUT;
    }
  }
  queue_take(q, out, length, true);
  csm_mutex_unlock(&q->lock);
  return 0;
}

int csm_queue_try_receive(csm_queue* q, void* out, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  int result = 1;
  if (q->count > 0) {
    queue_take(q, out, length, true);
    result = 0;
  }
  csm_mutex_unlock(&q->lock);
  return result;
}

int csm_queue_peek(csm_queue* q, void* out, size_t length) {
  if (!q || !q->buffer) return 1;
  csm_mutex_lock(&q->lock);
  int result = 1;
  if (q->count > 0) {
    queue_take(q, out, length, false);
    result = 0;
  }
  csm_mutex_unlock(&q->lock);
  return result;
}

int csm_queue_free(csm_queue* q) {
  if (!q || !q->buffer) return 1;
  pthread_cond_destroy(&q->not_empty.native);
  pthread_cond_destroy(&q->not_full.native);
  pthread_mutex_destroy(&q->lock.native);
  csm_free(q->buffer);
  csm_free(q);
  return 0;
}

// ---- counting semaphore ----

struct csm_sem {
  csm_cond cond;
  csm_mutex lock;
  int value;
  int maximum;
};

int csm_sem_create(csm_sem** sem, int initial, int maximum) {
  if (!sem || maximum < initial || initial < 0) return 1;
  auto* s = static_cast<csm_sem*>(csm_calloc(1, sizeof(csm_sem)));
  if (!s) return 2;
  cond_init(&s->cond);
  csm_mutex_init(&s->lock);
  s->value = initial;
  s->maximum = maximum;
  *sem = s;
  return 0;
}

int csm_sem_post(csm_sem* s) {
  if (!s) return 1;
  csm_mutex_lock(&s->lock);
  int result = 1;
  if (s->value < s->maximum) {
    ++s->value;
    csm_cond_signal(&s->cond);
    result = 0;
  }
  csm_mutex_unlock(&s->lock);
  return result;
}

int csm_sem_wait(csm_sem* s) {
  if (!s) return 1;
  csm_mutex_lock(&s->lock);
  while (s->value == 0) csm_cond_wait(&s->cond, &s->lock);
  --s->value;
  csm_mutex_unlock(&s->lock);
  return 0;
}

int csm_sem_value(csm_sem* s) {
  if (!s) return 0;
  csm_mutex_lock(&s->lock);
  int value = s->value;
  csm_mutex_unlock(&s->lock);
  return value;
}

int csm_sem_free(csm_sem* s) {
  if (!s) return 1;
  pthread_cond_destroy(&s->cond.native);
  pthread_mutex_destroy(&s->lock.native);
  csm_free(s);
  return 0;
}

// ---- threads ----

namespace {
struct ThreadStart {
  void (*entry)(void*);
  void* argument;
};
void* thread_main(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  csm_free(raw);
  start.entry(start.argument);
  return nullptr;
}
}  // namespace

int csm_thread_start(void (*entry)(void*), void* argument, size_t stack_size,
                     int /*priority_class*/, csm_thread* thread) {
  if (!entry || !thread) return 1;
  auto* start = static_cast<ThreadStart*>(csm_malloc(sizeof(ThreadStart)));
  if (!start) return 1;
  start->entry = entry;
  start->argument = argument;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes,
                            stack_size < CSM_MIN_THREAD_STACK ? CSM_MIN_THREAD_STACK : stack_size);
  int rc = pthread_create(thread, &attributes, thread_main, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    csm_free(start);
    return 1;
  }
  return 0;
}

int csm_thread_join(csm_thread thread) { return pthread_join(thread, nullptr) == 0 ? 0 : 1; }
bool csm_thread_is_current(csm_thread thread) { return pthread_equal(thread, pthread_self()) != 0; }

// ---- time ----

void csm_sleep_ms(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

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
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  now->seconds = ts.tv_sec;
  now->nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  return 0;
}

int csm_clock_diff(const csm_clock* a, const csm_clock* b, csm_clock* out) {
  if (!a || !b || !out) return 1;
  int64_t seconds = a->seconds - b->seconds;
  int64_t nanoseconds = static_cast<int64_t>(a->nanoseconds) - b->nanoseconds;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  out->seconds = seconds;
  out->nanoseconds = static_cast<int32_t>(nanoseconds);
  return seconds < 0 ? 1 : 0;
}

csm_clock csm_clock_after_ms(uint32_t milliseconds) {
  csm_clock now;
  csm_clock_now(&now);
  int64_t nanoseconds = now.nanoseconds + static_cast<int64_t>(milliseconds % 1000) * 1000000;
  now.seconds += milliseconds / 1000 + nanoseconds / 1000000000;
  now.nanoseconds = static_cast<int32_t>(nanoseconds % 1000000000);
  return now;
}

time_t csm_time() { return time(nullptr); }
int csm_gmtime(time_t when, struct tm* out) { return out && gmtime_r(&when, out) ? 0 : 1; }

int32_t csm_atomic_inc(volatile int32_t* word) {
  return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}
int32_t csm_atomic_dec(volatile int32_t* word) {
  return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST);
}
int csm_atomic_cas(volatile int32_t* word, int32_t expected, int32_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)
             ? 1
             : 0;
}
