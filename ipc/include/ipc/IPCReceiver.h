#pragma once
// The answering end of a typed inter-process channel: a thread reads calls from one queue
// and runs the handler registered for each call's method key.

#include "ipc/IpcCodec.h"
#include "ipc/IpcQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace ipc {

class IPCReceiver {
 public:
  using ErrorCallback = std::function<void(const orbel::mox::util::MoxStatus&, IPCReceiver&)>;
  static constexpr unsigned kReceiveSliceMs = 10;

  // Runs one call: reads the arguments from the slot's input and calls its function.
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void dispatch(int callId, const std::string& key, IpcMessage& slot) = 0;
  };

  // Names the reader queue; raises (3, 28, 10002) with the queue's result as the cause.
  IPCReceiver(const std::string& channel, ErrorCallback onError);
  // Stops the thread and waits for it, drops the handlers, then closes the queue.
  ~IPCReceiver();
  IPCReceiver(const IPCReceiver&) = delete;
  IPCReceiver& operator=(const IPCReceiver&) = delete;

  // Ends a running receive thread, connects the queue and on success starts a new thread.
  uint32_t connect(unsigned timeoutMs);
  // connect, reporting a failure to the error callback as (3, 28, 10002).
  void connectOrReport(unsigned timeoutMs);
  // Ends the receive thread and closes the queue. Waits for the thread, except when called
  // from one of its handlers: then the thread ends after that call.
  void stop();
  // Whether the caller is the receive thread (a handler running).
  bool onReceivingThread() const;
  void setDisconnectCallback(std::function<void()> callback);
  bool isRunning() const { return running_; }
  // Holds on until the receive thread of the last connect has ended (stopped, or its queue
  // failed); at once when none was started.
  void waitUntilStopped();
  // How many stops (a destructor's among them) have begun to wait for the receive thread.
  // For tests: a handler that sees it rise knows that the one closing the receiver is held
  // until it returns.
  int stopsWaiting() const { return stopsWaiting_; }
  // The calls taken off the queue so far, handled or dropped. With the queue closed (after
  // stop) it moves no more: tests read it to show that nothing was received after a close.
  uint64_t callsTaken() const { return callsTaken_; }

  // An existing key keeps its handler.
  void registerHandler(const std::string& key, std::shared_ptr<Handler> handler);
  // `function` gets the decoded arguments; `owner` is kept alive with the handler.
  // The argument types are given explicitly: registerHandler<int32_t, std::string>(...).
  template <class... Args>
  void registerHandler(const std::string& key,
                       std::type_identity_t<std::function<void(Args...)>> function,
                       std::shared_ptr<void> owner);
  template <class T, class... Args>
  void registerHandler(const std::string& key, void (T::*method)(Args...),
                       std::shared_ptr<T> object);
  void clearHandlers();

  const std::string& channel() const { return channel_; }
  IpcQueue& queue() { return queue_; }

 private:
  void receiveLoop();
  void receiveCalls();
  void report(uint32_t code, uint32_t cause);
  std::shared_ptr<Handler> handlerFor(std::string_view key);

  std::string channel_;
  ErrorCallback onError_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> callsTaken_{0};
  std::atomic<int> stopsWaiting_{0};
  std::mutex handlersMutex_;
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> handlers_;
  IpcQueue queue_;
  std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<std::thread::id> receivingThread_{};
  std::mutex receivingMutex_;
  std::condition_variable receivingEnded_;
  bool receiving_ = false;  // a receive thread has been started and not yet ended
  std::function<void()> onDisconnect_;
};

namespace detail {

template <class... Args>
class FunctionHandler : public IPCReceiver::Handler {
 public:
  FunctionHandler(std::function<void(Args...)> function, std::shared_ptr<void> owner)
      : function_(std::move(function)), owner_(std::move(owner)) {}
  void dispatch(int, const std::string&, IpcMessage& slot) override {
    auto arguments = readArguments<std::decay_t<Args>...>(slot.input());
    std::apply(function_, arguments);
  }

 private:
  std::function<void(Args...)> function_;
  std::shared_ptr<void> owner_;
};

}  // namespace detail

template <class... Args>
void IPCReceiver::registerHandler(const std::string& key,
                                  std::type_identity_t<std::function<void(Args...)>> function,
                                  std::shared_ptr<void> owner) {
  registerHandler(key, std::make_shared<detail::FunctionHandler<Args...>>(std::move(function),
                                                                          std::move(owner)));
}

template <class T, class... Args>
void IPCReceiver::registerHandler(const std::string& key, void (T::*method)(Args...),
                                  std::shared_ptr<T> object) {
  T* target = object.get();
  registerHandler<Args...>(key, std::function<void(Args...)>([target, method](Args... a) {
                             (target->*method)(std::forward<Args>(a)...);
                           }),
                           std::shared_ptr<void>(std::move(object)));
}

}  // namespace ipc
