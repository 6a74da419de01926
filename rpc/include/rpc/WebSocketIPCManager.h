#pragma once
// The transport side of the server object: the WebSocket listener, the worker queue on
// which page requests run one at a time, the policy listener, and the page endpoint.

#include "common/AsyncCallbackQueue.h"
#include "common/Exceptions.h"
#include "rpc/Endpoint.h"
#include "rpc/SessionWatch.h"
#include "rpc/WebSocketTransport.h"

#include <memory>
#include <string>
#include <thread>

namespace FaldrinRPC {

// The WebSocket listener could not be started: no port of the list could be opened (code 2)
// or listening failed (code 4).
class TransportStartException : public orbel::util::BaseException {
 public:
  explicit TransportStartException(int code) : code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class WebSocketIPCManager : public SessionListener, public TransportLayer::TransportListener {
 public:
  WebSocketIPCManager();
  ~WebSocketIPCManager() override;

  void setSessionActive(bool active) override;
  // Starts the listeners; throws TransportStartException when the WebSocket port cannot
  // be listened on. The secure port is kept and not used: there is no TLS listener.
  virtual void start(const std::string& port, const std::string& securePort);
  virtual void stop();
  virtual void registerMethods() = 0;
  virtual void connectionClosed(int32_t connectionId) = 0;
  virtual void connectionOpened(int32_t connectionId) = 0;

  // Transport events (on the transport's thread).
  void onClose(int32_t connectionId) override;
  void onText(int32_t connectionId, const std::string& text) override;
  void onOpen(int32_t connectionId) override;

  // Sends to a page connection (-1: every one); dropped while no page has connected.
  void sendText(int32_t connectionId, const std::string& text);
  bool sendBinary(int32_t connectionId, const void* data, size_t length);

  std::shared_ptr<FaldrinIPCManager> pageEndpoint() const { return endpoint_; }
  TransportLayer::WebSocketTransport& transport() { return *transport_; }
  uint16_t policyPort() const;

 protected:
  // Runs `work` on the worker queue, after what is already queued.
  void postToWorker(std::function<void()> work);
  // Whether start also opens the cross-domain policy listener.
  virtual bool servesCrossDomainPolicy() const { return true; }

 private:
  std::shared_ptr<FaldrinIPCManager> endpoint_;
  std::shared_ptr<SessionWatcher> watcher_;
  std::string port_;
  std::string securePort_;
  std::shared_ptr<TransportLayer::WebSocketTransport> transport_;
  std::atomic<bool> sending_{false};  // a connection has opened: sends may go out
  struct Io;
  std::unique_ptr<Io> io_;  // the manager's own I/O context, its thread and the policy listener
  std::shared_ptr<orbel::util::AsyncCallbackQueue> queue_;
  unsigned queueId_ = 0;
};

}  // namespace FaldrinRPC
