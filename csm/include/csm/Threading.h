#pragma once
// Locks, conditions, bounded queues, counting semaphores, threads and the monotonic clock
// of the streaming library, as calls into the platform's threads layer. Locks are
// recursive; conditions measure their deadlines on the layer's process clock (the system's
// CLOCK_MONOTONIC unless a test has set its own). A thread waiting on a condition must hold
// its lock once.

#include "platform/Condition.h"
#include "platform/RecursiveLock.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

struct csm_mutex {
  sentrava::platform::RecursiveLock native;
};
struct csm_cond {
  sentrava::platform::Condition native;
};
// A point or span of monotonic time: 0 <= nanoseconds < 1,000,000,000.
struct csm_clock {
  int64_t seconds;
  int32_t nanoseconds;
};
struct csm_queue;
struct csm_sem;
using csm_thread = sentrava::platform::ThreadHandle;

// Results: 0 success, 1 null argument or failure, 2 memory, 3 time-out.
inline constexpr int CSM_WAIT_TIMED_OUT = 3;

// A process-wide lock made on first use: a function-local static of this type is made once,
// even by racing first callers.
struct csm_static_mutex {
  csm_static_mutex();
  csm_mutex lock;
};

void csm_os_init();
csm_mutex* csm_global_lock_get();

int csm_mutex_create(csm_mutex** lock);
int csm_mutex_init(csm_mutex* lock);
int csm_mutex_lock(csm_mutex* lock);
int csm_mutex_unlock(csm_mutex* lock);
int csm_mutex_free(csm_mutex* lock);
// Releases a lock made in place with csm_mutex_init.
int csm_mutex_destroy(csm_mutex* lock);

int csm_cond_create(csm_cond** cond);
int csm_cond_free(csm_cond* cond);
int csm_cond_wait(csm_cond* cond, csm_mutex* lock);
// deadline: absolute monotonic time; null waits without limit. 0 woken, 3 deadline passed.
int csm_cond_timed_wait(csm_cond* cond, csm_mutex* lock, const csm_clock* deadline);
int csm_cond_signal(csm_cond* cond);
int csm_cond_broadcast(csm_cond* cond);

// Items are copied in and out: min(slot size, given length) bytes. A timed receive gives up
// when its time has passed since the call, however often it was woken before.
int csm_queue_create(csm_queue** queue, int capacity, size_t slot_size);
int csm_queue_send(csm_queue* queue, const void* item, size_t length);
int csm_queue_try_send(csm_queue* queue, const void* item, size_t length);  // 1 when full
int csm_queue_receive(csm_queue* queue, void* out, size_t length);
int csm_queue_receive_timed(csm_queue* queue, void* out, size_t length, uint32_t milliseconds);
int csm_queue_try_receive(csm_queue* queue, void* out, size_t length);  // 1 when empty
int csm_queue_peek(csm_queue* queue, void* out, size_t length);         // 1 when empty
int csm_queue_length(csm_queue* queue);  // the items waiting now (0 for none or a null queue)
int csm_queue_free(csm_queue* queue);

int csm_sem_create(csm_sem** sem, int initial, int maximum);  // 1 when maximum < initial
int csm_sem_post(csm_sem* sem);                               // 1 at the maximum, value unchanged
int csm_sem_wait(csm_sem* sem);
int csm_sem_value(csm_sem* sem);
int csm_sem_free(csm_sem* sem);

// Threads get at least 256 KiB of stack (libcurl and OpenSSL need it); the priority class
// is accepted and ignored. Every started thread must be joined (or detached) by its owner.
inline constexpr size_t CSM_MIN_THREAD_STACK = 256 * 1024;
int csm_thread_start(void (*entry)(void*), void* argument, size_t stack_size, int priority_class,
                     csm_thread* thread);
int csm_thread_join(csm_thread thread);
bool csm_thread_is_current(csm_thread thread);

void csm_sleep_ms(uint32_t milliseconds);
// 1 readable, 0 time-out (a failing poll sleeps a second and answers 0).
int csm_socket_wait_readable(int socket, int milliseconds);

int csm_clock_now(csm_clock* now);
// out = a - b, normalised; 1 when the difference is negative.
int csm_clock_diff(const csm_clock* a, const csm_clock* b, csm_clock* out);
// now + milliseconds.
csm_clock csm_clock_after_ms(uint32_t milliseconds);
time_t csm_time();
int csm_gmtime(time_t when, struct tm* out);

int32_t csm_atomic_inc(volatile int32_t* word);
int32_t csm_atomic_dec(volatile int32_t* word);
int csm_atomic_cas(volatile int32_t* word, int32_t expected, int32_t desired);  // 1 swapped
