#pragma once
// Small synchronisation objects shared across the system.

#include <condition_variable>
#include <mutex>

namespace orbel::util {

// A one-shot event: signal() releases every present and later wait until reset().
class Synchronizer {
 public:
  void signal();
  void reset();
  void wait();
  // True when signalled within `milliseconds` (at once when already signalled).
  bool timedWait(unsigned milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

}  // namespace orbel::util

// Released once its count reaches zero.
class CountdownLatch {
 public:
  explicit CountdownLatch(int count) : count_(count) {}
  void countDown();
  // Waits until released or the time has passed; nanoseconds of a second or more carry
  // into the seconds. Returns whether the latch is released.
  bool waitFor(long seconds, long nanoseconds);

 private:
  std::recursive_mutex mutex_;
  std::condition_variable_any condition_;
  bool released_ = false;
  int count_;
};
