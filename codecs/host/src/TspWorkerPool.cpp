#include "host/TspWorkerPool.h"

namespace {

constinit TspStaticNodePool<TspTask, 250> gTaskNodes;
constinit TspStaticNodePool<TspJob, 250> gRequestNodes;

// Large enough never to be reached: each wake-up adds one count and each wait takes one.
constexpr int32_t kWakeMaximum = 0x0FFFFFFF;

// Handles 0 and kTspNoHandle name nothing; they are not looked up in the handle table.
void releaseCompletion(TspHandle completion) {
  if (completion != 0 && completion != kTspNoHandle) tspSignalHandle(completion);
}

// Work must not throw; if it does, the worker survives and the lane moves on.
template <typename F>
void runGuarded(F&& work) {
  try {
    work();
  } catch (...) {}
}

void runJob(const TspJob& job) {
  if (job.body) runGuarded([&] { job.body(job.argument); });
  releaseCompletion(job.completion);
}

}  // namespace

TspNodePool<TspTask>& tspTaskNodes() { return gTaskNodes; }
TspNodePool<TspJob>& tspRequestNodes() { return gRequestNodes; }

// One lane: its queue of jobs not yet started, the token `held` and the job handed out.
// Whoever set `held` (a submitter that found it clear, or a worker that ran the lane's job) is
// the only thread that pops `pending`, and it pops a job only once the one before it has run:
// hence one job at a time, in the queue's order. A submitter that claims the lane writes
// `current` and sets `ready`; the worker that takes `ready` holds the lane from then on and
// reads `current` once. Every operation on `held`, `ready` and the queue is sequentially
// consistent: a holder that clears `held` and then finds the queue empty, and a submitter that
// pushes and then fails to claim, cannot both miss each other's step.
struct TspWorkerPool::Lane {
  explicit Lane(TspNodePool<TspJob>& nodes) : pending(nodes) {}
  TspQueue<TspJob> pending;
  TspJob current{};
  std::atomic<bool> held{false};
  std::atomic<bool> ready{false};
};

TspWorkerPool::TspWorkerPool(Config config, TspNodePool<TspTask>& taskNodes,
                             TspNodePool<TspJob>& requestNodes)
    : tasks_(taskNodes),
      workerCount_(config.workers < 1 ? 1 : config.workers),
      workerWake_(0, kWakeMaximum) {
  bool ok = tasks_.valid();
  for (int32_t i = 0; i < (config.lanes < 1 ? 1 : config.lanes); ++i) {
    lanes_.push_back(std::make_unique<Lane>(requestNodes));
    ok = ok && lanes_.back()->pending.valid();
  }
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

// The lane's holder takes its next job and keeps the lane (true), or lets the lane go when
// none is pending (false). After letting go it looks at the queue once more: a job pushed
// while the lane was still held, whose submitter then failed to claim it, is taken here,
// unless another thread claimed the lane meanwhile and so took the job's care over.
bool TspWorkerPool::nextOrLetGo(Lane& lane, TspJob& job) {
  for (;;) {
    if (lane.pending.pop(job)) return true;
    lane.held.store(false);
    if (lane.pending.empty()) return false;
    bool free = false;
    if (!lane.held.compare_exchange_strong(free, true)) return false;
  }
}

bool TspWorkerPool::submitLaneJob(const TspJob& job, int32_t lane) {
  if (!running_ || lane < 0 || lane >= laneCount()) return false;
  Lane& l = *lanes_[lane];
  if (!l.pending.push(job)) return false;
  // A held lane's holder runs this job in its turn; a free one is ours to hand out. The job
  // handed out is the queue's oldest, which need not be the one just pushed.
  bool free = false;
  if (!l.held.compare_exchange_strong(free, true)) return true;
  TspJob next;
  if (nextOrLetGo(l, next)) {
    l.current = next;
    l.ready.store(true);
    workerWake_.release(1);
  }
  return true;
}

// A worker that takes a ready job runs the lane's jobs one after another for as long as it
// finds one pending, without a wake-up between them.
bool TspWorkerPool::runReadyLane() {
  for (auto& lane : lanes_) {
    bool expected = true;
    if (!lane->ready.compare_exchange_strong(expected, false)) continue;
    TspJob job = lane->current;
    do {
      runJob(job);
      if (stopWorkers_.load()) return true;  // the lane stays held; the teardown drops the rest
    } while (nextOrLetGo(*lane, job));
    return true;
  }
  return false;
}

// Each wake-up count stands for one lane job handed out or one task; lane jobs go first.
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
