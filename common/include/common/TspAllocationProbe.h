// The one allocation-failure probe of the process: the test seam of the decoder host's memory
// and of the streaming library's heap wrappers. While a probe lives, `TspOs::alloc` (and
// `calloc` and `alignedAlloc`, which take their blocks from it) and `csm_malloc`,
// `csm_calloc` and `csm_realloc` count every block they hand out and refuse each request
// after the allowed number, and `TspOs::free` and `csm_free` count every block they take
// back. Tests use it to show how a decoder or the library meets exhausted memory and that it
// returns every block it took. Target `sentrava_allocation_probe` (`common/`), which the
// decoder host and the streaming library both link.
//
// Probes nest: the newest one counts, and the one before it counts again when it ends. The
// counts are of the whole process, whichever thread allocates; a probe ends on the thread
// that made it.
#pragma once

#include <atomic>
#include <climits>

class TspAllocationProbe {
 public:
  static constexpr long kUnlimited = LONG_MAX;

  // Installs the probe: the first `allowed` requests succeed (as far as memory lasts), every
  // later one is refused.
  explicit TspAllocationProbe(long allowed = kUnlimited);
  ~TspAllocationProbe();  // uninstalls it
  TspAllocationProbe(const TspAllocationProbe&) = delete;
  TspAllocationProbe& operator=(const TspAllocationProbe&) = delete;

  // Blocks handed out and taken back while the probe was installed.
  long allocations() const { return allocations_.load(); }
  long frees() const { return frees_.load(); }
  // Sets how many blocks may be handed out in all, those already handed out included.
  void allow(long allowed) { allowed_.store(allowed); }

  // The hooks of `TspOs`: whether a request may go on (counting it when it may), and a block
  // given back. Without a probe installed they only load one pointer.
  static bool admitAllocation();
  static void noteFree();

 private:
  TspAllocationProbe* const previous_;
  std::atomic<long> allowed_;
  std::atomic<long> allocations_{0};
  std::atomic<long> frees_{0};
};
