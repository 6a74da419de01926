#include "common/AsyncCallbackQueue.h"

namespace orbel::util {

void OrbelWorker::queueWorkItem(WorkItem item, Tag tag) {
  if (!item) return;
  {
    std::lock_guard lock(mutex_);
    items_.push_back({std::move(item), tag});
  }
  added_.notify_one();
}

void OrbelWorker::queueWorkItemFirst(WorkItem item, Tag tag) {
  if (!item) return;
  {
    std::lock_guard lock(mutex_);
    items_.push_front({std::move(item), tag});
  }
  added_.notify_one();
}

size_t OrbelWorker::pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void OrbelWorker::terminate() {
  queueWorkItem([this] {
    std::lock_guard lock(mutex_);
    terminated_ = true;
  });
}

bool OrbelWorker::terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

OrbelWorker::WorkItem OrbelWorker::next() {
  std::unique_lock lock(mutex_);
  if (waitOnEmpty_) added_.wait(lock, [this] { return !items_.empty(); });
  if (items_.empty()) return {};
  WorkItem item = std::move(items_.front().item);
  items_.pop_front();
  return item;
}

size_t OrbelWorker::operator()(size_t maximum) {
  size_t count = 0;
  while (!terminated() && (maximum == 0 || count < maximum)) {
    WorkItem item = next();
    if (!item) break;
    item();
    ++count;
  }
  return count;
}

void OrbelWorker::run() {
  while (!terminated()) (*this)(0);
}

void OrbelWorker::discardQueued() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(items_);
  }
  // Destroyed here, outside the lock: an item's captures may post again.
}

size_t OrbelWorker::discardQueuedIf(const std::function<bool(Tag)>& select) {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    std::deque<Entry> kept;
    for (Entry& entry : items_) (select(entry.tag) ? dropped : kept).push_back(std::move(entry));
    items_.swap(kept);
  }
  return dropped.size();  // destroyed outside the lock, as above
}

class AsyncCallbackQueueImpl {
 public:
  AsyncCallbackQueueImpl() : thread_([this] { worker_.run(); }) {}

  ~AsyncCallbackQueueImpl() {
    discard();
    worker_.terminate();
    if (thread_.joinable()) thread_.join();
  }

  unsigned registerClient() {
    std::lock_guard lock(mutex_);
    unsigned id = ++counter_;
    ids_.insert(id);
    return id;
  }

  void post(AsyncCallbackQueue::Callback callback, unsigned id) {
    worker_.queueWorkItem(
        [this, callback = std::move(callback), id] { invokeIfRegistered(callback, id); });
  }

  void release(unsigned& id) {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
    id = 0;
    // Discard under the same lock that registration takes, so a client registering now
    // cannot lose callbacks it posts after its registration.
    if (ids_.empty()) worker_.discardQueued();
  }

 private:
  void invokeIfRegistered(const AsyncCallbackQueue::Callback& callback, unsigned id) {
    bool registered;
    {
      std::lock_guard lock(mutex_);
      registered = ids_.count(id) != 0;
    }
    if (registered) callback();
  }

  void discard() {
    std::lock_guard lock(mutex_);
    ids_.clear();
    worker_.discardQueued();
  }

  OrbelWorker worker_{true};
  std::recursive_mutex mutex_;
  std::set<unsigned> ids_;
  unsigned counter_ = 0;
  std::thread thread_;  // last: starts once everything above exists
};

AsyncCallbackQueue::AsyncCallbackQueue() : impl_(std::make_shared<AsyncCallbackQueueImpl>()) {}

unsigned AsyncCallbackQueue::registerClient() { return impl_->registerClient(); }

void AsyncCallbackQueue::reRegister(unsigned& id) {
  unsigned previous = id;
  id = registerClient();
  if (previous != 0) release(previous);
}

void AsyncCallbackQueue::post(Callback callback, const unsigned& id) {
  impl_->post(std::move(callback), id);
}

void AsyncCallbackQueue::release(unsigned& id) { impl_->release(id); }

AsyncCallbackQueue& getProcessSingleton(bool) {
  // A function-local static: constructed once, safely, whichever thread comes first.
  static AsyncCallbackQueue* queue = new AsyncCallbackQueue();  // kept until the process ends
  return *queue;
}

void releaseRegistration(unsigned& id) {
  if (id != 0) getProcessSingleton().release(id);
}

}  // namespace orbel::util
