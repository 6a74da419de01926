#include "host/TspDoneSignal.h"

#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

#if defined(__linux__)
uint32_t* word(std::atomic<uint32_t>& state) { return reinterpret_cast<uint32_t*>(&state); }

// Sleeps while the word holds `expected`; returns at a wake-up, at once when the word differs,
// or at an interruption: the caller looks at the word again in every case.
void sleepWhile(std::atomic<uint32_t>& state, uint32_t expected) {
  syscall(SYS_futex, word(state), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeAll(std::atomic<uint32_t>& state) {
  syscall(SYS_futex, word(state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
#else
void sleepWhile(std::atomic<uint32_t>& state, uint32_t expected) { state.wait(expected); }
void wakeAll(std::atomic<uint32_t>& state) { state.notify_all(); }
#endif

}  // namespace

// Only a waiter that announced its sleep costs the giver a system call.
void TspDoneSignal::give() {
  if (state_.exchange(kGiven, std::memory_order_acq_rel) == kWaiting) wakeAll(state_);
}

void TspDoneSignal::wait() {
  uint32_t s = state_.load(std::memory_order_acquire);
  while (s != kGiven) {
    if (s == kOpen &&
        !state_.compare_exchange_weak(s, kWaiting, std::memory_order_acquire)) {
      continue;  // s now holds what the word had
    }
    sleepWhile(state_, kWaiting);
    s = state_.load(std::memory_order_acquire);
  }
}
