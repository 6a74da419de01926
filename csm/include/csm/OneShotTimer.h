#pragma once
// A timer that calls a function once after a delay unless it is cancelled first. The
// callback runs on the timer's own thread with the timer's lock held; it must not cancel
// its own timer.

#include "csm/Threading.h"

struct csm_timer;
using csm_timer_fn = void (*)(csm_timer* timer, void* user);

int csm_timer_start(csm_timer** timer, const csm_clock* delay, csm_timer_fn callback, void* user);
// Cancels a timer that has not fired, waits until its thread has ended and frees it.
int csm_timer_cancel(csm_timer* timer);
