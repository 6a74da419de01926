// Waiting in tests for something another thread or process does: polls `done` every couple
// of milliseconds until it holds or `limit` has passed. For events whose timing is outside the
// test's hands (a child process, a socket peer); time the test controls goes through
// testclock::ManualClock instead. The limit is a hang guard, never a bound the test asserts:
// its default of 30 s is far beyond what a loaded two-core machine adds, and it only costs
// time when the test fails.
#pragma once

#include <chrono>
#include <thread>

namespace testclock {

template <class Done>
bool waitUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(30000),
               std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace testclock
