#include "host/TspFrameLending.h"

#include <mutex>
#include <new>

#include "host/TspOs.h"

namespace {

// The count lives in a head in front of the block, as many bytes as keep the block aligned.
constexpr size_t kHeadBytes = 64;

struct BlockHead {
  std::atomic<int32_t> references;
  uint32_t headBytes;
  size_t size;
  size_t alignment;
};

// Blocks whose last reference went, kept for the next request of their size and alignment: a
// decoder whose store's block a reader still holds takes a fresh one, and the reader's block
// comes back a picture later. The oldest goes when the shelf is full. The shelf serves blocks
// in use only: when the last of them goes (the last decoder is destroyed and its readers have
// let go) nothing would take a shelved block again, so the shelf is emptied and that block
// freed with it. `gInUse` counts the blocks handed out and not yet released, under the lock.
constexpr int kShelfBlocks = 4;
std::mutex gShelfLock;
BlockHead* gShelf[kShelfBlocks];
int gShelved = 0;
int64_t gInUse = 0;

void freeHead(BlockHead* h) {
  h->~BlockHead();
  TspOs::alignedFree(h);
}

// A shelved block of that size and alignment, counted in use; null when none fits.
BlockHead* takeShelved(size_t size, size_t alignment) {
  std::lock_guard<std::mutex> hold(gShelfLock);
  for (int i = gShelved - 1; i >= 0; --i) {
    BlockHead* h = gShelf[i];
    if (h->size != size || h->alignment != alignment) continue;
    for (int j = i; j + 1 < gShelved; ++j) gShelf[j] = gShelf[j + 1];
    --gShelved;
    ++gInUse;
    return h;
  }
  return nullptr;
}

void countInUse() {
  std::lock_guard<std::mutex> hold(gShelfLock);
  ++gInUse;
}

// The block `h` is out of use: shelved while other blocks are in use (a full shelf frees its
// oldest), else freed with everything on the shelf.
void shelve(BlockHead* h) {
  BlockHead* freed[kShelfBlocks + 1];
  int count = 0;
  {
    std::lock_guard<std::mutex> hold(gShelfLock);
    if (--gInUse == 0) {
      while (gShelved > 0) freed[count++] = gShelf[--gShelved];
      freed[count++] = h;
    } else {
      if (gShelved == kShelfBlocks) {
        freed[count++] = gShelf[0];
        for (int j = 0; j + 1 < gShelved; ++j) gShelf[j] = gShelf[j + 1];
        --gShelved;
      }
      gShelf[gShelved++] = h;
    }
  }
  for (int i = 0; i < count; ++i) freeHead(freed[i]);
}
static_assert(sizeof(BlockHead) <= kHeadBytes);

size_t headBytesFor(size_t alignment) {
  if (alignment <= 1) return kHeadBytes;
  return (kHeadBytes + alignment - 1) / alignment * alignment;
}

// The head sits at the start of the raw block; its size is kept just below the block.
BlockHead* headOf(const void* block) {
  uint32_t headBytes;
  const auto* below = static_cast<const uint8_t*>(block) - sizeof headBytes;
  __builtin_memcpy(&headBytes, below, sizeof headBytes);
  return reinterpret_cast<BlockHead*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(block)) -
                                      headBytes);
}

}  // namespace

void* tspSharedBlockAlloc(size_t size, size_t alignment, bool* fromShelf) {
  if (fromShelf) *fromShelf = false;
  const size_t head = headBytesFor(alignment);
  if (size > SIZE_MAX - head) return nullptr;
  if (BlockHead* shelved = takeShelved(size, alignment)) {
    shelved->references.store(1, std::memory_order_relaxed);
    if (fromShelf) *fromShelf = true;
    return reinterpret_cast<uint8_t*>(shelved) + shelved->headBytes;
  }
  const size_t rawAlignment = alignment > alignof(BlockHead) ? alignment : alignof(BlockHead);
  auto* raw = static_cast<uint8_t*>(TspOs::alignedAlloc(size + head, rawAlignment));
  if (!raw) return nullptr;
  auto* h = new (raw) BlockHead;
  countInUse();
  h->references.store(1, std::memory_order_relaxed);
  h->headBytes = static_cast<uint32_t>(head);
  h->size = size;
  h->alignment = alignment;
  uint8_t* block = raw + head;
  __builtin_memcpy(block - sizeof h->headBytes, &h->headBytes, sizeof h->headBytes);
  return block;
}

void tspSharedBlockRetain(void* block) {
  if (block) headOf(block)->references.fetch_add(1, std::memory_order_relaxed);
}

void tspSharedBlockRelease(void* block) {
  if (!block) return;
  BlockHead* h = headOf(block);
  // The last holder must see every write the others made before they let go.
  if (h->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  shelve(h);
}

void tspSharedBlocksEmptyShelf() {
  for (;;) {
    BlockHead* h = nullptr;
    {
      std::lock_guard<std::mutex> hold(gShelfLock);
      if (gShelved == 0) return;
      h = gShelf[--gShelved];
    }
    freeHead(h);
  }
}

int32_t tspSharedBlocksShelved() {
  std::lock_guard<std::mutex> hold(gShelfLock);
  return gShelved;
}

bool tspBlockLent(const void* block) {
  return block && headOf(block)->references.load(std::memory_order_acquire) > 1;
}

bool TspLendLimit::take() {
  int32_t now = out_.load(std::memory_order_relaxed);
  while (now < most_) {
    if (out_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void TspLendLimit::giveBack() { out_.fetch_sub(1, std::memory_order_acq_rel); }

namespace {

// Empties `loan` without giving anything back.
void forget(TspLentPicture& loan) {
  loan.block = nullptr;
  loan.limit.reset();
  loan.start = nullptr;
  loan.bytes = 0;
  for (int i = 0; i < 3; ++i) {
    loan.plane[i] = nullptr;
    loan.stride[i] = 0;
  }
  loan.width = loan.height = 0;
}

}  // namespace

TspLentPicture& TspLentPicture::operator=(TspLentPicture&& other) noexcept {
  if (this == &other) return *this;
  tspGiveBack(*this);
  block = other.block;
  limit = std::move(other.limit);
  start = other.start;
  bytes = other.bytes;
  for (int i = 0; i < 3; ++i) {
    plane[i] = other.plane[i];
    stride[i] = other.stride[i];
  }
  width = other.width;
  height = other.height;
  forget(other);
  return *this;
}

TspLentPicture::~TspLentPicture() { tspGiveBack(*this); }

void tspGiveBack(TspLentPicture& loan) {
  if (!loan.block) {
    loan.limit.reset();
    return;
  }
  void* block = loan.block;
  std::shared_ptr<TspLendLimit> limit = std::move(loan.limit);
  forget(loan);
  tspSharedBlockRelease(block);
  if (limit) limit->giveBack();
}
