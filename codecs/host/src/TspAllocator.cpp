#include "host/TspAllocator.h"

#include "host/TspAsan.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

void TspSpinLock::lock() {
  int pauses = 1;
  while (held_.exchange(true, std::memory_order_acquire)) {
    if (pauses <= 16) {
      for (int i = 0; i < pauses; ++i) __builtin_ia32_pause();
      pauses *= 2;
    } else {
      std::this_thread::yield();
    }
  }
}

// A chunk: one system mapping whose first 16 bytes are left empty so that the blocks that
// follow are 16-byte aligned. Its record lives outside the mapping; `taken` marks the blocks
// that are out, so that a block given back twice is caught.
struct TspBlockPool::Chunk {
  Chunk* next;
  uint8_t* mapping;
  size_t mappingBytes;
  uint8_t* first;
  uint8_t* end;  // one past the last block
  std::unique_ptr<uint8_t[]> taken;
};

namespace {

void* readLink(void* block) {
  TSP_UNPOISON(block, sizeof(void*));
  void* next = *static_cast<void**>(block);
  TSP_POISON(block, sizeof(void*));
  return next;
}

void writeLink(void* block, void* next) {
  TSP_UNPOISON(block, sizeof(void*));
  *static_cast<void**>(block) = next;
  TSP_POISON(block, sizeof(void*));
}

}  // namespace

TspBlockPool* TspBlockPool::create(uint32_t blockSize, uint32_t blocksPerChunk) {
  if (blockSize < 16 || blockSize % 16 != 0 || blocksPerChunk == 0) return nullptr;
  return new (std::nothrow) TspBlockPool(blockSize, blocksPerChunk);
}

TspBlockPool::TspBlockPool(uint32_t blockSize, uint32_t blocksPerChunk)
    : blockSize_(blockSize), blocksPerChunk_(blocksPerChunk) {}

TspBlockPool::~TspBlockPool() {
  Chunk* chunk = chunks_.load();
  while (chunk) {
    Chunk* next = chunk->next;
    TSP_UNPOISON(chunk->mapping, chunk->mappingBytes);
    munmap(chunk->mapping, chunk->mappingBytes);
    delete chunk;
    chunk = next;
  }
}

bool TspBlockPool::grow() {
  const size_t bytes = chunkBytes();
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  auto* chunk = new (std::nothrow) Chunk{};
  uint8_t* taken = chunk ? new (std::nothrow) uint8_t[blocksPerChunk_]() : nullptr;
  if (!taken) {
    delete chunk;
    munmap(mapping, bytes);
    return false;
  }
  chunk->mapping = static_cast<uint8_t*>(mapping);
  chunk->mappingBytes = bytes;
  chunk->first = chunk->mapping + 16;
  chunk->end = chunk->first + size_t(blockSize_) * blocksPerChunk_;
  chunk->taken.reset(taken);
  TSP_POISON(chunk->mapping, bytes);
  // Blocks are carved from the new chunk in address order as they are needed, so pages of
  // a chunk are touched only once their blocks are used.
  carveNext_ = chunk->first;
  carveEnd_ = chunk->end;
  chunk->next = chunks_.load();
  chunks_.store(chunk, std::memory_order_release);
  chunkCount_.fetch_add(1);
  return true;
}

TspBlockPool::Chunk* TspBlockPool::chunkOf(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  for (Chunk* c = chunks_.load(std::memory_order_acquire); c; c = c->next)
    if (b >= c->first && b < c->end) return c;
  return nullptr;
}

bool TspBlockPool::holds(const void* p) const { return p && chunkOf(p) != nullptr; }

void* TspBlockPool::take(size_t size) {
  if (size == 0 || size > blockSize_) return nullptr;
  void* block = nullptr;
  lock_.lock();
  if (freeList_) {
    block = freeList_;
    freeList_ = readLink(block);
  } else if (carveNext_ != carveEnd_ || grow()) {
    block = carveNext_;
    carveNext_ += blockSize_;
  }
  if (block) {
    Chunk* chunk = chunkOf(block);
    chunk->taken[(static_cast<uint8_t*>(block) - chunk->first) / blockSize_] = 1;
  }
  lock_.unlock();
  if (!block) return nullptr;
  inUse_.fetch_add(1);
  TSP_UNPOISON(block, size);
  return block;
}

namespace {

// A block pool's list is corrupt past repair once a block comes back wrong: the process ends,
// saying why first (an abort alone leaves nothing in a log).
[[noreturn]] void failGiveBack(const char* what) {
  std::fprintf(stderr, "decoder host block pool: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

bool TspBlockPool::giveBack(void* block) {
  Chunk* chunk = chunkOf(block);
  if (!chunk) return false;
  const size_t offset = static_cast<uint8_t*>(block) - chunk->first;
  if (offset % blockSize_ != 0) failGiveBack("a block given back at an offset inside it");
  TSP_POISON(block, blockSize_);
  lock_.lock();
  uint8_t& taken = chunk->taken[offset / blockSize_];
  if (!taken) {
    lock_.unlock();
    failGiveBack("a block given back that is not taken");
  }
  taken = 0;
  writeLink(block, freeList_);
  freeList_ = block;
  lock_.unlock();
  inUse_.fetch_sub(1);
  return true;
}

TspAllocator& TspAllocator::shared() {
  // Never destroyed: blocks may still be released while the process ends.
  static TspAllocator* const allocator = new TspAllocator();
  return *allocator;
}

TspAllocator::~TspAllocator() {
  for (auto& pool : pools_) delete pool.exchange(nullptr);
}

int TspAllocator::sizeClassFor(size_t size) {
  for (size_t i = 0; i < kClasses.size(); ++i)
    if (size <= kClasses[i].blockSize) return static_cast<int>(i) + 1;
  return 0;
}

TspBlockPool* TspAllocator::poolFor(int sizeClass) {
  auto& slot = pools_[sizeClass - 1];
  TspBlockPool* pool = slot.load();
  if (pool) return pool;
  const SizeClass& c = kClasses[sizeClass - 1];
  TspBlockPool* made = TspBlockPool::create(c.blockSize, c.blocksPerChunk);
  if (!made) return nullptr;
  if (slot.compare_exchange_strong(pool, made)) return made;
  delete made;  // another thread created it first
  return pool;
}

void* TspAllocator::allocate(size_t size) {
  if (size == 0) size = 1;
  const int sizeClass = sizeClassFor(size);
  if (sizeClass == 0) return std::malloc(size);
  TspBlockPool* pool = poolFor(sizeClass);
  return pool ? pool->take(size) : nullptr;
}

void TspAllocator::release(void* block) {
  if (!block) return;
  for (auto& slot : pools_) {
    TspBlockPool* pool = slot.load();
    if (pool && pool->giveBack(block)) return;
  }
  std::free(block);
}

int TspAllocator::classHolding(const void* p) const {
  for (size_t i = 0; i < pools_.size(); ++i) {
    const TspBlockPool* pool = pools_[i].load();
    if (pool && pool->holds(p)) return static_cast<int>(i) + 1;
  }
  return 0;
}

const TspBlockPool* TspAllocator::pool(int sizeClass) const {
  if (sizeClass < 1 || sizeClass > static_cast<int>(pools_.size())) return nullptr;
  return pools_[sizeClass - 1].load();
}

void TspAllocator::unload() {
  for (auto& slot : pools_) {
    TspBlockPool* pool = slot.load();
    if (pool && pool->inUse() == 0 && slot.compare_exchange_strong(pool, nullptr)) delete pool;
  }
}
