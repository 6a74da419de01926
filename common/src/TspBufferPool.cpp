#include "common/TspBufferPool.h"

#include <algorithm>
#include <mutex>
#include <new>

struct TspBufferPool::Chunk {
  std::unique_ptr<uint8_t[]> data;
  uint32_t blockSize = 0;
  int32_t blockCount = 0;
  std::atomic<int32_t> freeCount{0};
  std::atomic<uint8_t> inUse[kMaxBlocksPerChunk] = {};

  bool contains(const void* address) const {
    const auto* p = static_cast<const uint8_t*>(address);
    return p >= data.get() && p < data.get() + size_t(blockCount) * blockSize;
  }
};

namespace {

struct Registry {
  std::shared_mutex lock;
  std::vector<std::pair<TspBufferPool*, std::weak_ptr<TspBufferPool>>> pools;
};

Registry& registry() {
  static Registry* const instance = new Registry();  // outlives every pool
  return *instance;
}

}  // namespace

std::shared_ptr<TspBufferPool> TspBufferPool::create(uint32_t blockSize, int32_t blocksPerChunk) {
  std::shared_ptr<TspBufferPool> pool(
      new (std::nothrow) TspBufferPool(blockSize == 0 ? 1 : blockSize, blocksPerChunk));
  if (!pool || !pool->appendChunk(pool->currentBlockSize())) return nullptr;
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.lock);
  r.pools.emplace_back(pool.get(), pool);
  return pool;
}

TspBufferPool::TspBufferPool(uint32_t blockSize, int32_t blocksPerChunk)
    : currentBlockSize_(blockSize),
      blocksPerChunk_(std::clamp(blocksPerChunk, 1, kMaxBlocksPerChunk)) {}

TspBufferPool::~TspBufferPool() {
  Registry& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.lock);
  r.pools.erase(std::remove_if(r.pools.begin(), r.pools.end(),
                               [this](const auto& entry) { return entry.first == this; }),
                r.pools.end());
}

size_t TspBufferPool::chunkCount() const {
  std::shared_lock<std::shared_mutex> lock(chunksLock_);
  return chunks_.size();
}

TspBufferPool::Chunk* TspBufferPool::chunkOf(const void* address) const {
  for (const auto& chunk : chunks_)
    if (chunk->contains(address)) return chunk.get();
  return nullptr;
}

bool TspBufferPool::owns(const void* address) const {
  std::shared_lock<std::shared_mutex> lock(chunksLock_);
  return chunkOf(address) != nullptr;
}

void* TspBufferPool::claim(Chunk& chunk) {
  for (int32_t i = 0; i < chunk.blockCount; ++i) {
    uint8_t expected = 0;
    if (chunk.inUse[i].compare_exchange_strong(expected, 1)) {
      chunk.freeCount.fetch_sub(1);
      return chunk.data.get() + size_t(i) * chunk.blockSize;
    }
  }
  return nullptr;
}

// A chunk of an outdated size whose blocks are all back.
bool TspBufferPool::retirable(const Chunk& chunk) const {
  return chunk.blockSize != currentBlockSize_.load() && chunk.freeCount.load() == chunk.blockCount;
}

// Under the exclusive chunk-list lock.
bool TspBufferPool::appendChunk(uint32_t blockSize) {
  auto chunk = std::make_unique<Chunk>();
  chunk->blockSize = blockSize;
  chunk->blockCount = blocksPerChunk_;
  chunk->data.reset(new (std::nothrow) uint8_t[size_t(blockSize) * chunk->blockCount]);
  if (!chunk->data) return false;
  chunk->freeCount.store(chunk->blockCount);
  chunks_.push_back(std::move(chunk));
  return true;
}

void* TspBufferPool::allocate(uint32_t size) {
  if (size == 0) size = 1;
  if (currentBlockSize_.load() != size) {
    std::unique_lock<std::shared_mutex> lock(chunksLock_);
    currentBlockSize_.store(size);
    chunks_.erase(std::remove_if(chunks_.begin(), chunks_.end(),
                                 [this](const auto& chunk) { return retirable(*chunk); }),
                  chunks_.end());
  }
  {
    std::shared_lock<std::shared_mutex> lock(chunksLock_);
    for (const auto& chunk : chunks_) {
      if (chunk->freeCount.load() > 0 && chunk->blockSize >= size) {
        if (void* block = claim(*chunk)) return block;
        break;  // lost the last free block to another claimer
      }
    }
  }
  std::unique_lock<std::shared_mutex> lock(chunksLock_);
  if (!appendChunk(size)) return nullptr;
  return claim(*chunks_.back());
}

bool TspBufferPool::free(void* block) {
  bool retire = false;
  {
    std::shared_lock<std::shared_mutex> lock(chunksLock_);
    Chunk* chunk = chunkOf(block);
    if (!chunk) return false;
    const size_t offset = static_cast<uint8_t*>(block) - chunk->data.get();
    if (offset % chunk->blockSize != 0) return false;
    uint8_t expected = 1;
    if (!chunk->inUse[offset / chunk->blockSize].compare_exchange_strong(expected, 0)) return false;
    chunk->freeCount.fetch_add(1);
    retire = retirable(*chunk);
  }
  if (retire) {
    // Checked again under the exclusive lock: a claimer may have taken a block meanwhile.
    std::unique_lock<std::shared_mutex> lock(chunksLock_);
    auto it = std::find_if(chunks_.begin(), chunks_.end(),
                           [block](const auto& chunk) { return chunk->contains(block); });
    if (it != chunks_.end() && retirable(**it)) chunks_.erase(it);
  }
  return true;
}

bool freeBufferBlock(void* address) {
  if (!address) return false;
  std::shared_ptr<TspBufferPool> owner;
  {
    Registry& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.lock);
    // The raw pointer stays valid while its entry is listed: a pool leaves the registry
    // in its destructor before any of its members go. Only the owner is locked, so no
    // last reference can be dropped while the registry lock is held.
    for (const auto& entry : r.pools) {
      if (entry.first->owns(address)) {
        owner = entry.second.lock();
        break;
      }
    }
  }
  // Dropped after the registry lock: if this was the last reference, the pool's destructor
  // takes that lock.
  return owner && owner->free(address);
}
