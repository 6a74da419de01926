#include "host/TspOs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "TspHandles.h"
#include "common/TspAllocationProbe.h"
#include "host/TspAllocator.h"
#include "host/TspFrameLending.h"
#include "host/TspSemaphore.h"
#include "host/TspWorkerPool.h"

namespace {

// --- Semaphore table: fixed segments, so an open slot never moves when the table grows ---

struct SemaphoreSlot {
  std::atomic<TspSemaphore*> semaphore{nullptr};
  std::atomic<int32_t> inUse{0};
};

constexpr int32_t kSegmentSlots = 1024;
constexpr int32_t kSegments = 256;  // up to 262,144 slots

struct SemaphoreTable {
  std::mutex growLock;
  std::array<std::atomic<SemaphoreSlot*>, kSegments> segments{};
  std::atomic<int32_t> count{0};  // 0: no table
  std::atomic<int32_t> maximum{1};
  // Every slot below it is in use, as long as opens and closes do not race (they then only
  // make an open search further): a decoder opens its row slots in one run, and each open
  // looked at every claimed slot before it.
  std::atomic<int32_t> lowestFree{0};

  SemaphoreSlot& slot(int32_t index) {
    return segments[index / kSegmentSlots].load()[index % kSegmentSlots];
  }
};

constinit SemaphoreTable gTable;

// --- The decoder pool ---

std::mutex gPoolLock;
std::atomic<TspWorkerPool*> gPool{nullptr};

// Tears the pool and the table down when the process ends (or the plug-in unloads first).
struct Teardown {
  ~Teardown() { TspOs::shutdown(); }
};

void armTeardown() { static Teardown teardown; }

TspWorkerPool* ensurePool() {
  if (TspWorkerPool* pool = gPool.load()) return pool;
  std::lock_guard<std::mutex> lock(gPoolLock);
  if (TspWorkerPool* pool = gPool.load()) return pool;
  armTeardown();
  auto pool =
      std::unique_ptr<TspWorkerPool>(new (std::nothrow) TspWorkerPool(TspWorkerPool::kDecoderPool));
  if (!pool || !pool->running()) return nullptr;
  gPool.store(pool.get());
  return pool.release();
}

// Directly below an aligned block: the raw block's address, the size, the alignment.
struct AlignedBlockHeader {
  void* raw;
  uint32_t size;
  uint32_t alignment;
};
static_assert(sizeof(AlignedBlockHeader) == 16);

}  // namespace

void* TspOs::alloc(size_t size) {
  if (!TspAllocationProbe::admitAllocation()) return nullptr;
  return TspAllocator::shared().allocate(size);
}

void* TspOs::calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = alloc(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void TspOs::free(void* block) {
  if (!block) return;
  TspAllocationProbe::noteFree();
  TspAllocator::shared().release(block);
}

void* TspOs::alignedAlloc(size_t size, size_t alignment) {
  constexpr size_t kHeader = sizeof(AlignedBlockHeader);
  if (alignment == 0) alignment = 1;
  if (size > UINT32_MAX - kHeader || alignment > UINT32_MAX - kHeader - size) return nullptr;
  void* raw = alloc(size + alignment + kHeader);
  if (!raw) return nullptr;
  const auto rawAddress = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t address = (rawAddress + kHeader + alignment - 1) / alignment * alignment;
  const AlignedBlockHeader header{raw, static_cast<uint32_t>(size),
                                  static_cast<uint32_t>(alignment)};
  std::memcpy(reinterpret_cast<void*>(address - kHeader), &header, kHeader);
  return reinterpret_cast<void*>(address);
}

void TspOs::alignedFree(void* block) {
  if (!block) return;
  AlignedBlockHeader header;
  std::memcpy(&header, static_cast<uint8_t*>(block) - sizeof header, sizeof header);
  free(header.raw);
}

void TspOs::copy(void* destination, const void* source, size_t n) {
  if (n) std::memcpy(destination, source, n);
}

void* TspOs::copyBytes(void* destination, const void* source, size_t n) {
  copy(destination, source, n);
  return static_cast<uint8_t*>(destination) + n;
}

void TspOs::move(void* destination, const void* source, size_t n) {
  if (n) std::memmove(destination, source, n);
}

int32_t TspOs::moveOverlapping(void* destination, const void* source, size_t n) {
  move(destination, source, n);
  return 0;
}

void TspOs::fill(void* destination, int32_t value, size_t n) {
  if (n) std::memset(destination, value & 0xFF, n);
}

void TspOs::fillFast(void* destination, int32_t value, size_t n) { fill(destination, value, n); }

void TspOs::fillWords(void* destination, size_t n) { fill(destination, 0, n / 4 * 4); }

int32_t TspOs::compare(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return int32_t(x[i]) - int32_t(y[i]);
  return 0;
}

int32_t TspOs::abs(int32_t value) {
  return value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
}

double TspOs::ceil(double x) { return std::ceil(x); }
double TspOs::floor(double x) { return std::floor(x); }

float TspOs::sinf(float x) { return static_cast<float>(std::sin(static_cast<long double>(x))); }
float TspOs::cosf(float x) { return static_cast<float>(std::cos(static_cast<long double>(x))); }
float TspOs::sqrtf(float x) { return static_cast<float>(std::sqrt(static_cast<long double>(x))); }

float TspOs::logf(float x) {
  constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
  return static_cast<float>(std::log2(static_cast<long double>(x)) * kLn2);
}

float TspOs::powf(float x, float y) {
  return static_cast<float>(
      std::exp2(static_cast<long double>(y) * std::log2(static_cast<long double>(x))));
}

int32_t TspOs::semaphoreTableInit(int32_t count, int32_t maximum) {
  std::lock_guard<std::mutex> lock(gTable.growLock);
  armTeardown();
  gTable.maximum.store(maximum < 1 ? 1 : maximum);
  if (count > kSegments * kSegmentSlots) count = kSegments * kSegmentSlots;
  int32_t have = gTable.count.load();
  while (have < count) {
    auto* segment = new (std::nothrow) SemaphoreSlot[kSegmentSlots];
    if (!segment) break;
    gTable.segments[have / kSegmentSlots].store(segment);
    have += kSegmentSlots;
    gTable.count.store(have);
  }
  return 0;
}

int32_t TspOs::semaphoreTableDestroy() { return 0; }

int32_t TspOs::semaphoreOpen(int32_t initialCount, int32_t* slot) {
  const int32_t count = gTable.count.load();
  const int32_t maximum = gTable.maximum.load();
  if (count <= 0 || !slot || initialCount < 0 || initialCount > maximum) return -1;
  // From the lowest free slot up, then the slots below it (which a racing close may have freed).
  const int32_t start = std::min(gTable.lowestFree.load(), count);
  for (int32_t n = 0; n < count; ++n) {
    const int32_t i = start + n < count ? start + n : start + n - count;
    SemaphoreSlot& s = gTable.slot(i);
    int32_t expected = 0;
    if (!s.inUse.compare_exchange_strong(expected, 1)) continue;
    auto* semaphore = new (std::nothrow) TspSemaphore(initialCount, maximum);
    if (!semaphore) {
      s.inUse.store(0);
      return -1;
    }
    s.semaphore.store(semaphore);
    int32_t seen = start;
    if (i >= start) gTable.lowestFree.compare_exchange_strong(seen, i + 1);
    *slot = i;
    return 0;
  }
  return -1;
}

namespace {

// The slot's semaphore, or the result code when there is none to use.
int32_t usableSlot(int32_t index, TspSemaphore** semaphore) {
  const int32_t count = gTable.count.load();
  if (count <= 0) return -1;
  if (index < 0 || index >= count) return -2;
  SemaphoreSlot& s = gTable.slot(index);
  if (s.inUse.load() == 0) return -2;
  *semaphore = s.semaphore.load();
  return *semaphore ? 0 : -1;
}

// A wait's result as the semaphore calls return it: 0 signalled, 1 timed out. (A negative
// timeout is no limit to the semaphore as to these calls.)
int32_t waitCode(TspSemaphore::WaitResult result) {
  return result == TspSemaphore::WaitResult::Signalled ? 0 : 1;
}

}  // namespace

int32_t TspOs::semaphorePost(int32_t slot) {
  TspSemaphore* semaphore = nullptr;
  if (int32_t r = usableSlot(slot, &semaphore)) return r;
  return semaphore->release(1) ? 0 : -1;
}

int32_t TspOs::semaphoreWait(int32_t slot, int32_t timeoutMs) {
  TspSemaphore* semaphore = nullptr;
  if (int32_t r = usableSlot(slot, &semaphore)) return r;
  return waitCode(semaphore->wait(timeoutMs));
}

int32_t TspOs::semaphorePostAll(int32_t slot) {
  TspSemaphore* semaphore = nullptr;
  if (int32_t r = usableSlot(slot, &semaphore)) return r;
  return semaphore->releaseAll(1) ? 0 : -1;
}

int32_t TspOs::semaphoreWaitPosted(int32_t slot, int32_t timeoutMs) {
  TspSemaphore* semaphore = nullptr;
  if (int32_t r = usableSlot(slot, &semaphore)) return r;
  return waitCode(semaphore->waitPosted(timeoutMs));
}

int32_t TspOs::semaphoreClose(int32_t slot) {
  const int32_t count = gTable.count.load();
  if (count <= 0) return -1;
  if (slot < 0 || slot >= count) return -2;
  SemaphoreSlot& s = gTable.slot(slot);
  delete s.semaphore.exchange(nullptr);
  s.inUse.store(0);
  int32_t lowest = gTable.lowestFree.load();
  while (slot < lowest && !gTable.lowestFree.compare_exchange_weak(lowest, slot)) {
  }
  return 0;
}

// A handle is looked up, never turned into a pointer: one that names nothing (closed, never
// given out, 0, kTspNoHandle) is left alone. Only the owner waits and then closes, so the
// semaphore lives through the wait; the pool's signal holds the table lock, so a close cannot
// free the semaphore under it.
int32_t TspOs::waitInfinite(TspHandle handle) {
  if (TspSemaphore* semaphore = tsphandles::find(handle)) semaphore->wait();
  return 0;
}

int32_t TspOs::closeHandle(TspHandle handle) {
  delete static_cast<TspSemaphore*>(tsphandles::table().remove(handle, tsphandles::kOwned));
  return 0;
}

int32_t TspOs::decoderThreadCountFor(int32_t processors) {
  if (processors >= 4) return 4;
  if (processors >= 2) return 2;
  return 1;
}

int32_t TspOs::decoderThreadCount() {
  return decoderThreadCountFor(static_cast<int32_t>(std::thread::hardware_concurrency()));
}

bool TspOs::createWorkerPool(int32_t) { return ensurePool() != nullptr; }

void TspOs::destroyWorkerPool() {}

bool TspOs::workerPoolExists() { return gPool.load() != nullptr; }

int32_t TspOs::startJob(JobBody body, void* context, TspHandle* completion) {
  if (!completion) return -1;
  *completion = kTspNoHandle;
  auto* semaphore = new (std::nothrow) TspSemaphore(0, 1);
  if (!semaphore) return -1;
  const auto handle =
      static_cast<TspHandle>(tsphandles::table().insert(tsphandles::kOwned, semaphore));
  if (handle == sentrava::HandleTable::kNone) {
    delete semaphore;
    return -1;
  }
  *completion = handle;
  TspWorkerPool* pool = ensurePool();
  if (pool && pool->postTask(TspTask{body, context, handle})) return 0;
  if (body) body(context);
  semaphore->release(1);
  return 0;
}

bool TspOs::queueJob(JobBody body, void* context) {
  TspWorkerPool* pool = ensurePool();
  return pool && body && pool->postTask(TspTask{body, context, 0});
}

void TspOs::shutdown() {
  {
    std::lock_guard<std::mutex> lock(gPoolLock);
    delete gPool.exchange(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(gTable.growLock);
    const int32_t count = gTable.count.exchange(0);
    gTable.lowestFree.store(0);
    for (int32_t i = 0; i < count; i += kSegmentSlots) {
      SemaphoreSlot* segment = gTable.segments[i / kSegmentSlots].exchange(nullptr);
      for (int32_t j = 0; j < kSegmentSlots; ++j) delete segment[j].semaphore.load();
      delete[] segment;
    }
  }
  tspSharedBlocksEmptyShelf();  // its blocks come from the allocator
  TspAllocator::shared().unload();
}
