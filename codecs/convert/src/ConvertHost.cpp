// Stand-in for the decoder host's services (see ConvertHost.h).
#include "ConvertHost.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include "convert/ColourConverter.h"

namespace colconv_host {
namespace {

struct Task {
  ConvertWorkerSlot* slot;
  TspHandle completion;
};

// A fixed set of worker threads over one task queue. Destruction runs every task still queued
// before the threads end, so no band that was accepted is ever dropped.
class WorkerPool {
 public:
  static constexpr int kWorkers = 5;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  bool start() {
    try {
      for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { workerLoop(); });
    } catch (...) {
      stop();
      return false;
    }
    return true;
  }

  ~WorkerPool() { stop(); }

  bool post(const Task& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      try {
        queue_.push_back(task);
      } catch (...) {
        return false;
      }
    }
    available_.release();
    return true;
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    available_.release(static_cast<std::ptrdiff_t>(threads_.size()));
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  void workerLoop() {
    for (;;) {
      available_.acquire();
      Task task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) {
          if (stopping_) return;
          continue;
        }
        task = queue_.front();
        queue_.pop_front();
      }
      TspOs::convertJobRoutine(task.slot, task.completion);
    }
  }

  std::mutex mutex_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::counting_semaphore<> available_{0};
  std::vector<std::thread> threads_;
};

std::mutex g_poolMutex;
WorkerPool* g_pool = nullptr;

std::binary_semaphore* semaphoreOf(TspHandle handle) {
  return reinterpret_cast<std::binary_semaphore*>(handle);
}

}  // namespace

void* TspOs::alloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void TspOs::free(void* block) { std::free(block); }

void TspOs::move(void* destination, const void* source, uint32_t count) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
}

bool TspOs::createWorkerPool(int32_t) {
  auto* pool = new (std::nothrow) WorkerPool;
  if (pool && !pool->start()) {
    delete pool;
    pool = nullptr;
  }
  WorkerPool* old;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    old = g_pool;
    g_pool = pool;
  }
  delete old;
  return true;
}

void TspOs::destroyWorkerPool() {
  WorkerPool* old;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    old = g_pool;
    g_pool = nullptr;
  }
  delete old;
}

int32_t TspOs::startConvertJob(ConvertWorkerSlot* slot, TspHandle* completion) {
  auto* semaphore = new (std::nothrow) std::binary_semaphore(0);
  const TspHandle handle = semaphore ? reinterpret_cast<TspHandle>(semaphore) : kNoHandle;
  *completion = handle;
  if (!semaphore) return -1;
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (g_pool && g_pool->post(Task{slot, handle})) return 0;
  return -1;
}

int32_t TspOs::convertJobRoutine(ConvertWorkerSlot* slot, TspHandle semaphore) {
  const int32_t result = colconv_run_job(slot);
  if (semaphore != kNoHandle) semaphoreOf(semaphore)->release();
  return result;
}

int32_t TspOs::waitInfinite(TspHandle handle) {
  if (handle != kNoHandle) semaphoreOf(handle)->acquire();
  return 0;
}

int32_t TspOs::closeHandle(TspHandle handle) {
  if (handle != kNoHandle) delete semaphoreOf(handle);
  return 0;
}

}  // namespace colconv_host
