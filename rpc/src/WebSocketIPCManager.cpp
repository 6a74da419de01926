#include "rpc/WebSocketIPCManager.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "rpc/RpcNames.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace FaldrinRPC {

struct WebSocketIPCManager::Io {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  std::unique_ptr<TransportLayer::PolicyListener> policy;
  std::thread thread;
};

WebSocketIPCManager::WebSocketIPCManager()
    : transport_(std::make_shared<TransportLayer::WebSocketTransport>()),
      io_(std::make_unique<Io>()) {
  watcher_ = makeSessionWatcher(*this);
  watcher_->registerNotifications();
}

WebSocketIPCManager::~WebSocketIPCManager() {
  watcher_->unregisterNotifications();
  endpoint_.reset();
  if (queue_ && queueId_ != 0) queue_->release(queueId_);
  queue_.reset();
  if (io_->thread.joinable()) {
    io_->work.reset();
    io_->context.stop();
    io_->thread.join();  // joined, never left running
  }
}

void WebSocketIPCManager::setSessionActive(bool active) { transport_->setSessionActive(active); }

void WebSocketIPCManager::start(const std::string& port, const std::string& securePort) {
  port_ = port;
  securePort_ = securePort;
  transport_->setPorts(port);
  sending_ = false;
  endpoint_ = std::make_shared<FaldrinIPCManager>(
      [this](int32_t id, const std::string& text) { sendText(id, text); },
      [this](int32_t id, const void* data, size_t length) { return sendBinary(id, data, length); });
  registerMethods();

  TransportLayer::OriginPolicy origins(
      *MoxConfig::optionalString(rpcnames::kAllowedOriginsKey, ""));
  transport_->setOriginPolicy(origins);
  if (servesCrossDomainPolicy()) {
    try {
      int policyPort =
          MoxConfig::optionalInt(rpcnames::kPolicyPortKey, rpcnames::kDefaultPolicyPort, 0, 65535);
      io_->policy = std::make_unique<TransportLayer::PolicyListener>(
          &io_->context, static_cast<uint16_t>(policyPort),
          TransportLayer::policyReply(origins, port));
    } catch (const std::exception& error) {
      SV_LOG(WRN, "le", "no cross-domain policy listener: %s", error.what());
    }
  }

  queue_ = std::make_shared<orbel::util::AsyncCallbackQueue>();
  queue_->reRegister(queueId_);
  io_->thread = std::thread([this] {
    try {
      io_->context.run();
    } catch (const std::exception& error) {
      SV_LOG(ERR, "le", "policy listener stopped: %s", error.what());
    }
  });

  int result = transport_->start(this);
  if (result != TransportLayer::WebSocketTransport::kDone) {
    SV_LOG(ERR, "le", "cannot listen on 127.0.0.1 port %s (result %d)", port.c_str(), result);
    stop();
    throw TransportStartException(result);
  }
}

void WebSocketIPCManager::stop() {
  transport_->stop();
  io_->work.reset();
  io_->context.stop();
  if (io_->thread.joinable()) io_->thread.join();
  io_->policy.reset();
  if (queue_) {
    queue_->release(queueId_);  // texts still queued are dropped
    queue_.reset();
  }
  if (endpoint_) endpoint_->impl().methods().clear();
}

uint16_t WebSocketIPCManager::policyPort() const { return io_->policy ? io_->policy->port() : 0; }

void WebSocketIPCManager::onOpen(int32_t connectionId) {
  sending_ = true;
  connectionOpened(connectionId);
}

void WebSocketIPCManager::onClose(int32_t connectionId) { connectionClosed(connectionId); }

void WebSocketIPCManager::onText(int32_t connectionId, const std::string& text) {
  std::shared_ptr<FaldrinIPCManager> endpoint = endpoint_;
  if (!endpoint) return;
  if (!text.empty() && text[0] == '@') {
    endpoint->textReceived(connectionId, text.substr(1));  // at once, on the transport thread
    return;
  }
  postToWorker([endpoint, connectionId, text] { endpoint->textReceived(connectionId, text); });
}

void WebSocketIPCManager::postToWorker(std::function<void()> work) {
  if (queue_) queue_->post(std::move(work), queueId_);
}

void WebSocketIPCManager::sendText(int32_t connectionId, const std::string& text) {
  if (sending_) transport_->sendText(connectionId, text);
}

bool WebSocketIPCManager::sendBinary(int32_t connectionId, const void* data, size_t length) {
  if (!sending_) return true;
  return transport_->sendBinary(connectionId, data, static_cast<uint32_t>(length)) ==
         TransportLayer::WebSocketTransport::kDone;
}

}  // namespace FaldrinRPC
