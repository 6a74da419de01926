// What the converter takes from the decoder host of the transport-stream processor: memory,
// forward byte moves, the decoder worker pool and completion semaphores for bands.
//
// The host itself lives with the transport-stream processor. Until it is part of the build,
// ConvertHost.cpp supplies a small stand-in with the same calls (std::thread workers and C++20
// semaphores); moving to the real host changes this header (and drops ConvertHost.cpp) only.
#pragma once

#include <cstdint>

struct ConvertWorkerSlot;

namespace colconv_host {

// A completion handle; kNoHandle marks an idle slot.
using TspHandle = std::intptr_t;
inline constexpr TspHandle kNoHandle = -1;

class TspOs {
 public:
  // At least `size` bytes (0 counts as 1), or null.
  static void* alloc(uint32_t size);
  static void free(void* block);
  // Copies `count` bytes forwards, one at a time; the regions must not overlap.
  static void move(void* destination, const void* source, uint32_t count);

  // Creates the process-wide decoder worker pool (replacing an existing one); n is not used.
  // Returns true; the pool is absent afterwards only when its threads could not be started.
  static bool createWorkerPool(int32_t n);
  // Shuts the pool down after it has run every task already posted.
  static void destroyWorkerPool();

  // Creates a completion semaphore (initial count 0, maximum 1), stores its handle in
  // *completion and posts convertJobRoutine(slot, handle) to the pool. Returns 0 when the pool
  // took the task and -1 when there is no pool or it refused the task: nothing will then run
  // the band or release the semaphore, and the caller runs the band itself (the handle is
  // stored in every case; it is kNoHandle only when no semaphore could be made).
  static int32_t startConvertJob(ConvertWorkerSlot* slot, TspHandle* completion);
  // Runs one band (colconv_run_job) and then releases the semaphore by one; returns the
  // band's result.
  static int32_t convertJobRoutine(ConvertWorkerSlot* slot, TspHandle semaphore);
  // Waits without a time limit until the handle is signalled; 0.
  static int32_t waitInfinite(TspHandle handle);
  static int32_t closeHandle(TspHandle handle);
};

}  // namespace colconv_host
