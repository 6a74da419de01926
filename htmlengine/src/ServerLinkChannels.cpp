// The engine's two channels to the server.
#include "htmlengine/ServerLink.h"

#include "htmlengine/EngineNames.h"
#include "ipc/IPCBlocked.h"

#include "common/Log.h"

namespace htmlengine {

namespace {

constexpr int32_t kEventSlotSize = 6000;
constexpr int32_t kEventSlotCount = 100;

}  // namespace

std::string serverCallKey(std::string_view returnType, std::string_view method) {
  return ipc::makeMethodKey(returnType, kObjectName, kServerToOverlayInterface, method);
}

std::string engineCallKey(std::string_view method) {
  return ipc::makeMethodKey("void", kObjectName, kOverlayToServerInterface, method);
}

std::string requestChannelName(const std::string& suffix) {
  return std::string(kRequestChannelWord) + suffix;
}

std::string eventChannelName(const std::string& suffix) {
  return std::string(kEventChannelWord) + suffix;
}

ServerLink::ServerLink(const std::string& channelSuffix,
                       std::shared_ptr<ServerToHtmlOverlayInterface> target,
                       StatusObserver observer) {
  using I = ServerToHtmlOverlayInterface;
  // The engine's status callbacks do nothing (the ipc layer logs); the blocking receiver
  // leaves out "peer closed".
  receiver_ = std::make_shared<ipc::IPCBlockedReceiver>(
      requestChannelName(channelSuffix),
      [observer](const orbel::mox::util::MoxStatus& status, ipc::IPCBlockedReceiver&) {
        if (observer) observer(status);
      });
  ipc::IPCBlockedReceiver& r = *receiver_;
  r.registerHandler(serverCallKey("unsigned int", "getHwnd"), &I::getHwnd, target);
  r.registerHandler(serverCallKey("bool", "setUrl"), &I::setUrl, target);
  r.registerHandler(serverCallKey("bool", "showWindow"), &I::showWindow, target);
  r.registerHandler(serverCallKey("bool", "hideWindow"), &I::hideWindow, target);
  r.registerHandler(serverCallKey("bool", "setWindowRect"), &I::setWindowRect, target);
  r.registerHandler(serverCallKey("bool", "callScript"), &I::callScript, target);
  r.registerHandler(serverCallKey("bool", "setFocus"), &I::setFocus, target);
  r.registerHandler(serverCallKey("bool", "shutdown"), &I::shutdown, target);
  r.receiver().registerHandler(serverCallKey("void", "setBrowserHwnd"), &I::setBrowserHwnd, target);
  r.receiver().registerHandler(serverCallKey("void", "setAttachedMode"), &I::setAttachedMode, target);
  r.connect();

  sender_ = std::make_unique<ipc::IPCSender>(
      eventChannelName(channelSuffix), [](const orbel::mox::util::MoxStatus&, ipc::IPCSender&) {},
      kEventSlotSize, kEventSlotCount);
  sender_->setDisconnectCallback([this] {
    std::lock_guard lock(mutex_);
    lost_ = true;
    senderConnected_ = false;
    wake_.notify_all();
  });
  senderThread_ = std::thread([this] { connectSender(); });
}

ServerLink::~ServerLink() {
  close();
  if (senderThread_.joinable()) senderThread_.join();
}

// Connects the event channel in 1000 ms slices; once connected, waits for the peer's loss
// and connects again.
void ServerLink::connectSender() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      lost_ = false;
    }
    uint32_t result = sender_->connect(ipc::detail::ChannelPair::kConnectSliceMs);
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (result == ipc::kQueueOk) {
      senderConnected_ = true;
      wake_.wait(lock, [&] { return stopping_ || lost_; });
    } else if (result != ipc::kQueueTimedOut) {
      wake_.wait_for(lock, std::chrono::milliseconds(ipc::detail::ChannelPair::kConnectSliceMs),
                     [&] { return stopping_; });
    }
  }
}

void ServerLink::close() {
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      // Being closed from inside a received call: another thread (the destructor's) waits
      // until that close is done, so that nothing it uses is freed under it.
      if (!receiver_->onReceivingThread()) wake_.wait(lock, [&] { return closed_; });
      return;
    }
    stopping_ = true;
    wake_.notify_all();
  }
  receiver_->close();
  sender_->stop();  // ends a connect in progress
  senderConnected_ = false;
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

bool ServerLink::onReceivingThread() const { return receiver_->onReceivingThread(); }

bool ServerLink::isClosed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

uint64_t ServerLink::callsTaken() const { return receiver_->receiver().callsTaken(); }

bool ServerLink::isConnected() const { return receiver_->isConnected() && senderConnected_; }

void ServerLink::sendMessage(const std::string& text) {
  if (!senderConnected_) {
    SV_LOG(WRN, "htmlengine", "no server on the event channel: a page message is dropped");
    return;
  }
  sender_->send(engineCallKey("sendMessageCallback"), text);
}

void ServerLink::sendKeyDown(int32_t windowsKeyCode, int32_t isSystemKey, bool shift,
                             bool control, bool alt) {
  if (!senderConnected_) return;
  sender_->send(engineCallKey("onKeyDownEvent"), windowsKeyCode, isSystemKey, shift, control, alt);
}

}  // namespace htmlengine
