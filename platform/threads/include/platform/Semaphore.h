#pragma once
// A counting semaphore with a maximum: a post at the maximum is refused and leaves the
// value as it is.

#include <condition_variable>
#include <mutex>

namespace sentrava::platform {

class Semaphore {
 public:
  // Whether the numbers make a semaphore: 0 <= initial <= maximum.
  static bool valid(int initial, int maximum) { return initial >= 0 && initial <= maximum; }

  // The numbers must be valid.
  Semaphore(int initial, int maximum) : value_(initial), maximum_(maximum) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False at the maximum.
  bool post();
  // Until the value is above 0, then takes one.
  void wait();
  int value();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_;
  const int maximum_;
};

}  // namespace sentrava::platform
