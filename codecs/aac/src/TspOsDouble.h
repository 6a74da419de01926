// Stand-in for the transport-stream processor's run-time services (memory, maths, worker jobs
// and the bounded semaphore table) with the interface the decoders use. It lives here until the
// processor's own services exist; AacServices.h is the one place that chooses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sentrava::aac::os {

class TspOs {
 public:
  using Handle = void*;
  using JobRoutine = void (*)(void* record);

  // Memory. A request of 0 bytes is served as 1; null when no memory is left.
  static void* alloc(std::size_t bytes);
  static void* calloc(std::size_t count, std::size_t size);
  static void free(void* block);
  static void copy(void* destination, const void* source, std::size_t bytes);
  static void copyBytes(void* destination, const void* source, std::size_t bytes);
  static void move(void* destination, const void* source, std::size_t bytes);
  static void moveOverlapping(void* destination, const void* source, std::size_t bytes);
  static void fill(void* destination, int value, std::size_t bytes);
  static void fillFast(void* destination, int value, std::size_t bytes);
  static void fillWords(void* destination, std::size_t bytes);

  // Mathematics in single precision (the floating-point mode step is a no-op on x86-64).
  static std::int32_t abs(std::int32_t value);
  static float cosf(float x);
  static float sinf(float x);
  static float powf(float x, float y);
  static float logf(float x);
  static float sqrtf(float x);
  static double floor(double x);

  // Worker jobs. startJob submits routine(record) to the pool and stores a completion handle
  // (a semaphore with count 0 and maximum 1, released once after the routine returns).
  static void createWorkerPool(int threads);
  static int startJob(JobRoutine routine, void* record, Handle* handle);
  static int waitInfinite(Handle handle);
  static int closeHandle(Handle handle);

  // Semaphore table: results 0 success, 1 time-out, -1 error / no table, -2 slot not in use.
  static int semaphoreTableInit(int slots, int maxCount);
  static int semaphoreOpen(int initialCount, int* slot);
  static int semaphoreWait(int slot, std::uint32_t milliseconds);
  static int semaphorePost(int slot);
  static int semaphoreClose(int slot);
};

}  // namespace sentrava::aac::os
