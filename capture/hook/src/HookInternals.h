#pragma once
// The parts of the hook engine below its operations: the private heap, the search for free
// pages near a target, the code blocks and their slots, the trampoline builder and the thread
// freezer. The engine's tests reach them through pictar_hook_internal.

#include <cstddef>
#include <cstdint>

namespace Pictar::hook {

inline constexpr uintptr_t kPageSize = 4096;
inline constexpr uintptr_t kNearRange = 33554432;  // 32 MiB: a 32-bit jump reaches it
inline constexpr size_t kSlotSize = 64;
inline constexpr size_t kSlotsPerBlock = kPageSize / kSlotSize - 1;  // the first 64 bytes: header
inline constexpr size_t kTrampolineRoom = 50;  // moved code in a slot; the relay takes 14 more
inline constexpr int kMaxMovedInstructions = 8;

// --- the private heap: memory of its own (anonymous mappings), so that hooking never takes
// the process heap's locks, which a frozen thread may hold.
void* heapAllocate(size_t bytes);  // zeroed; null when the system refuses
void* heapReallocate(void* block, size_t bytes);
void heapFree(void* block);

// --- what /proc/self/maps says about an address.
struct MemoryInfo {
  bool mapped = false;
  bool executable = false;
  int protection = 0;  // PROT_* of the mapping
  uintptr_t start = 0, end = 0;
};
MemoryInfo queryMemory(const void* address);

// The nearest free page to a target within [low, high): the highest free page below the
// target's page if any, else the lowest above it. Fed with the used ranges in address order.
class FreePageSearch {
 public:
  FreePageSearch(uintptr_t target, uintptr_t low, uintptr_t high);
  void used(uintptr_t start, uintptr_t end);
  // Call once after the last range; 0 when no page is free in the range.
  uintptr_t result();

 private:
  void gap(uintptr_t start, uintptr_t end);
  uintptr_t targetPage_, low_, high_;
  uintptr_t cursor_;
  uintptr_t below_ = 0, above_ = 0;
};

// The range a slot for `target` must lie in: application addresses within kNearRange.
void nearRange(uintptr_t target, uintptr_t& low, uintptr_t& high);

// A code slot near the target (filled with CC), or null; and its return (zeroed, the page
// released with its last slot).
uint8_t* allocateSlot(const void* target);
void freeSlot(uint8_t* slot);
void releaseAllBlocks();
size_t blockCount();

// --- trampolines.
struct Trampoline {
  uint8_t* target = nullptr;
  uint8_t* slot = nullptr;
  uint8_t* relay = nullptr;  // the absolute jump to the detour, after the moved code
  bool patchAbove = false;
  uint8_t count = 0;         // instructions moved (the last one may be the jump back)
  uint8_t oldPositions[kMaxMovedInstructions] = {};
  uint8_t newPositions[kMaxMovedInstructions] = {};
};

// Moves the target's first instructions into `slot` and writes the relay to `detour` after
// them; false when they cannot be moved.
bool buildTrampoline(uint8_t* target, const void* detour, uint8_t* slot, Trampoline& out);

// --- the thread freezer.
// A thread held still: its id, where it stood, where it must go on (0: unchanged).
struct HeldThread {
  int tid;
  uint32_t arrived;  // 1 once it stands in the handler
  uintptr_t rip;
  uintptr_t resumeAt;
};

bool installFreezeHandler();
void removeFreezeHandler();
// Holds every other thread of the process still (those that block the freeze signal and those
// that end meanwhile excepted); `threads` and `count` give the list, in which the held ones
// are those with `arrived` set. False when the list does not fit.
bool freezeThreads(HeldThread*& threads, size_t& count);
// Lets them go on, each at its resumeAt when set.
void thawThreads();

}  // namespace Pictar::hook
