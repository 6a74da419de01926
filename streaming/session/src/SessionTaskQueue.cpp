#include "session/SessionTaskQueue.h"

#include <pthread.h>

#include <exception>

#include "common/Log.h"
#include "parsers/MillisecondClock.h"
#include "platform/ConditionWait.h"
#include "session/AbrLoggingManager.h"
#include "session/SessionTask.h"

namespace orbel::abr {

namespace {

constexpr const char* kTaskQueueLog = "abr.session";

}  // namespace

SessionTaskQueue::SessionTaskQueue() = default;

SessionTaskQueue::~SessionTaskQueue() { stop(); }

void SessionTaskQueue::setClock(MillisecondClock* clock,
                                sentrava::platform::MonotonicClock* waits) {
  clock_ = clock;
  waits_ = waits != nullptr ? waits : &sentrava::platform::systemClock();
}

void SessionTaskQueue::setIdentity(const void* session, std::string threadName) {
  identity_ = session;
  threadName_ = std::move(threadName);
}

void SessionTaskQueue::setFailureHandler(std::function<void(const char*)> handler) {
  onFailure_ = std::move(handler);
}

int32_t SessionTaskQueue::now() const {
  return clock_ != nullptr ? static_cast<int32_t>(clock_->now(false)) : 0;
}

void SessionTaskQueue::push(std::shared_ptr<SessionTask> task) {
  std::lock_guard lock(queueMutex_);
  immediate_.push_back(std::move(task));
  work_.notify_one();
}

void SessionTaskQueue::pushAt(int32_t due, std::shared_ptr<SessionTask> task) {
  if (clock_ == nullptr) {
    push(std::move(task));
    return;
  }
  std::lock_guard lock(queueMutex_);
  auto it = timed_.begin();
  while (it != timed_.end()) {
    if (it->task->cancelled()) {
      it = timed_.erase(it);
      continue;
    }
    if (static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(it->due)) < 0) {
      break;
    }
    ++it;
  }
  timed_.insert(it, TimedEntry{due, std::move(task)});
  work_.notify_one();
}

namespace {
int32_t remainingOf(int32_t due, int32_t now) {
  return static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(now));
}
}  // namespace

void SessionTaskQueue::purgeCancelledTimed() {
  while (!timed_.empty() && timed_.front().task->cancelled()) timed_.pop_front();
}

bool SessionTaskQueue::waitForWork() {
  std::unique_lock lock(queueMutex_);
  if (immediate_.empty()) {
    purgeCancelledTimed();
    const bool hadHead = !timed_.empty();
    const int32_t startDue = hadHead ? timed_.front().due : 0;
    bool skip = hadHead && remainingOf(startDue, now()) < 1;
    while (!skip) {
      if (!immediate_.empty() || wake_) break;
      purgeCancelledTimed();
      if (!timed_.empty()) {
        const int32_t t = now();
        const int32_t remaining = remainingOf(timed_.front().due, t);
        if (remaining <= 0) break;
        if (!hadHead || remaining < remainingOf(startDue, t)) break;
        sentrava::platform::waitUntil(*waits_, work_, lock,
                                      waits_->now() + std::chrono::milliseconds(remaining));
      } else {
        work_.wait(lock);
      }
    }
  }
  if (!timed_.empty()) {
    const int32_t t = now();
    auto it = timed_.begin();
    while (it != timed_.end()) {
      if (it->task->cancelled()) {
        it = timed_.erase(it);
      } else if (remainingOf(it->due, t) > 0) {
        break;
      } else {
        immediate_.push_back(std::move(it->task));
        it = timed_.erase(it);
      }
    }
  }
  for (auto it = immediate_.begin(); it != immediate_.end();) {
    it = (*it)->cancelled() ? immediate_.erase(it) : std::next(it);
  }
  return !immediate_.empty();
}

bool SessionTaskQueue::pop(std::shared_ptr<SessionTask>& task) {
  std::lock_guard lock(queueMutex_);
  if (immediate_.empty()) return false;
  task = std::move(immediate_.front());
  immediate_.pop_front();
  taken_.notify_one();
  return true;
}

int32_t SessionTaskQueue::workerState() {
  std::lock_guard lock(workerMutex_);
  return state_;
}

void SessionTaskQueue::workerLoop() {
  AbrLoggingManager::ThreadScope scope(identity_, threadName_);
  while (workerState() == 0) {
    waitForWork();
    if (workerState() != 0) break;
    std::shared_ptr<SessionTask> task;
    if (!pop(task)) continue;
    // A task that throws must not end the process: the session is told and goes on.
    try {
      task->runOnce();
    } catch (const std::exception& e) {
      SV_LOG(ERR, kTaskQueueLog, "session task failed: %s", e.what());
      if (onFailure_) onFailure_(e.what());
    } catch (...) {
      SV_LOG(ERR, kTaskQueueLog, "session task failed with an unknown exception");
      if (onFailure_) onFailure_("unknown exception");
    }
  }
}

void SessionTaskQueue::start() {
  std::lock_guard lock(workerMutex_);
  if (state_ == 0) return;
  if (waits_ == nullptr) waits_ = &sentrava::platform::systemClock();
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard queueLock(queueMutex_);
    wake_ = false;
  }
  state_ = 0;
  worker_ = std::thread([this] { workerLoop(); });
  pthread_setname_np(worker_.native_handle(), threadName_.substr(0, 15).c_str());
}

void SessionTaskQueue::stop() {
  bool join = false;
  {
    std::lock_guard lock(workerMutex_);
    if (state_ == 0) {
      state_ = 2;
      std::lock_guard queueLock(queueMutex_);
      wake_ = true;
      work_.notify_all();
    }
    join = worker_.joinable();
  }
  if (!join) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

bool SessionTaskQueue::waitUntilEmpty(std::chrono::milliseconds limit, bool* drained) {
  std::unique_lock lock(queueMutex_);
  const bool nonEmpty = !immediate_.empty();
  const bool empty = taken_.wait_for(lock, limit, [&] { return immediate_.empty(); });
  if (drained != nullptr) *drained = empty;
  return nonEmpty;
}

bool SessionTaskQueue::running() { return workerState() == 0; }

size_t SessionTaskQueue::immediateCount() {
  std::lock_guard lock(queueMutex_);
  return immediate_.size();
}

size_t SessionTaskQueue::timedCount() {
  std::lock_guard lock(queueMutex_);
  return timed_.size();
}

}  // namespace orbel::abr
