#include "host/TspWorkerPool.h"

namespace {

constinit TspStaticNodePool<TspTask, 250> gTaskNodes;
constinit TspStaticNodePool<TspJob, 250> gRequestNodes;

// Large enough never to be reached: each wake-up adds one count and each wait takes one.
constexpr int32_t kWakeMaximum = 0x0FFFFFFF;

void releaseCompletion(TspHandle completion) { tspSignalHandle(completion); }

// Work must not throw; if it does, the worker survives and the lane moves on.
template <typename F>
void runGuarded(F&& work) {
  try {
    work();
  } catch (...) {}
}

}  // namespace

TspNodePool<TspTask>& tspTaskNodes() { return gTaskNodes; }
TspNodePool<TspJob>& tspRequestNodes() { return gRequestNodes; }

// One lane: its queue of jobs not yet started, and the job being run. Only the dispatcher
// changes `busy` and `current`; a worker reads `current` between taking `ready` and setting
// `finished`, a window in which the dispatcher leaves the lane alone.
struct TspWorkerPool::Lane {
  explicit Lane(TspNodePool<TspJob>& nodes) : pending(nodes) {}
  TspQueue<TspJob> pending;
  TspJob current{};
  bool busy = false;
  std::atomic<bool> ready{false};
  std::atomic<bool> finished{false};
};

TspWorkerPool::TspWorkerPool(Config config, TspNodePool<TspTask>& taskNodes,
                             TspNodePool<TspJob>& requestNodes)
    : tasks_(taskNodes),
      workerCount_(config.workers < 1 ? 1 : config.workers),
      workerWake_(0, kWakeMaximum),
      dispatcherWake_(0, kWakeMaximum) {
  bool ok = tasks_.valid();
  for (int32_t i = 0; i < (config.lanes < 1 ? 1 : config.lanes); ++i) {
    lanes_.push_back(std::make_unique<Lane>(requestNodes));
    ok = ok && lanes_.back()->pending.valid();
  }
  ok = ok && dispatcher_.start([this] { dispatcherLoop(); }, TspThreadPriority::Highest);
  for (int32_t i = 0; ok && i < workerCount_; ++i)
    ok = workers_.createThread([this] { workerLoop(); }, TspThreadPriority::AboveNormal) != nullptr;
  running_ = ok;
}

TspWorkerPool::~TspWorkerPool() { shutdown(); }

bool TspWorkerPool::postTask(const TspTask& task) {
  if (!running_ || !tasks_.push(task)) return false;
  workerWake_.release(1);
  return true;
}

bool TspWorkerPool::submitLaneJob(const TspJob& job, int32_t lane) {
  if (!running_ || lane < 0 || lane >= laneCount()) return false;
  if (!lanes_[lane]->pending.push(job)) return false;
  dispatcherWake_.release(1);
  return true;
}

// Every wake-up hands each idle lane its next job and takes back each finished one; a lane
// stays busy from the moment its job is handed out until a worker reports it finished.
void TspWorkerPool::dispatcherLoop() {
  for (;;) {
    dispatcherWake_.wait();
    if (stopDispatcher_.load()) return;
    for (auto& lane : lanes_) {
      if (lane->finished.exchange(false)) lane->busy = false;
      if (lane->busy) continue;
      TspJob job;
      if (!lane->pending.pop(job)) continue;
      lane->current = job;
      lane->busy = true;
      lane->ready.store(true);
      workerWake_.release(1);
    }
  }
}

bool TspWorkerPool::runReadyLane() {
  for (auto& lane : lanes_) {
    bool expected = true;
    if (!lane->ready.compare_exchange_strong(expected, false)) continue;
    const TspJob job = lane->current;
    if (job.body) runGuarded([&] { job.body(job.argument); });
    releaseCompletion(job.completion);
    lane->finished.store(true);
    dispatcherWake_.release(1);
    return true;
  }
  return false;
}

// Each wake-up count stands for one lane job or one task; lane jobs go first.
void TspWorkerPool::workerLoop() {
  for (;;) {
    workerWake_.wait();
    if (stopWorkers_.load()) return;
    if (runReadyLane()) continue;
    TspTask task;
    if (!tasks_.pop(task)) continue;
    if (task.body) runGuarded([&] { task.body(task.argument); });
    releaseCompletion(task.completion);
  }
}

void TspWorkerPool::shutdown() {
  stopDispatcher_.store(true);
  dispatcherWake_.release(1);
  dispatcher_.join();
  stopWorkers_.store(true);
  workerWake_.release(workerCount_);
  workers_.joinAll();
  running_ = false;

  TspTask task;
  while (tasks_.pop(task)) releaseCompletion(task.completion);
  for (auto& lane : lanes_) {
    if (lane->ready.exchange(false)) releaseCompletion(lane->current.completion);
    TspJob job;
    while (lane->pending.pop(job)) releaseCompletion(job.completion);
  }
}

namespace {

std::mutex gElementPoolMutex;
std::atomic<TspWorkerPool*> gElementPool{nullptr};

// Tears the element pool down when the process ends (or the plug-in unloads first).
struct ElementPoolTeardown {
  ~ElementPoolTeardown() { TspElementPool::destroy(); }
};

}  // namespace

bool TspElementPool::create() {
  std::lock_guard<std::mutex> lock(gElementPoolMutex);
  if (gElementPool.load()) return true;
  static ElementPoolTeardown teardown;
  auto pool = std::make_unique<TspWorkerPool>(TspWorkerPool::kElementPool);
  if (!pool->running()) return false;
  gElementPool.store(pool.release());
  return true;
}

TspWorkerPool* TspElementPool::get() { return gElementPool.load(); }

void TspElementPool::destroy() {
  std::lock_guard<std::mutex> lock(gElementPoolMutex);
  delete gElementPool.exchange(nullptr);
}

TspJobLane& TspJobLane::video() {
  static TspJobLane lane;
  return lane;
}

TspJobLane& TspJobLane::audio() {
  static TspJobLane lane;
  return lane;
}

void TspJobLane::registerLanes() {
  static std::once_flag once;
  std::call_once(once, [] {
    video().index_.store(0);
    audio().index_.store(1);
  });
}

bool TspJobLane::submit(const TspJob& job) {
  const int32_t lane = index();
  TspWorkerPool* pool = TspElementPool::get();
  return lane >= 0 && pool && pool->submitLaneJob(job, lane);
}
