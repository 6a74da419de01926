#pragma once
// Calls that wait for an answer. `IPCBlockedSender` sends on a channel and waits on the
// channel named by appending "_Ret" for the return value; `IPCBlockedReceiver` runs the
// handler and sends the value back. Both keep their two queues connected: when either queue
// loses its peer, they tell their owner and connect again.
//
// The answer is the return-value key with the value as its single argument. A blocking call
// carries its sequence number after its arguments and the answer echoes it after the value,
// so an answer that comes after its call has given up is recognised and dropped. (Ends that
// do not send the number still work: an answer without one is taken for the waiting call.)

#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

namespace ipc {

inline constexpr char kReturnChannelSuffix[] = "_Ret";

namespace detail {

// The two queues of a blocking link and their connection: state 0 idle, 1 connecting,
// 2 connected, 3 stopping.
class ChannelPair {
 public:
  enum State { kIdle = 0, kConnecting = 1, kConnected = 2, kStopping = 3 };
  static constexpr unsigned kConnectSliceMs = 1000;

  bool isConnected() const { return state_ == kConnected; }
  // Holds on until both queues are connected; false after `limit`.
  bool awaitConnected(std::chrono::milliseconds limit);
  // Starts connecting both queues in the background (stopping an earlier attempt first).
  void connect();
  // Stops connecting; the queues stay as they are.
  void stop();
  // Called, before connecting again, when a connected link loses its peer.
  void setDisconnectNotification(std::function<void()> notification);

  IPCSender& sender() { return sender_; }
  IPCReceiver& receiver() { return receiver_; }
  const IPCReceiver& receiver() const { return receiver_; }

 protected:
  ChannelPair(const std::string& outChannel, int32_t slotSize, int32_t slotCount,
              const std::string& inChannel);
  ~ChannelPair();
  // Errors of either queue, except those that only say the peer closed.
  virtual void reportError(const orbel::mox::util::MoxStatus& status) = 0;
  // Both queues closed, the background connection stopped: for the destructors of the
  // derived classes, which must run it before their own members go. Called again from
  // another thread after a close from the receiving thread, it waits for that thread.
  void shutDown();

 private:
  void connectLocked();
  void onQueueLost();
  void onError(const orbel::mox::util::MoxStatus& status);
  void connected(std::atomic<bool>& mine, const std::atomic<bool>& other);

  std::recursive_mutex lifecycle_;
  std::atomic<int> state_{kIdle};
  std::atomic<bool> senderConnected_{false};
  std::atomic<bool> receiverConnected_{false};
  std::thread senderThread_;
  std::thread receiverThread_;
  std::function<void()> notification_;
  std::atomic<bool> shutDown_{false};
  std::mutex connectedMutex_;
  std::condition_variable connectedChanged_;
  IPCSender sender_;
  IPCReceiver receiver_;
};

// What a waiting call shares with the thread that delivers its answer.
struct PendingCall {
  virtual ~PendingCall() = default;
  virtual void decode(IpcInputStream& in) = 0;  // into `staged`, on the delivering thread
  virtual void publish() = 0;                   // staged into the value, under the return lock
  uint32_t sequence = 0;
  bool returned = false;
};

template <class Ret>
struct PendingReturn : PendingCall {
  void decode(IpcInputStream& in) override { staged = Codec<Ret>::read(in); }
  void publish() override { value = staged; }
  Ret staged{};
  Ret value{};
};

}  // namespace detail

class IPCBlockedSender final : public detail::ChannelPair {
 public:
  using ErrorCallback = std::function<void(const orbel::mox::util::MoxStatus&, IPCBlockedSender&)>;
  static constexpr unsigned kCallTimeoutMs = 2000;

  // A call's wait for its value is measured on `clock`.
  IPCBlockedSender(const std::string& channel, int32_t slotSize, int32_t slotCount,
                   ErrorCallback onError,
                   sentrava::platform::MonotonicClock& clock = sentrava::platform::systemClock());
  ~IPCBlockedSender();

  // How long a call waits for its value: kCallTimeoutMs unless set (tests shorten it).
  void setCallTimeout(unsigned ms) { callTimeoutMs_ = ms; }
  unsigned callTimeoutMs() const { return callTimeoutMs_; }

  // Sends the call and waits up to 2 s (the call time-out) for its value; raises
  // (3, 28, 10004) with cause (3, 28, 1006) when none comes. One call at a time.
  template <class Ret, class... Args>
  Ret call(const std::string& key, const Args&... args) {
    auto pending = std::make_shared<detail::PendingReturn<Ret>>();
    callWith(key, pending, [&](IpcOutputStream& out) { writeArguments(out, args...); });
    return pending->value;
  }
  // Methods without a value go out without waiting.
  template <class... Args>
  void send(const std::string& key, const Args&... args) {
    sender().send(key, args...);
  }

 private:
  void callWith(const std::string& key, const std::shared_ptr<detail::PendingCall>& pending,
                const std::function<void(IpcOutputStream&)>& writeArgs);
  void deliver(IpcMessage& slot);
  void reportError(const orbel::mox::util::MoxStatus& status) override;

  ErrorCallback onError_;
  sentrava::platform::MonotonicClock& clock_;
  std::mutex callMutex_;
  std::mutex returnMutex_;
  std::condition_variable returned_;
  std::shared_ptr<detail::PendingCall> pending_;
  uint32_t sequence_ = 0;
  std::atomic<unsigned> callTimeoutMs_{kCallTimeoutMs};
};

class IPCBlockedReceiver final : public detail::ChannelPair {
 public:
  using ErrorCallback =
      std::function<void(const orbel::mox::util::MoxStatus&, IPCBlockedReceiver&)>;
  static constexpr int32_t kReturnSlotSize = 256;
  static constexpr int32_t kReturnSlotCount = 2;

  IPCBlockedReceiver(const std::string& channel, ErrorCallback onError,
                     int32_t returnSlotSize = kReturnSlotSize,
                     int32_t returnSlotCount = kReturnSlotCount);
  ~IPCBlockedReceiver();

  // `function` runs with the call id, the return value (initialised to Ret{}) and the
  // arguments; the value then goes back.
  // The types are given explicitly: registerHandler<bool, int32_t>(...).
  template <class Ret, class... Args>
  void registerHandler(
      const std::string& key,
      std::type_identity_t<std::function<void(int, Ret&, std::tuple<Args...>&)>> function,
      std::shared_ptr<void> owner);
  template <class T, class Ret, class... Args>
  void registerHandler(const std::string& key, Ret (T::*method)(Args...),
                       std::shared_ptr<T> object);

  // Stops connecting, closes both queues and drops the handlers; nothing is received or
  // answered afterwards. From one of its own handlers (a call that ends the link) it does
  // not wait for the receiving thread, which ends after that call, and the call's value is
  // dropped: the object must stay until the call has returned (destroy it from another
  // thread; the destructor waits for the receiving thread).
  void close();
  bool isClosed() const { return closed_; }
  // The values handed to the return channel so far (not those a close dropped).
  uint64_t answersSent() const { return answersSent_; }
  // Whether the caller is the receiving thread (one of the handlers running).
  bool onReceivingThread() const { return receiver().onReceivingThread(); }

 private:
  template <class Ret, class... Args>
  class Answering;
  void answer(const std::function<void(IpcOutputStream&)>& writeValue, IpcInputStream& rest);
  void reportError(const orbel::mox::util::MoxStatus& status) override;

  ErrorCallback onError_;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> answersSent_{0};
};

template <class Ret, class... Args>
class IPCBlockedReceiver::Answering : public IPCReceiver::Handler {
 public:
  Answering(IPCBlockedReceiver& owner,
            std::function<void(int, Ret&, std::tuple<Args...>&)> function,
            std::shared_ptr<void> keep)
      : owner_(owner), function_(std::move(function)), keep_(std::move(keep)) {}
  void dispatch(int callId, const std::string&, IpcMessage& slot) override {
    IpcInputStream& in = slot.input();
    std::tuple<Args...> arguments = readArguments<Args...>(in);
    Ret value{};
    function_(callId, value, arguments);
    owner_.answer([&value](IpcOutputStream& out) { Codec<Ret>::write(out, value); }, in);
  }

 private:
  IPCBlockedReceiver& owner_;
  std::function<void(int, Ret&, std::tuple<Args...>&)> function_;
  std::shared_ptr<void> keep_;
};

template <class Ret, class... Args>
void IPCBlockedReceiver::registerHandler(
    const std::string& key,
    std::type_identity_t<std::function<void(int, Ret&, std::tuple<Args...>&)>> function,
    std::shared_ptr<void> owner) {
  receiver().registerHandler(
      key, std::make_shared<Answering<Ret, Args...>>(*this, std::move(function), std::move(owner)));
}

template <class T, class Ret, class... Args>
void IPCBlockedReceiver::registerHandler(const std::string& key, Ret (T::*method)(Args...),
                                         std::shared_ptr<T> object) {
  T* target = object.get();
  std::function<void(int, Ret&, std::tuple<std::decay_t<Args>...>&)> function =
      [target, method](int, Ret& value, std::tuple<std::decay_t<Args>...>& arguments) {
        value = std::apply([&](auto&... a) { return (target->*method)(a...); }, arguments);
      };
  registerHandler<Ret, std::decay_t<Args>...>(key, std::move(function),
                                              std::shared_ptr<void>(std::move(object)));
}

}  // namespace ipc
