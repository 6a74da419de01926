#include "platform/ThreadMessages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace sentrava::platform {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ThreadMessage> messages;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues;
};

// Never destroyed: objects made before the first message (and destroyed after the
// registry would be) still post from their destructors.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

std::shared_ptr<Queue> findQueue(ThreadId thread) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.queues.find(thread);
  return found == r.queues.end() ? nullptr : found->second;
}

std::shared_ptr<Queue> makeQueue(ThreadId thread) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::shared_ptr<Queue>& queue = r.queues[thread];
  if (!queue) queue = std::make_shared<Queue>();
  return queue;
}

bool isOurThread(ThreadId thread) {
  std::string path = "/proc/self/task/" + std::to_string(thread);
  return access(path.c_str(), F_OK) == 0;
}

std::shared_ptr<Queue> ownQueue() {
  std::shared_ptr<Queue> queue = findQueue(currentThreadId());
  return queue ? queue : makeQueue(currentThreadId());
}

bool take(Queue& queue, ThreadMessage& message) {
  message = queue.messages.front();
  queue.messages.pop_front();
  return message.message != kQuitMessage;
}

}  // namespace

ThreadId currentThreadId() { return gettid(); }

bool postThreadMessage(ThreadId thread, unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (thread <= 0) return false;
  std::shared_ptr<Queue> queue = findQueue(thread);
  if (!queue) {
    // The target has not taken a message yet; it gets a queue only if it exists.
    if (!isOurThread(thread)) return false;
    queue = makeQueue(thread);
  }
  {
    std::lock_guard lock(queue->mutex);
    queue->messages.push_back({message, wParam, lParam});
  }
  queue->arrived.notify_one();
  return true;
}

bool getMessage(ThreadMessage& message) {
  std::shared_ptr<Queue> queue = ownQueue();
  std::unique_lock lock(queue->mutex);
  queue->arrived.wait(lock, [&] { return !queue->messages.empty(); });
  return take(*queue, message);
}

bool getMessageFor(ThreadMessage& message, unsigned milliseconds) {
  std::shared_ptr<Queue> queue = ownQueue();
  std::unique_lock lock(queue->mutex);
  if (!queue->arrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [&] { return !queue->messages.empty(); })) {
    message = ThreadMessage{};
    return false;
  }
  return take(*queue, message);
}

void releaseThreadQueue() {
  std::shared_ptr<Queue> queue;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.queues.find(currentThreadId());
    if (found == r.queues.end()) return;
    queue = std::move(found->second);
    r.queues.erase(found);
  }
  // The messages go with the last reference, outside the registry lock.
}

}  // namespace sentrava::platform
