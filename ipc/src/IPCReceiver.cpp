#include "ipc/IPCReceiver.h"

#include "common/Log.h"

namespace ipc {

IPCReceiver::IPCReceiver(const std::string& channel, ErrorCallback onError)
    : channel_(channel), onError_(std::move(onError)), queue_(IpcQueue::Role::Reader) {
  if (uint32_t result = queue_.setName(channel)) raise(kReceiverOpenFailed, result);
}

IPCReceiver::~IPCReceiver() {
  running_ = false;
  std::thread thread;
  {
    std::lock_guard lock(threadMutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      ++stopsWaiting_;
      thread.join();
    }
  }
  clearHandlers();
  queue_.close();
}

uint32_t IPCReceiver::connect(unsigned timeoutMs) {
  std::lock_guard lock(threadMutex_);
  running_ = false;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      return kQueueNotConnected;  // from one of its own handlers
    thread_.join();
  }
  uint32_t result = queue_.connect(timeoutMs);
  if (result == kQueueOk) {
    running_ = true;
    {
      std::lock_guard receiving(receivingMutex_);
      receiving_ = true;
    }
    thread_ = std::thread([this] { receiveLoop(); });
  }
  return result;
}

void IPCReceiver::connectOrReport(unsigned timeoutMs) {
  if (uint32_t result = connect(timeoutMs)) report(kReceiverOpenFailed, result);
}

void IPCReceiver::stop() {
  running_ = false;
  queue_.close();  // a connect in progress returns
  std::thread thread;
  {
    std::lock_guard lock(threadMutex_);
    // From one of its handlers: the thread ends after the current call and stays here, for
    // the destructor (or the next connect) to wait for it.
    if (thread_.get_id() == std::this_thread::get_id()) return;
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  ++stopsWaiting_;
  thread.join();
}

bool IPCReceiver::onReceivingThread() const {
  return receivingThread_.load() == std::this_thread::get_id();
}

void IPCReceiver::setDisconnectCallback(std::function<void()> callback) {
  onDisconnect_ = std::move(callback);
  queue_.setDisconnectCallback(
      [this](void*) {
        running_ = false;
        if (onDisconnect_) onDisconnect_();
      },
      nullptr);
}

void IPCReceiver::registerHandler(const std::string& key, std::shared_ptr<Handler> handler) {
  std::lock_guard lock(handlersMutex_);
  handlers_.emplace(key, std::move(handler));
}

void IPCReceiver::clearHandlers() {
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> dropped;
  {
    std::lock_guard lock(handlersMutex_);
    dropped.swap(handlers_);
  }
}  // the handlers (and the owners they keep) go outside the lock

std::shared_ptr<IPCReceiver::Handler> IPCReceiver::handlerFor(std::string_view key) {
  std::lock_guard lock(handlersMutex_);
  auto found = handlers_.find(key);
  return found == handlers_.end() ? nullptr : found->second;
}

void IPCReceiver::report(uint32_t code, uint32_t cause) {
  if (onError_) onError_(callStatus(code, cause), *this);
}

// One call at a time, in the order the slots were written. A call that cannot be handled
// (a key without handler, arguments shorter than they should be, a handler that throws) is
// reported and dropped; the thread goes on with the next one. It ends when the queue fails:
// the peer closed, or the queue is no longer connected.
void IPCReceiver::receiveLoop() {
  receivingThread_ = std::this_thread::get_id();
  receiveCalls();
  receivingThread_ = std::thread::id();
  std::lock_guard receiving(receivingMutex_);
  receiving_ = false;
  receivingEnded_.notify_all();
}

void IPCReceiver::waitUntilStopped() {
  std::unique_lock receiving(receivingMutex_);
  receivingEnded_.wait(receiving, [this] { return !receiving_; });
}

void IPCReceiver::receiveCalls() {
  while (running_) {
    std::unique_ptr<IpcMessage> message;
    uint32_t result = queue_.timedReceive(kReceiveSliceMs, message);
    if (result != kQueueOk) {
      if (result == kQueueNotConnected && queue_.isConnected() && !queue_.isClosing()) {
        report(kReceiveFailed, result);  // a slot the writer spoilt was skipped
        continue;
      }
      report(kReceiveFailed, result);
      running_ = false;
      break;
    }
    if (!message) continue;
    ++callsTaken_;
    try {
      std::string key = readMethodKey(message->input());
      if (std::shared_ptr<Handler> handler = handlerFor(key)) {
        handler->dispatch(-1, key, *message);
      } else {
        SV_LOG(WRN, "ipc", "channel %s: no handler for %s; call dropped", channel_.c_str(),
               key.c_str());
        report(kNoHandler, 0);
      }
    } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
      SV_LOG(WRN, "ipc", "channel %s: call dropped (%s)", channel_.c_str(),
             error.getStatus().toString().c_str());
      if (onError_) onError_(error.getStatus(), *this);
    } catch (const std::exception& error) {
      SV_LOG(ERR, "ipc", "channel %s: handler failed: %s", channel_.c_str(), error.what());
    } catch (...) {
      SV_LOG(ERR, "ipc", "channel %s: handler failed", channel_.c_str());
    }
    if (uint32_t released = queue_.releaseMessage(std::move(message))) {
      report(kReleaseFailed, released);
      running_ = false;
      break;
    }
  }
}

}  // namespace ipc
