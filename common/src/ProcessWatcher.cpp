#include "common/ProcessWatcher.h"

#include "platform/ProcessWatch.h"

#include <atomic>
#include <mutex>
#include <thread>

class ProcessWatcherImpl {
 public:
  std::mutex mutex;  // callback, thread and stop event
  std::atomic<bool> running{false};
  std::atomic<bool> notify{true};
  std::atomic<uint32_t> processId{0};
  std::atomic<unsigned> waitsBegun{0};
  std::atomic<unsigned> joinsWaiting{0};
  std::function<void()> callback;
  std::thread watcher;
  sentrava::platform::WakeEvent stopEvent;  // kept until the next start, so a late stop
                                            // never writes to a closed descriptor

  void watch(uint32_t pid);
};

void ProcessWatcherImpl::watch(uint32_t pid) {
  if (pid != 0) {
    sentrava::platform::ProcessHandle process;
    if (process.open(static_cast<pid_t>(pid)) == 0) {
      ++waitsBegun;
      sentrava::platform::waitForProcessOrWake(process, stopEvent);
    }
  }
  std::function<void()> call;
  if (notify) {
    std::lock_guard lock(mutex);
    call = callback;
  }
  if (call) call();
  processId = 0;
  notify = true;
  running = false;
}

ProcessWatcher::ProcessWatcher() : impl_(std::make_shared<ProcessWatcherImpl>()) {}

ProcessWatcher::~ProcessWatcher() {
  stop(false);
  std::thread watcher;
  {
    std::lock_guard lock(impl_->mutex);
    watcher = std::move(impl_->watcher);
  }
  if (!watcher.joinable()) return;
  // Destroyed from its own callback: the thread holds the state and ends right after.
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();
  } else {
    ++impl_->joinsWaiting;
    watcher.join();
  }
}

void ProcessWatcher::setCallback(std::function<void()> callback) {
  std::lock_guard lock(impl_->mutex);
  impl_->callback = std::move(callback);
}

bool ProcessWatcher::start(uint32_t processId) {
  std::lock_guard lock(impl_->mutex);
  ProcessWatcherImpl& w = *impl_;
  if (!w.callback || w.running) return false;
  if (w.watcher.joinable()) w.watcher.join();  // the previous watch has ended
  if (w.stopEvent.create() != 0) return false;
  w.notify = true;
  w.processId = processId;
  w.running = true;
  w.watcher = std::thread([state = impl_, processId] { state->watch(processId); });
  return true;
}

bool ProcessWatcher::stop(bool notify) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return false;
  impl_->notify = notify;
  impl_->stopEvent.set();
  return true;
}

bool ProcessWatcher::isRunning() const { return impl_->running; }

unsigned ProcessWatcher::waitsBegun() const { return impl_->waitsBegun; }

unsigned ProcessWatcher::joinsWaiting() const { return impl_->joinsWaiting; }
