#pragma once
// Futexes over 32-bit words that several processes map (shared, not process-private): a
// sleep while the word holds an expected value, and the wake of its sleepers.

#include "platform/MonotonicClock.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sentrava::platform {

enum class FutexResult { kWoken, kValueChanged, kTimedOut, kFailed };

// Sleeps while *word == expected, until woken or `deadline` on CLOCK_MONOTONIC (null: no
// limit). kWoken may come without a cause (a signal, a wake meant for another value).
inline FutexResult futexWait(uint32_t* word, uint32_t expected, const MonotonicTime* deadline) {
  timespec until{};
  if (deadline != nullptr) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*deadline);
    until = {static_cast<time_t>(seconds.count()),
             static_cast<long>((*deadline - seconds).count())};
  }
  if (syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline ? &until : nullptr, nullptr,
              FUTEX_BITSET_MATCH_ANY) == 0)
    return FutexResult::kWoken;
  switch (errno) {
    case EAGAIN: return FutexResult::kValueChanged;
    case EINTR: return FutexResult::kWoken;
    case ETIMEDOUT: return FutexResult::kTimedOut;
    default: return FutexResult::kFailed;
  }
}

// Wakes up to `count` sleepers of the word (INT_MAX: all).
inline void futexWake(uint32_t* word, int count = INT_MAX) {
  syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace sentrava::platform
