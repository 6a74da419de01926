#pragma once
// A latch released once its count reaches zero.

#include <condition_variable>
#include <mutex>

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
