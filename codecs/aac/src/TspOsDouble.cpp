#include "TspOsDouble.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sentrava::aac::os {
namespace {

// A counting semaphore with a maximum count.
class BoundedSemaphore {
 public:
  BoundedSemaphore(int count, int maxCount) : count_(count), max_(maxCount) {}
  bool release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= max_) return false;
    ++count_;
    cv_.notify_one();
    return true;
  }
  // 0 signalled, 1 time-out; UINT32_MAX waits without limit.
  int wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return count_ > 0; };
    if (milliseconds == UINT32_MAX) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return 1;
    }
    --count_;
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
  int max_;
};

class WorkerPool {
 public:
  explicit WorkerPool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

struct SemaphoreSlot {
  std::atomic<int> inUse{0};
  std::unique_ptr<BoundedSemaphore> semaphore;
};

struct SemaphoreTable {
  SemaphoreTable(int slots, int maxCount) : slots(static_cast<std::size_t>(slots)), maxCount(maxCount) {}
  std::vector<SemaphoreSlot> slots;
  int maxCount;
};

std::mutex g_poolMutex;
std::unique_ptr<WorkerPool> g_pool;
std::mutex g_tableMutex;
std::shared_ptr<SemaphoreTable> g_table;

std::shared_ptr<SemaphoreTable> currentTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return g_table;
}

}  // namespace

void* TspOs::alloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* TspOs::calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = count * size;
  if (size && bytes / size != count) return nullptr;
  return std::calloc(bytes ? bytes : 1, 1);
}
void TspOs::free(void* block) { std::free(block); }
void TspOs::copy(void* d, const void* s, std::size_t n) { if (n) std::memcpy(d, s, n); }
void TspOs::copyBytes(void* d, const void* s, std::size_t n) { if (n) std::memcpy(d, s, n); }
void TspOs::move(void* d, const void* s, std::size_t n) { if (n) std::memmove(d, s, n); }
void TspOs::moveOverlapping(void* d, const void* s, std::size_t n) { if (n) std::memmove(d, s, n); }
void TspOs::fill(void* d, int v, std::size_t n) { std::memset(d, v, n); }
void TspOs::fillFast(void* d, int v, std::size_t n) { if (n) std::memset(d, v, n); }
void TspOs::fillWords(void* d, std::size_t n) { std::memset(d, 0, n / 4 * 4); }

std::int32_t TspOs::abs(std::int32_t v) { return v < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v; }
float TspOs::cosf(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
float TspOs::sinf(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float TspOs::powf(float x, float y) {
  return static_cast<float>(std::exp2(static_cast<double>(y) * std::log2(static_cast<double>(x))));
}
float TspOs::logf(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float TspOs::sqrtf(float x) { return std::sqrt(x); }
double TspOs::floor(double x) { return std::floor(x); }

void TspOs::createWorkerPool(int threads) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  g_pool.reset();
  if (threads > 0) g_pool = std::make_unique<WorkerPool>(threads);
}

int TspOs::startJob(JobRoutine routine, void* record, Handle* handle) {
  auto* done = new BoundedSemaphore(0, 1);
  if (handle) *handle = done;
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (g_pool) g_pool->submit([routine, record, done] {
    routine(record);
    done->release();
  });
  return 0;
}

int TspOs::waitInfinite(Handle handle) {
  if (handle) static_cast<BoundedSemaphore*>(handle)->wait(UINT32_MAX);
  return 0;
}

int TspOs::closeHandle(Handle handle) {
  delete static_cast<BoundedSemaphore*>(handle);
  return 0;
}

int TspOs::semaphoreTableInit(int slots, int maxCount) {
  auto table = std::make_shared<SemaphoreTable>(slots > 0 ? slots : 0, maxCount);
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_table = std::move(table);
  return 0;
}

int TspOs::semaphoreOpen(int initialCount, int* slot) {
  auto table = currentTable();
  if (!table || !slot) return -1;
  for (std::size_t i = 0; i < table->slots.size(); ++i) {
    int expected = 0;
    if (!table->slots[i].inUse.compare_exchange_strong(expected, 1)) continue;
    table->slots[i].semaphore = std::make_unique<BoundedSemaphore>(0, table->maxCount);
    for (int n = 0; n < initialCount; ++n) {
      if (!table->slots[i].semaphore->release()) {
        table->slots[i].semaphore.reset();
        table->slots[i].inUse.store(0);
        return -1;
      }
    }
    *slot = static_cast<int>(i);
    return 0;
  }
  return -1;
}

int TspOs::semaphoreWait(int slot, std::uint32_t milliseconds) {
  auto table = currentTable();
  if (!table || slot < 0 || static_cast<std::size_t>(slot) >= table->slots.size()) return -1;
  SemaphoreSlot& s = table->slots[static_cast<std::size_t>(slot)];
  if (!s.inUse.load() || !s.semaphore) return -2;
  return s.semaphore->wait(milliseconds);
}

int TspOs::semaphorePost(int slot) {
  auto table = currentTable();
  if (!table || slot < 0 || static_cast<std::size_t>(slot) >= table->slots.size()) return -1;
  SemaphoreSlot& s = table->slots[static_cast<std::size_t>(slot)];
  if (!s.inUse.load() || !s.semaphore) return -2;
  return s.semaphore->release() ? 0 : -1;
}

int TspOs::semaphoreClose(int slot) {
  auto table = currentTable();
  if (!table) return -1;
  if (slot < 0 || static_cast<std::size_t>(slot) >= table->slots.size()) return -2;
  SemaphoreSlot& s = table->slots[static_cast<std::size_t>(slot)];
  s.semaphore.reset();
  s.inUse.store(0);
  return 0;
}

}  // namespace sentrava::aac::os
