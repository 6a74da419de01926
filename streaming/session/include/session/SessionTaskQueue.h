#pragma once
// The session's task queue and its worker thread ("Receiver"): tasks run one at a time in
// posting order; timed tasks join them when the session clock reaches their due time (32-bit
// milliseconds compared by signed difference, so the count may wrap). A queued task can be
// cancelled until it starts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sentrava::platform {
class MonotonicClock;
}

namespace orbel::abr {

class MillisecondClock;
class SessionTask;

class SessionTaskQueue {
 public:
  SessionTaskQueue();
  ~SessionTaskQueue();
  SessionTaskQueue(const SessionTaskQueue&) = delete;
  SessionTaskQueue& operator=(const SessionTaskQueue&) = delete;

  // The session clock, and the clock the worker's timed waits are measured on (the system's
  // unless a test moves both by hand). Set before start().
  void setClock(MillisecondClock* clock, sentrava::platform::MonotonicClock* waits = nullptr);
  void setIdentity(const void* session, std::string threadName);
  // Called on the worker, with the exception's text, when a task throws.
  void setFailureHandler(std::function<void(const char* what)> handler);

  bool hasClock() const { return clock_ != nullptr; }
  int32_t now() const;

  void push(std::shared_ptr<SessionTask> task);
  void pushAt(int32_t due, std::shared_ptr<SessionTask> task);

  void start();
  // The running task ends; nothing queued runs.
  void stop();
  // Until the immediate list is empty or `limit` has passed (steady clock); whether it was
  // non-empty at the start. `drained` tells whether it emptied in time.
  bool waitUntilEmpty(std::chrono::milliseconds limit, bool* drained = nullptr);

  // The worker's state is "running" (started and not told to stop).
  bool running();
  size_t immediateCount();
  size_t timedCount();

 private:
  struct TimedEntry {
    int32_t due;
    std::shared_ptr<SessionTask> task;
  };

  void workerLoop();
  bool waitForWork();
  bool pop(std::shared_ptr<SessionTask>& task);
  void purgeCancelledTimed();
  int32_t workerState();

  std::list<std::shared_ptr<SessionTask>> immediate_;
  std::mutex queueMutex_;
  std::condition_variable work_;
  std::condition_variable taken_;
  bool wake_ = false;
  MillisecondClock* clock_ = nullptr;
  sentrava::platform::MonotonicClock* waits_ = nullptr;
  std::list<TimedEntry> timed_;
  int32_t state_ = 2;
  std::mutex workerMutex_;
  std::thread worker_;
  const void* identity_ = nullptr;
  std::string threadName_ = "Receiver";
  std::function<void(const char*)> onFailure_;
};

}  // namespace orbel::abr
