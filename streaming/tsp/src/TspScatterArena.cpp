#include "tsp/TspScatterArena.h"

#include "host/TspAsan.h"

#include <sys/mman.h>

#include <random>
#include <thread>

TspScatterArena& TspScatterArena::shared() {
  // Never destroyed: buffers may still come back while the process ends.
  static TspScatterArena* const arena = new TspScatterArena(Limits{});
  return *arena;
}

TspScatterArena::TspScatterArena(const Limits& limits) : limits_(limits) {
  if (limits_.chunks == 0 || limits_.maxLive >= limits_.chunks ||
      limits_.maxOffset >= limits_.chunkSize)
    return;
  bytes_ = limits_.chunkSize * limits_.chunks;
  // Reserved, not committed: pages are backed as buffers first touch them.
  void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  inUse_.reset(new std::atomic<int32_t>[limits_.chunks]);
  for (uint32_t i = 0; i < limits_.chunks; ++i) inUse_[i].store(0);
  base_ = static_cast<uint8_t*>(p);
  TSP_POISON(base_, bytes_);
}

TspScatterArena::~TspScatterArena() {
  if (!base_) return;
  TSP_UNPOISON(base_, bytes_);
  munmap(base_, bytes_);
}

uint32_t TspScatterArena::draw(uint32_t n) {
  thread_local std::mt19937 random(
      std::random_device{}() ^
      static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  return static_cast<uint32_t>(random() % n);
}

void* TspScatterArena::allocate(size_t size) {
  if (!base_ || size == 0 || size > largestRequest()) return nullptr;
  if (live_.fetch_add(1) + 1 > static_cast<int32_t>(limits_.maxLive)) {
    live_.fetch_sub(1);
    return nullptr;
  }
  // At most maxLive of the chunks are taken, so random draws soon find a free one; after a
  // run of misses a scan from the last draw settles it.
  uint32_t c = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    c = attempt < 4 * limits_.chunks ? draw(limits_.chunks) : (c + 1) % limits_.chunks;
    int32_t expected = 0;
    if (inUse_[c].compare_exchange_strong(expected, 1)) break;
  }
  const size_t offset = draw(static_cast<uint32_t>(limits_.maxOffset + 1));
  uint8_t* block = base_ + c * limits_.chunkSize + offset;
  TSP_UNPOISON(block, size);
  return block;
}

int32_t TspScatterArena::chunkOf(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  if (!base_ || b < base_ || b >= base_ + bytes_) return -1;
  return static_cast<int32_t>((b - base_) / limits_.chunkSize);
}

bool TspScatterArena::release(void* p) {
  const int32_t c = chunkOf(p);
  if (c < 0) return false;
  if (inUse_[c].load() != 1) return false;
  // Poisoned before the chunk is freed: once free it may be handed out again at once.
  TSP_POISON(base_ + size_t(c) * limits_.chunkSize, limits_.chunkSize);
  int32_t expected = 1;
  if (!inUse_[c].compare_exchange_strong(expected, 0)) return false;
  live_.fetch_sub(1);
  return true;
}
