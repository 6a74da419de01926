// Worker pools of the transport-stream processor: a fixed set of worker threads. A pool runs
// function tasks (`TspTask`, whichever worker wakes first) and lane jobs (`TspJob`): the jobs of
// one lane run one at a time, in the order of submission, each on whichever worker takes it;
// a worker that wakes takes a ready lane job before a task.
//
// No thread sits between a submitter and the workers. A lane is held by one thread at a time:
// a submitter that finds its lane free claims it and hands its next job to the workers (one
// wake-up); the worker that ran a lane job runs the lane's next pending job itself, or lets the
// lane go and looks once more, so that a job queued meanwhile is never left behind.
//
// Two process-wide pools exist: the decoder pool of the decoder host (`TspOs`; 5 workers,
// 1 lane, used for tasks only) and the element pool (10 workers, 10 lanes; the video lane and
// the audio lane carry the element's demux jobs).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/TspHandle.h"
#include "host/TspQueue.h"
#include "host/TspSemaphore.h"
#include "host/TspThread.h"

// A function task: the body runs once, on a worker thread, and then the pool releases the
// completion handle once. A task dropped unrun at teardown has its completion released too,
// so that no caller waits for ever; a caller that must tell the two apart keeps a status
// word that only its body sets.
struct TspTask {
  int (*body)(void* argument);
  void* argument;
  TspHandle completion;  // a `TspOs` completion handle, or 0 for none
};

enum TspJobKind : int32_t { kTspJobVideo = 1, kTspJobAudio = 2 };

// A lane job; completion as for TspTask.
struct TspJob {
  int32_t kind;
  void (*body)(void* argument);
  void* argument;
  TspHandle completion;
};

// The process-wide node pools of the pools' queues.
TspNodePool<TspTask>& tspTaskNodes();    // 250 nodes
TspNodePool<TspJob>& tspRequestNodes();  // 250 nodes

class TspWorkerPool {
 public:
  struct Config {
    int32_t workers;
    int32_t lanes;
  };
  static constexpr Config kDecoderPool{5, 1};
  static constexpr Config kElementPool{10, 10};

  explicit TspWorkerPool(Config config, TspNodePool<TspTask>& taskNodes = tspTaskNodes(),
                         TspNodePool<TspJob>& requestNodes = tspRequestNodes());
  // Stops the workers (a running task or job is waited for; a worker runs no further lane job
  // once the stop is given); work still queued is dropped with its completion released.
  ~TspWorkerPool();
  TspWorkerPool(const TspWorkerPool&) = delete;
  TspWorkerPool& operator=(const TspWorkerPool&) = delete;

  // All threads started and every queue has its node. A pool that is not running accepts
  // nothing.
  bool running() const { return running_; }
  int32_t workerCount() const { return workerCount_; }
  int32_t laneCount() const { return static_cast<int32_t>(lanes_.size()); }

  // Queues a task and wakes one worker. false when it was not queued (no free task node,
  // pool not running): the caller still owns the work and must run or fail it itself.
  bool postTask(const TspTask& task);
  // Queues a job on a lane; when the lane is free, hands its next job to a worker and wakes
  // one. false when it was not queued (no free request node, lane out of range, pool not
  // running).
  bool submitLaneJob(const TspJob& job, int32_t lane);

 private:
  struct Lane;
  static bool nextOrLetGo(Lane& lane, TspJob& job);
  void workerLoop();
  bool runReadyLane();
  void shutdown();

  TspQueue<TspTask> tasks_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  int32_t workerCount_;
  TspSemaphore workerWake_;
  std::atomic<bool> stopWorkers_{false};
  TspThreadGroup workers_;
  bool running_ = false;
};

// The element pool: built once per process on the first element's change from NULL to READY
// and kept until the plug-in unloads.
namespace TspElementPool {
bool create();  // true when the pool exists afterwards
TspWorkerPool* get();
void destroy();  // plug-in unload only: no element may submit meanwhile
}  // namespace TspElementPool

// The element pool's job lanes: the video lane is lane 0, the audio lane lane 1.
class TspJobLane {
 public:
  static TspJobLane& video();
  static TspJobLane& audio();
  // Registers both lanes, once per process (video first); later calls do nothing.
  static void registerLanes();

  int32_t index() const { return index_.load(); }  // -1 until registered
  // false when the lane is not registered, there is no element pool or the job was not
  // queued; the caller then runs or fails the job itself.
  bool submit(const TspJob& job);

 private:
  std::atomic<int32_t> index_{-1};
};
