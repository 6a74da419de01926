#include "host/TspDoneSignal.h"

#include "platform/Futex.h"

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

uint32_t* word(std::atomic<uint32_t>& state) { return reinterpret_cast<uint32_t*>(&state); }

// Sleeps while the word holds `expected`; returns at a wake-up, at once when the word differs,
// or at an interruption: the caller looks at the word again in every case.
void sleepWhile(std::atomic<uint32_t>& state, uint32_t expected) {
  (void)sentrava::platform::futexWait(word(state), expected, nullptr);
}

void wakeAll(std::atomic<uint32_t>& state) { sentrava::platform::futexWake(word(state)); }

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
