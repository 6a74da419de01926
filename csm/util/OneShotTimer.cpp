// A one-shot timer on a thread of its own. The deadline is taken on the process clock when
// the timer is started (not when its thread first runs), so a test that moves its own clock
// after the start sees the timer fire exactly at start + delay.

#include "csm/OneShotTimer.h"

#include "csm/Memory.h"

namespace {
enum State { kWaiting = 1, kCancelled = 2, kFiring = 3, kFinished = 4 };
}

struct csm_timer {
  csm_mutex lock;
  csm_cond* cond;
  int state;
  csm_clock deadline;
  csm_timer_fn callback;
  void* user;
  csm_thread thread;
};

namespace {
// The callback runs without the timer's lock: it takes the locks of whoever started the
// timer, and that one may cancel the timer while holding them (a lock-order cycle otherwise).
// A cancel that comes while it runs finds the timer firing and waits for it at the join.
void timer_main(void* argument) {
  auto* t = static_cast<csm_timer*>(argument);
  csm_mutex_lock(&t->lock);
  while (t->state == kWaiting)
    if (csm_cond_timed_wait(t->cond, &t->lock, &t->deadline) != 0) break;
  const bool fire = t->state != kCancelled && t->callback;
  if (fire) t->state = kFiring;
  csm_mutex_unlock(&t->lock);
  if (fire) t->callback(t, t->user);
  csm_mutex_lock(&t->lock);
  t->state = kFinished;
  csm_cond_broadcast(t->cond);
  csm_mutex_unlock(&t->lock);
}
}  // namespace

int csm_timer_start(csm_timer** timer, const csm_clock* delay, csm_timer_fn callback, void* user) {
  if (!timer || !delay || delay->seconds < 0 || delay->nanoseconds < 0 ||
      delay->nanoseconds >= 1000000000)
    return 1;
  auto* t = static_cast<csm_timer*>(csm_calloc(1, sizeof(csm_timer)));
  if (!t) return 3;
  csm_mutex_init(&t->lock);
  if (csm_cond_create(&t->cond) != 0) {
    csm_mutex_destroy(&t->lock);
    csm_free(t);
    return 3;
  }
  t->state = kWaiting;
  csm_clock_now(&t->deadline);
  int64_t nanoseconds = static_cast<int64_t>(t->deadline.nanoseconds) + delay->nanoseconds;
  t->deadline.seconds += delay->seconds + nanoseconds / 1000000000;
  t->deadline.nanoseconds = static_cast<int32_t>(nanoseconds % 1000000000);
  t->callback = callback;
  t->user = user;
  if (csm_thread_start(timer_main, t, 64 * 1024, 0, &t->thread) != 0) {
    csm_cond_free(t->cond);
    csm_mutex_destroy(&t->lock);
    csm_free(t);
    return 1;
  }
  *timer = t;
  return 0;
}

int csm_timer_cancel(csm_timer* t) {
  if (!t) return 1;
  csm_mutex_lock(&t->lock);
  if (t->state == kWaiting) {
    t->state = kCancelled;
    csm_cond_broadcast(t->cond);
  }
  csm_mutex_unlock(&t->lock);
  csm_thread_join(t->thread);
  csm_cond_free(t->cond);
  csm_mutex_destroy(&t->lock);
  csm_free(t);
  return 0;
}
