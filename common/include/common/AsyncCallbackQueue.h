#pragma once
// An ordered queue of callbacks run by one worker thread. A client registers for an id and
// posts callbacks with it; a callback runs only when its id is still registered at the
// moment the worker reaches it, so releasing the id cancels what the client left waiting.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace orbel::util {

// A first-in first-out worker: queued items run one after another on the thread that calls
// run() (or operator()). Each item carries a tag of its owner's choice (0 unless given), by
// which discardQueuedIf picks the pending items to drop.
class OrbelWorker {
 public:
  using WorkItem = std::function<void()>;
  using Tag = uint32_t;

  explicit OrbelWorker(bool waitOnEmpty) : waitOnEmpty_(waitOnEmpty) {}

  void queueWorkItem(WorkItem item, Tag tag = 0);  // an empty item is ignored
  // Puts the item before every pending one: it runs next (after the one running now).
  void queueWorkItemFirst(WorkItem item, Tag tag = 0);
  // Queues an item that ends the worker, so every item queued before it still runs.
  void terminate();
  // Runs items until terminated, `maximum` have run (0: no limit), or none is returned.
  size_t operator()(size_t maximum = 0);
  void run();            // until terminated
  void discardQueued();  // destroys the waiting items without running them
  // Destroys, without running them, the waiting items whose tag `select` accepts; the others
  // keep their order. An item that runs now finishes. Answers how many were dropped.
  size_t discardQueuedIf(const std::function<bool(Tag)>& select);
  size_t pending() const;  // items waiting to run
  bool terminated() const;

 private:
  struct Entry {
    WorkItem item;
    Tag tag;
  };
  WorkItem next();

  const bool waitOnEmpty_;
  bool terminated_ = false;
  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::deque<Entry> items_;
};

class AsyncCallbackQueueImpl;

class AsyncCallbackQueue {
 public:
  using Callback = std::function<void()>;

  AsyncCallbackQueue();  // starts the worker thread
  // Copies share one queue; the last one stops the worker (without running what waits).

  unsigned registerClient();
  // A new id into `id`; the previous one (when not 0) is released.
  void reRegister(unsigned& id);
  // Queues `callback` with the current value of `id`. Never waits for it to run. The
  // callback must not throw.
  void post(Callback callback, const unsigned& id);
  // Removes the id and sets the variable to 0; when no id is left, every waiting callback is
  // discarded.
  void release(unsigned& id);

 private:
  std::shared_ptr<AsyncCallbackQueueImpl> impl_;
};

// The process-wide queue, created on first use and kept for the life of the process.
AsyncCallbackQueue& getProcessSingleton(bool forceLock = false);
// Releases `id` on the process-wide queue (nothing for 0).
void releaseRegistration(unsigned& id);

}  // namespace orbel::util
