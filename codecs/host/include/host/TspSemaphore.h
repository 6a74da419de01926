// Counting semaphore with a maximum count, the primitive behind every completion handle,
// semaphore-table slot and worker wake-up of the transport-stream processor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TspSemaphore {
 public:
  enum class WaitResult { Signalled, TimedOut };

  // A wait for this many milliseconds or more never times out.
  static constexpr int64_t kInfinite = -1;

  TspSemaphore(int32_t initial, int32_t maximum);
  TspSemaphore(const TspSemaphore&) = delete;
  TspSemaphore& operator=(const TspSemaphore&) = delete;

  // Adds n counts; false (and nothing added) when that would pass the maximum or n < 1.
  bool release(int32_t n = 1);
  // As release, but wakes every waiter: for a signal that stays posted, which each reader
  // waits for with waitPosted and none takes.
  bool releaseAll(int32_t n = 1);
  // Takes one count, waiting up to timeoutMs (kInfinite or any negative value: no limit).
  WaitResult wait(int64_t timeoutMs = kInfinite);
  // Waits up to timeoutMs until the semaphore holds a count and leaves the count where it is
  // (0: a poll).
  WaitResult waitPosted(int64_t timeoutMs = kInfinite);
  bool tryWait();
  int32_t count() const;
  int32_t maximum() const { return maximum_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int32_t count_;
  const int32_t maximum_;
};
