// The decoder host: memory, byte and arithmetic primitives, counting semaphores and worker
// jobs for the embedded decoders (AAC, MPEG audio, AC-3, MPEG-1/2 video, H.264) and the colour
// converter. Link target: `sentrava_decoder_host`. All members are static; a module may alias the
// class into its own namespace (`using TspOs = ::TspOs;`).
//
// Every function may be called from any thread. Results follow the decoders' conventions:
// 0 success, -1 failure (no table, system refusal), -2 bad or unused slot.
//
// Process-wide state: one semaphore table and one decoder worker pool, each created on first
// use and shared by every decoder and converter of the process. Neither is replaced or
// destroyed while the process runs (`semaphoreTableDestroy` and `destroyWorkerPool` leave them
// in place); `shutdown` tears both down when the plug-in unloads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/TspHandle.h"

class TspOs {
 public:
  TspOs() = delete;

  // --- Memory: the size-class allocator (`TspAllocator`) --------------------------------------
  // Tests count and refuse these blocks through `TspAllocationProbe` (common/TspAllocationProbe.h).

  // A block of at least size bytes (0 counts as 1), 16-byte aligned, not cleared; null when
  // memory runs out. Never throws.
  static void* alloc(size_t size);
  // count * size bytes, all zero; null when memory runs out or the product overflows.
  static void* calloc(size_t count, size_t size);
  // Returns a block from alloc or calloc; null is ignored.
  static void free(void* block);
  // A block of at least size usable bytes at a multiple of alignment (any alignment; 0 counts
  // as 1), taken from alloc; null when memory runs out or the raw block (size + alignment + 16
  // bytes) would pass 4 GiB - 1. The 16 bytes directly below the address hold the raw block's
  // address, the size and the alignment (32 bits each), in this order.
  static void* alignedAlloc(size_t size, size_t alignment);
  // Returns a block from alignedAlloc; null is ignored.
  static void alignedFree(void* block);

  // --- Bytes --------------------------------------------------------------------------------

  // Forward copies between regions that do not overlap; n = 0 copies nothing.
  static void copy(void* destination, const void* source, size_t n);
  static void* copyBytes(void* destination, const void* source,
                         size_t n);  // returns destination + n
  // Copies that are correct for overlapping regions (the result equals a front-to-back copy
  // whenever the destination lies below the source).
  static void move(void* destination, const void* source, size_t n);
  static int32_t moveOverlapping(void* destination, const void* source, size_t n);  // 0
  // Sets n bytes to the low 8 bits of value; nothing for n = 0.
  static void fill(void* destination, int32_t value, size_t n);
  static void fillFast(void* destination, int32_t value, size_t n);
  // Sets the first n / 4 (rounded down) 32-bit words to zero.
  static void fillWords(void* destination, size_t n);
  // a[i] - b[i] (as unsigned bytes) at the first unequal pair; 0 when all n are equal.
  static int32_t compare(const void* a, const void* b, size_t n);

  // --- Arithmetic (computed in extended precision, then rounded) ------------------------------

  static int32_t abs(int32_t value);  // the most negative value comes back unchanged
  static double ceil(double x);       // exact; infinities and NaN unchanged, -0.0 kept
  static double floor(double x);
  static float sinf(float x);
  static float cosf(float x);
  static float sqrtf(float x);
  static float logf(float x);           // log2(x) * ln 2
  static float powf(float x, float y);  // 2^(y * log2(x)); no special handling of x <= 0

  // --- Semaphore table ------------------------------------------------------------------------
  // Slots hold counting semaphores whose maximum is the table's maximum at the time the slot is
  // opened. Slots live at fixed places: a table that grows never moves an open slot.

  // Makes sure the table has at least count slots and sets the maximum count for semaphores
  // opened from now on. The table is shared: slots other decoders hold stay open. 0 (also when
  // memory for new slots runs out; the table then keeps the slots it had).
  static int32_t semaphoreTableInit(int32_t count, int32_t maximum);
  // Kept for the decoders' teardown calls; the shared table stays until `shutdown`. 0.
  static int32_t semaphoreTableDestroy();
  // Claims the first free slot (when no other thread opens or closes a slot meanwhile; else a
  // free one), gives it a semaphore with initialCount counts (0 to the table's maximum) and
  // writes its index; the search starts at the lowest slot that may be free. 0; -1 when there is no table, no free slot or the initial
  // count is outside the semaphore's range (the slot is then left free).
  static int32_t semaphoreOpen(int32_t initialCount, int32_t* slot);
  // Adds one count. 0; -1 without table or when the count is at its maximum; -2 for an index
  // outside the table or a slot not in use.
  static int32_t semaphorePost(int32_t slot);
  // Takes one count, waiting up to timeoutMs (negative: no limit). 0 signalled, 1 timed out; -1
  // without table or for a slot without semaphore; -2 for an index outside the table or a slot
  // not in use.
  static int32_t semaphoreWait(int32_t slot, int32_t timeoutMs);
  // For signals that stay posted (row progress): adds one count and wakes every waiter; results
  // as semaphorePost.
  static int32_t semaphorePostAll(int32_t slot);
  // Waits up to timeoutMs (negative: no limit; 0: a poll) until the slot's semaphore holds a
  // count, and leaves the count, so that every later waiter passes too; results as
  // semaphoreWait.
  static int32_t semaphoreWaitPosted(int32_t slot, int32_t timeoutMs);
  // Closes the slot's semaphore and frees the slot. 0; -1 without table; -2 for an index outside
  // the table.
  static int32_t semaphoreClose(int32_t slot);

  // --- Completion handles ----------------------------------------------------------------------

  // Both look the handle up in the host's handle table (host/TspHandle.h): for 0, kTspNoHandle,
  // a closed handle or any value never given out they do nothing. closeHandle closes only the
  // handles startJob made.
  static int32_t waitInfinite(TspHandle handle);  // waits until the handle is signalled; 0
  static int32_t closeHandle(TspHandle handle);   // closes it; 0

  // --- Worker jobs -----------------------------------------------------------------------------

  // Decoder threads for the processors of this machine: 1 for one, 2 for two or three, 4 for four
  // or more.
  static int32_t decoderThreadCount();
  static int32_t decoderThreadCountFor(int32_t processors);

  // Makes sure the decoder pool (5 workers) exists; the count is not used. true when it exists
  // afterwards. An existing pool is kept, never replaced.
  static bool createWorkerPool(int32_t unusedThreadCount);
  // Kept for the decoders' teardown calls; the shared pool stays until `shutdown`.
  static void destroyWorkerPool();
  static bool workerPoolExists();

  // The body of a decoder job: the H.264 slice worker, the MPEG-2 video slice job or one row band
  // of the colour converter. Its result is passed on by the job routine and not used.
  using JobBody = int (*)(void* context);

  // Starts a job: creates its completion handle (a semaphore with count 0 and maximum 1), writes
  // it to *completion and has a decoder pool thread run body(context) and then release the handle
  // once. When the job cannot be queued (no pool can be made, no free task node) the body runs at
  // once on the calling thread before the handle is released, so the caller's wait always ends. 0
  // (queued, or already run); -1 when completion is null or no handle can be made (nothing runs;
  // *completion is then kTspNoHandle). The caller waits with waitInfinite and then closes the
  // handle.
  //
  // The decoders' named starts are this call with their own body: startH264Job (and its per-
  // variant forms) with the H.264 slice worker, startMpeg2Job with mpvdec_slice_job_run,
  // startConvertJob with colconv_run_job.
  static int32_t startJob(JobBody body, void* context, TspHandle* completion);
  // Hands body(context) to a decoder pool thread without a completion handle: the body
  // reports its own end to whoever waits for it. true when queued; false when no pool can be
  // made or no task node is free (nothing runs: the caller runs or fails the work itself).
  static bool queueJob(JobBody body, void* context);

  // Plug-in unload: tears down the decoder pool and the semaphore table, frees the shelf of
  // released frame blocks (host/TspFrameLending.h) and returns the allocator's empty pools to
  // the system. No decoder may run meanwhile.
  static void shutdown();
};
