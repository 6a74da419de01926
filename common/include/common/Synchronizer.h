#pragma once
// A one-shot event shared across the system: signal() releases every present and later wait
// until reset().

#include <condition_variable>
#include <mutex>

namespace orbel::util {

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
