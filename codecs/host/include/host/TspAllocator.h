// The size-class allocator of the transport-stream processor and its decoders.
//
// Four classes, each served by one `TspBlockPool` that cuts large chunks from the system into
// equal blocks; requests above the largest class go to the system heap:
//
//   class  request sizes        block      blocks per chunk  chunk bytes
//   1      0 (as 1) .. 512      512        1025              524,816
//   2      513 .. 16,384        16,384     301               4,931,600
//   3      16,385 .. 131,072    131,072    31                4,063,248
//   4      131,073 .. 524,288   524,288    21                11,010,064
//   system above 524,288        the request itself
//
// Blocks are 16-byte aligned and not cleared. A failed allocation returns null and never
// throws. Built with AddressSanitizer, a block is addressable only up to the size asked for
// and only while it is out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class TspSpinLock {
 public:
  // Spins with 1, 2, 4, 8 and 16 pause instructions, then yields its time slice before each
  // further attempt.
  void lock();
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

class TspBlockPool {
 public:
  // A pool record without memory; the first take maps its first chunk. null when the record
  // itself cannot be allocated.
  static TspBlockPool* create(uint32_t blockSize, uint32_t blocksPerChunk);
  ~TspBlockPool();  // returns every chunk to the system
  TspBlockPool(const TspBlockPool&) = delete;
  TspBlockPool& operator=(const TspBlockPool&) = delete;

  // A block for a request of 1 to blockSize bytes; null for 0 or larger requests and when
  // the system refuses a new chunk.
  void* take(size_t size);
  // Returns a block of this pool: false when no chunk of the pool holds the address. A
  // pointer inside a block but not at its start, or a block that is not out, stops the
  // process: that is a fault of the caller that would corrupt the pool.
  bool giveBack(void* block);
  bool holds(const void* p) const;

  uint32_t blockSize() const { return blockSize_; }
  uint32_t blocksPerChunk() const { return blocksPerChunk_; }
  size_t chunkBytes() const { return 16 + size_t(blockSize_) * blocksPerChunk_; }
  int32_t inUse() const { return inUse_.load(); }
  int32_t chunkCount() const { return chunkCount_.load(); }

 private:
  struct Chunk;
  TspBlockPool(uint32_t blockSize, uint32_t blocksPerChunk);
  bool grow();  // under the lock
  Chunk* chunkOf(const void* p) const;

  const uint32_t blockSize_;
  const uint32_t blocksPerChunk_;
  std::atomic<Chunk*> chunks_{nullptr};  // newest first; only ever grows while the pool lives
  std::atomic<int32_t> chunkCount_{0};
  std::atomic<int32_t> inUse_{0};
  TspSpinLock lock_;
  void* freeList_ = nullptr;      // last given back first; under the lock
  uint8_t* carveNext_ = nullptr;  // blocks of the newest chunk never handed out yet
  uint8_t* carveEnd_ = nullptr;
};

class TspAllocator {
 public:
  struct SizeClass {
    uint32_t blockSize;
    uint32_t blocksPerChunk;
  };
  static constexpr std::array<SizeClass, 4> kClasses{
      {{512, 1025}, {16384, 301}, {131072, 31}, {524288, 21}}};

  // The process-wide allocator behind `TspOs::alloc`; it lives until the process ends.
  static TspAllocator& shared();

  TspAllocator() = default;
  ~TspAllocator();  // destroys the pools (blocks still out become invalid)
  TspAllocator(const TspAllocator&) = delete;
  TspAllocator& operator=(const TspAllocator&) = delete;

  void* allocate(size_t size);
  // Returns the block to the pool that holds it, else to the system heap; null is ignored.
  void release(void* block);

  // Class 1 to 4 for a request size, 0 for the system.
  static int sizeClassFor(size_t size);
  // Class 1 to 4 of the pool holding the address, 0 when none does.
  int classHolding(const void* p) const;
  // The pool of a class (1 to 4), null while it has not been created.
  const TspBlockPool* pool(int sizeClass) const;
  // Plug-in unload: destroys every pool with no block out; pools with blocks out stay.
  void unload();

 private:
  TspBlockPool* poolFor(int sizeClass);  // created on first use

  std::array<std::atomic<TspBlockPool*>, 4> pools_{};
};
