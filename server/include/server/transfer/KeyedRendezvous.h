#pragma once
// Where a caller waits for a download's answer or end by its asset key: posting a key wakes
// every waiter; a wait takes every copy of its key. Every wait is bounded, measured on the
// clock the rendezvous was given; forget() erases a key nobody took, so a stale answer never
// satisfies a later wait.

#include "platform/MonotonicClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace varn {

class KeyedRendezvous {
 public:
  explicit KeyedRendezvous(sentrava::platform::MonotonicClock* clock = nullptr);

  void post(const std::string& key);
  // True when the key came within `limit` (its copies are then erased); false at the bound.
  bool wait(const std::string& key, std::chrono::milliseconds limit);
  void forget(const std::string& key);
  bool holds(const std::string& key) const;

 private:
  sentrava::platform::MonotonicClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::multiset<std::string> keys_;
};

}  // namespace varn
