#include "ipc/IPCBlocked.h"

#include "common/Log.h"
#include "platform/ConditionWait.h"

#include <chrono>

namespace ipc {
namespace detail {

ChannelPair::ChannelPair(const std::string& outChannel, int32_t slotSize, int32_t slotCount,
                         const std::string& inChannel)
    : sender_(
          outChannel, [this](const orbel::mox::util::MoxStatus& s, IPCSender&) { onError(s); },
          slotSize, slotCount),
      receiver_(inChannel,
                [this](const orbel::mox::util::MoxStatus& s, IPCReceiver&) { onError(s); }) {
  sender_.setDisconnectCallback([this] { onQueueLost(); });
  receiver_.setDisconnectCallback([this] { onQueueLost(); });
}

ChannelPair::~ChannelPair() { shutDown(); }

void ChannelPair::shutDown() {
  if (shutDown_.exchange(true)) {
    // Closed before from one of the receiver's own calls, which may still be running and
    // uses the derived object (its answer): a destructor on another thread waits for it
    // here, before the derived members go. (The receiver's own destructor waited too, but
    // only once the derived part was gone.)
    receiver_.stop();
    return;
  }
  state_ = kStopping;
  sender_.stop();    // closing ends the waits of a connect in progress
  receiver_.stop();  // and the receive thread, which is waited for
  stop();
  receiver_.clearHandlers();
}

void ChannelPair::setDisconnectNotification(std::function<void()> notification) {
  std::lock_guard lock(lifecycle_);
  notification_ = std::move(notification);
}

void ChannelPair::connect() {
  std::lock_guard lock(lifecycle_);
  if (!shutDown_) connectLocked();
}

void ChannelPair::stop() {
  std::lock_guard lock(lifecycle_);
  state_ = kStopping;
  if (senderThread_.joinable()) senderThread_.join();
  if (receiverThread_.joinable()) receiverThread_.join();
  senderConnected_ = false;
  receiverConnected_ = false;
  state_ = kIdle;
}

void ChannelPair::connectLocked() {
  state_ = kStopping;
  if (senderThread_.joinable()) senderThread_.join();
  if (receiverThread_.joinable()) receiverThread_.join();
  state_ = kConnecting;
  senderConnected_ = false;
  receiverConnected_ = false;
  senderThread_ = std::thread([this] {
    uint32_t result;
    do result = sender_.connect(kConnectSliceMs);
    while (result == kQueueTimedOut && state_ == kConnecting);
    if (result == kQueueOk) connected(senderConnected_, receiverConnected_);
  });
  receiverThread_ = std::thread([this] {
    uint32_t result;
    do result = receiver_.connect(kConnectSliceMs);
    while (result == kQueueTimedOut && state_ == kConnecting);
    if (result == kQueueOk) connected(receiverConnected_, senderConnected_);
  });
}

void ChannelPair::connected(std::atomic<bool>& mine, const std::atomic<bool>& other) {
  std::lock_guard lock(connectedMutex_);
  mine = true;
  int connecting = kConnecting;
  if (other && state_.compare_exchange_strong(connecting, kConnected))
    connectedChanged_.notify_all();
}

bool ChannelPair::awaitConnected(std::chrono::milliseconds limit) {
  std::unique_lock lock(connectedMutex_);
  return connectedChanged_.wait_for(lock, limit, [this] { return isConnected(); });
}

// From a queue's watchdog thread. A stop may hold the lifecycle lock while it waits for a
// connect thread that in turn waits for this watchdog to end, so the lock is only tried,
// and the state is looked at again between tries.
void ChannelPair::onQueueLost() {
  for (;;) {
    if (state_ != kConnected || shutDown_) return;
    std::unique_lock lock(lifecycle_, std::try_to_lock);
    if (lock.owns_lock()) {
      if (state_ != kConnected || shutDown_) return;
      SV_LOG(MIL, "ipc", "channel %s lost its peer; connecting again", sender_.channel().c_str());
      if (notification_) notification_();
      if (state_ == kConnected && !shutDown_) connectLocked();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ChannelPair::onError(const orbel::mox::util::MoxStatus& status) {
  if (shutDown_ || status.second.getCode() == kQueuePeerClosed) return;
  reportError(status);
}

}  // namespace detail

// --- IPCBlockedSender ------------------------------------------------------------------------

namespace {

class ReturnHandler : public IPCReceiver::Handler {
 public:
  explicit ReturnHandler(std::function<void(IpcMessage&)> deliver) : deliver_(std::move(deliver)) {}
  void dispatch(int, const std::string&, IpcMessage& slot) override { deliver_(slot); }

 private:
  std::function<void(IpcMessage&)> deliver_;
};

}  // namespace

IPCBlockedSender::IPCBlockedSender(const std::string& channel, int32_t slotSize, int32_t slotCount,
                                   ErrorCallback onError, sentrava::platform::MonotonicClock& clock)
    : ChannelPair(channel, slotSize, slotCount, channel + kReturnChannelSuffix),
      onError_(std::move(onError)),
      clock_(clock) {
  // One handler for the whole life of the link: an answer never finds the map empty.
  receiver().registerHandler(returnValueKey(), std::make_shared<ReturnHandler>(
                                                   [this](IpcMessage& slot) { deliver(slot); }));
}

IPCBlockedSender::~IPCBlockedSender() { shutDown(); }

void IPCBlockedSender::callWith(const std::string& key,
                                const std::shared_ptr<detail::PendingCall>& pending,
                                const std::function<void(IpcOutputStream&)>& writeArgs) {
  std::lock_guard call(callMutex_);
  {
    std::lock_guard lock(returnMutex_);
    pending->sequence = ++sequence_;
    pending->returned = false;
    pending_ = pending;
  }
  sender().sendWith(key, [&](IpcOutputStream& out) {
    if (writeArgs) writeArgs(out);
    detail::writeU32(out, pending->sequence);
  });
  bool answered;
  {
    std::unique_lock lock(returnMutex_);
    answered = sentrava::platform::waitUntil(
        clock_, returned_, lock, clock_.now() + std::chrono::milliseconds(callTimeoutMs_.load()),
        [&] { return pending->returned; });
    pending_.reset();
  }
  if (!answered) raise(kCommitFailedOrNoAnswer, kQueueTimedOut);
}

void IPCBlockedSender::deliver(IpcMessage& slot) {
  std::shared_ptr<detail::PendingCall> pending;
  {
    std::lock_guard lock(returnMutex_);
    pending = pending_;
  }
  if (!pending) {
    SV_LOG(WRN, "ipc", "channel %s: an answer came with no call waiting; dropped",
           sender().channel().c_str());
    return;
  }
  IpcInputStream& in = slot.input();
  pending->decode(in);
  bool tagged = in.remaining() == 4;
  uint32_t sequence = tagged ? detail::readU32(in) : 0;
  std::lock_guard lock(returnMutex_);
  if (pending_ != pending || pending->returned || (tagged && sequence != pending->sequence)) {
    SV_LOG(WRN, "ipc", "channel %s: a late answer (call %u) was dropped",
           sender().channel().c_str(), sequence);
    return;
  }
  pending->publish();
  pending->returned = true;
  returned_.notify_all();
}

void IPCBlockedSender::reportError(const orbel::mox::util::MoxStatus& status) {
  if (onError_) onError_(status, *this);
}

// --- IPCBlockedReceiver ----------------------------------------------------------------------

IPCBlockedReceiver::IPCBlockedReceiver(const std::string& channel, ErrorCallback onError,
                                       int32_t returnSlotSize, int32_t returnSlotCount)
    : ChannelPair(channel + kReturnChannelSuffix, returnSlotSize, returnSlotCount, channel),
      onError_(std::move(onError)) {}

IPCBlockedReceiver::~IPCBlockedReceiver() { shutDown(); }

void IPCBlockedReceiver::close() {
  closed_ = true;
  shutDown();
}

void IPCBlockedReceiver::answer(const std::function<void(IpcOutputStream&)>& writeValue,
                                IpcInputStream& rest) {
  if (closed_) {
    SV_LOG(MIL, "ipc", "channel %s: closed by the call; its value is not sent",
           receiver().channel().c_str());
    return;
  }
  bool tagged = rest.remaining() == 4;
  uint32_t sequence = tagged ? detail::readU32(rest) : 0;
  ++answersSent_;
  sender().sendWith(returnValueKey(), [&](IpcOutputStream& out) {
    writeValue(out);
    if (tagged) detail::writeU32(out, sequence);
  });
}

void IPCBlockedReceiver::reportError(const orbel::mox::util::MoxStatus& status) {
  if (onError_) onError_(status, *this);
}

}  // namespace ipc
