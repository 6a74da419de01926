#pragma once
// Measures a per-second rate: amounts added during a second become one sample, and the
// average over the last N samples is reported, with a callback when it changes.

#include "common/CountdownLatch.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class RateMeter {
 public:
  // Without `startWorker` no thread samples; the owner calls sampleOnce() once a second.
  // The worker samples once every `period` (a second unless set; tests change it).
  explicit RateMeter(size_t samples = 5, bool startWorker = true,
                     std::chrono::milliseconds period = std::chrono::seconds(1));
  ~RateMeter();
  RateMeter(const RateMeter&) = delete;
  RateMeter& operator=(const RateMeter&) = delete;

  void add(int amount);  // may be negative
  int average();         // floor(mean + 0.5) in single precision; 0 without samples
  void reset();

  // Called on the meter's thread, without the meter's lock, with the new average. Set it
  // before the first second has passed, or under no other thread's use.
  std::function<void(int)> onChange;

  // One sampling step: the accumulator (negative counts as 0) becomes a sample.
  void sampleOnce();

 private:
  void run();
  int averageLocked() const;

  const size_t capacity_;
  const std::chrono::milliseconds period_;
  std::deque<int> samples_;
  int accumulator_ = 0;
  int lastReported_ = 0;
  std::mutex mutex_;
  CountdownLatch stop_{1};
  std::thread worker_;
};
