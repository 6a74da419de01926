// Block pools for the memory of the element's outgoing buffers. A pool cuts heap chunks into
// equal blocks, serves a steady stream of same-size requests without touching the heap,
// follows the size last asked for, and gives a chunk of an outdated size back to the heap
// once its last block has come back. Every live pool is entered in a process-wide registry,
// so that a buffer's free function, which receives only the data address, finds the owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

class TspBufferPool {
 public:
  static constexpr int32_t kMaxBlocksPerChunk = 64;

  // A pool with one chunk of blocks of that size (0 counts as 1), entered in the registry;
  // null when the memory cannot be had.
  static std::shared_ptr<TspBufferPool> create(uint32_t blockSize, int32_t blocksPerChunk);
  ~TspBufferPool();  // frees every chunk and leaves the registry
  TspBufferPool(const TspBufferPool&) = delete;
  TspBufferPool& operator=(const TspBufferPool&) = delete;

  // A block of at least size bytes (0 counts as 1), or null when the heap refuses a chunk.
  void* allocate(uint32_t size);
  // Returns a block; false when no chunk of the pool holds the address at a block start or
  // the block is not out.
  bool free(void* block);
  bool owns(const void* address) const;

  uint32_t currentBlockSize() const { return currentBlockSize_.load(); }
  size_t chunkCount() const;
  int32_t blocksPerChunk() const { return blocksPerChunk_; }

 private:
  struct Chunk;
  TspBufferPool(uint32_t blockSize, int32_t blocksPerChunk);
  Chunk* chunkOf(const void* address) const;  // under the chunk-list lock
  void* claim(Chunk& chunk);
  bool retirable(const Chunk& chunk) const;
  bool appendChunk(uint32_t blockSize);

  mutable std::shared_mutex chunksLock_;
  std::vector<std::unique_ptr<Chunk>> chunks_;  // oldest first
  std::atomic<uint32_t> currentBlockSize_;
  const int32_t blocksPerChunk_;
};

// The free function of the element's buffers: returns the block to the live pool that owns
// it. A null address does nothing; false when no live pool owns the address.
bool freeBufferBlock(void* address);
