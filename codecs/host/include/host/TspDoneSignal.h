// A signal given once, for a thread that waits for one job to end (the element's
// demux jobs). The waiter may end the signal's life as soon as its wait returns: giving it
// touches the object in one atomic exchange only, and whatever follows is a system call on the
// address (a wake-up that finds nobody asleep there wakes nobody).
//
// Costs: a give before the wait makes no system call on either side; a waiter that finds the
// signal open sleeps in one futex wait, and the give wakes it with one futex wake. No lock is
// taken, so the woken waiter never waits again for a lock its waker still holds.
#pragma once

#include <atomic>
#include <cstdint>

class TspDoneSignal {
 public:
  TspDoneSignal() = default;
  TspDoneSignal(const TspDoneSignal&) = delete;
  TspDoneSignal& operator=(const TspDoneSignal&) = delete;

  // Gives the signal and wakes every waiter asleep on it; a second give does nothing more.
  void give();
  // Returns once the signal is given; any number of threads may wait.
  void wait();
  bool given() const { return state_.load(std::memory_order_acquire) == kGiven; }

 private:
  static constexpr uint32_t kOpen = 0;
  static constexpr uint32_t kWaiting = 1;  // some waiter is (or is about to be) asleep
  static constexpr uint32_t kGiven = 2;
  std::atomic<uint32_t> state_{kOpen};
};
