#include "rpc/WebSocketIPCManager.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "rpc/RpcNames.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace FaldrinRPC {

struct WebSocketIPCManager::Lane {
  struct Item {
    std::function<void()> work;  // a large text: its parse, for the parse queue
    bool large = false;
  };
  size_t queued = 0;      // items on the worker queue, not yet finished
  bool parsing = false;   // a large text is on the parse queue
  std::deque<Item> held;  // what arrived meanwhile, in order
  bool idle() const { return queued == 0 && !parsing && held.empty(); }
};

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
  dropQueues();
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
      [this](int32_t id, std::string&& text) { sendText(id, std::move(text)); },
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

  {
    std::lock_guard lock(lanesMutex_);
    queue_ = std::make_shared<orbel::util::AsyncCallbackQueue>();
    queue_->reRegister(queueId_);
    parseQueue_ = std::make_shared<orbel::util::AsyncCallbackQueue>();
    parseQueue_->reRegister(parseQueueId_);
  }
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
  dropQueues();  // texts still queued are dropped
  if (endpoint_) endpoint_->impl().methods().clear();
}

uint16_t WebSocketIPCManager::policyPort() const { return io_->policy ? io_->policy->port() : 0; }

void WebSocketIPCManager::onOpen(int32_t connectionId) {
  sending_ = true;
  connectionOpened(connectionId);
}

void WebSocketIPCManager::onClose(int32_t connectionId) { connectionClosed(connectionId); }

void WebSocketIPCManager::onText(int32_t connectionId, std::string&& text) {
  // The endpoint is set before the transport starts and kept until after it has stopped, so
  // what runs here may use it without holding a count; what is queued holds one.
  FaldrinIPCManager* const now = endpoint_.get();
  if (!now) return;
  if (!text.empty() && text[0] == '@') {
    now->textReceived(connectionId, text.substr(1));  // at once, on the transport thread
    return;
  }
  // No connection has a lane, so this one has nothing waiting. The lanes its earlier texts
  // made were made on this thread or on the standby in turn with it (websocketpp hands one
  // connection's messages over one at a time), so they are seen here; a count that is out of
  // date (a lane that has just finished) only sends the text the longer way, where the map
  // decides. A postAfterConnection from another thread meets this text in either order, as
  // it always has.
  if (text.size() <= kLargeText && laneCount_.load(std::memory_order_acquire) == 0 &&
      runAtOnce(*now, connectionId, text, nullptr))
    return;
  std::shared_ptr<FaldrinIPCManager> endpoint = endpoint_;
  if (text.size() > kLargeText) {
    append(
        connectionId,
        [this, endpoint, connectionId, taken = std::move(text)]() mutable {
          auto request = std::make_shared<JsonRPC::JsonRpcRequest>(std::move(taken));
          try {
            request->message();
          } catch (...) {
            // kept by the request: its dispatch answers the failure
          }
          endpoint->prepare(connectionId, request);  // and its parameters read
          parsed(connectionId, [endpoint, connectionId, request] {
            endpoint->requestReceived(connectionId, request);
          });
        },
        true);
    return;
  }
  {
    std::unique_lock lanes(lanesMutex_);
    if (queue_ && lanes_.find(connectionId) == lanes_.end() &&
        runAtOnce(*endpoint, connectionId, text, &lanes))
      return;
  }
  append(
      connectionId,
      [endpoint, connectionId, taken = std::move(text)]() mutable {
        endpoint->textReceived(connectionId, std::move(taken));
      },
      false);
}

bool WebSocketIPCManager::runAtOnce(FaldrinIPCManager& endpoint, int32_t connectionId,
                                    std::string& text, std::unique_lock<std::mutex>* lanes) {
  std::unique_lock handler(handlerMutex_, std::try_to_lock);
  if (!handler.owns_lock()) return false;
  if (lanes) lanes->unlock();  // the lanes are free while the request runs
  transport_->runWatched([&] { endpoint.textReceived(connectionId, std::move(text)); });
  return true;
}

void WebSocketIPCManager::postToWorker(std::function<void()> work) {
  std::lock_guard lock(lanesMutex_);
  if (!queue_) return;
  queue_->post(
      [this, work = std::move(work)] {
        std::lock_guard handler(handlerMutex_);
        work();
      },
      queueId_);
}

void WebSocketIPCManager::postAfterConnection(int32_t connectionId, std::function<void()> work) {
  append(connectionId, std::move(work), false);
}

void WebSocketIPCManager::append(int32_t connectionId, std::function<void()> work, bool large) {
  std::lock_guard lock(lanesMutex_);
  if (!queue_) return;
  std::unique_ptr<Lane>& slot = lanes_[connectionId];
  if (!slot) {
    slot = std::make_unique<Lane>();
    laneCount_.store(lanes_.size(), std::memory_order_release);
  }
  if (slot->parsing)
    slot->held.push_back({std::move(work), large});
  else
    schedule(*slot, connectionId, std::move(work), large);
}

void WebSocketIPCManager::schedule(Lane& lane, int32_t connectionId, std::function<void()> work,
                                   bool large) {
  if (large) {
    lane.parsing = true;
    parseQueue_->post(std::move(work), parseQueueId_);
    return;
  }
  ++lane.queued;
  queue_->post(
      [this, connectionId, work = std::move(work)] {
        {
          std::lock_guard handler(handlerMutex_);
          work();
        }
        finished(connectionId);
      },
      queueId_);
}

void WebSocketIPCManager::parsed(int32_t connectionId, std::function<void()> dispatch) {
  std::lock_guard lock(lanesMutex_);
  auto found = lanes_.find(connectionId);
  if (!queue_ || found == lanes_.end()) return;  // stopped meanwhile
  Lane& lane = *found->second;
  lane.parsing = false;
  schedule(lane, connectionId, std::move(dispatch), false);
  while (!lane.parsing && !lane.held.empty()) {
    Lane::Item item = std::move(lane.held.front());
    lane.held.pop_front();
    schedule(lane, connectionId, std::move(item.work), item.large);
  }
}

void WebSocketIPCManager::finished(int32_t connectionId) {
  std::lock_guard lock(lanesMutex_);
  auto found = lanes_.find(connectionId);
  if (found == lanes_.end()) return;
  --found->second->queued;
  if (found->second->idle()) {
    lanes_.erase(found);
    laneCount_.store(lanes_.size(), std::memory_order_release);
  }
}

void WebSocketIPCManager::dropQueues() {
  std::shared_ptr<orbel::util::AsyncCallbackQueue> queue, parseQueue;
  {
    std::lock_guard lock(lanesMutex_);
    if (parseQueue_) parseQueue_->release(parseQueueId_);
    if (queue_) queue_->release(queueId_);
    queue = std::move(queue_);
    parseQueue = std::move(parseQueue_);
    lanes_.clear();
    laneCount_.store(0, std::memory_order_release);
  }
  // Outside the lock: the last item of each queue may still be running and end in parsed or
  // finished.
  parseQueue.reset();
  queue.reset();
}

void WebSocketIPCManager::sendText(int32_t connectionId, const std::string& text) {
  if (sending_) transport_->sendText(connectionId, text);
}

void WebSocketIPCManager::sendText(int32_t connectionId, std::string&& text) {
  if (sending_) transport_->sendText(connectionId, std::move(text));
}

bool WebSocketIPCManager::sendBinary(int32_t connectionId, const void* data, size_t length) {
  if (!sending_) return true;
  return transport_->sendBinary(connectionId, data, static_cast<uint32_t>(length)) ==
         TransportLayer::WebSocketTransport::kDone;
}

}  // namespace FaldrinRPC
