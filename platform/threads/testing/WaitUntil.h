// Waiting in tests for something another thread or process does: polls `done` every couple
// of milliseconds until it holds or `limit` has passed. For events whose timing is outside the
// test's hands (a child process, a socket peer); time the test controls goes through
// testclock::ManualClock instead. The limit is a hang guard, never a bound the test asserts:
// its default of 30 s is far beyond what a loaded two-core machine adds, and it only costs
// time when the test fails.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

// Whether thread `tid` of this process (its gettid()) is asleep in the kernel: blocked in a
// poll, a join, a lock or a read. A test waits for this before it lets the other side go, so
// that what it shows happens to a call that is really waiting rather than one not yet made.
inline bool threadIsAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "tid (name) S ...": the name may hold spaces and brackets, the state follows the last ')'.
  std::string::size_type close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state == 'S' || state == 'D';
}

// Whether every thread of this process but the caller is asleep in the kernel: what other
// threads were handed (a request, a wake-up) they have taken as far as their next wait.
inline bool otherThreadsAsleep() {
  const std::string self = std::to_string(gettid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string tid = entry.path().filename().string();
    if (tid != self && !threadIsAsleep(static_cast<pid_t>(std::stoi(tid)))) return false;
  }
  return !error;
}

// Runs `call` on a thread of its own and `act` on this one once that thread is asleep in the
// call (or the call has returned), then waits for the call to end. True when `act` came before
// the call returned: a call that must wait for `act` (a stop for a callback it lets finish, a
// wait for a wake-up) shows that it did. The wait for sleep is guarded as waitUntil's is.
template <class Call, class Act>
bool actWhileWaiting(Call&& call, Act&& act,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> acted{false}, returned{false};
  bool actedFirst = false;
  std::thread waiting([&] {
    waiter = gettid();
    call();
    actedFirst = acted.load();
    returned = true;
  });
  waitUntil([&] { return returned || (waiter != 0 && threadIsAsleep(waiter)); }, limit);
  acted = true;
  act();
  waiting.join();
  return actedFirst;
}

}  // namespace testclock
