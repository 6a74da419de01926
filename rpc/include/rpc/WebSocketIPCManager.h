#pragma once
// The transport side of the server object: the WebSocket listener, the worker queue, the
// policy listener, and the page endpoint.
//
// Page requests run one at a time (texts marked "@" aside), and each connection's requests
// in the order they arrived. A small request of a connection with nothing waiting runs at
// once on the transport's thread when no other request is running (the transport's standby
// keeps the I/O loop going should it be slow); otherwise it waits on the worker queue behind
// the connection's earlier ones. A large request is parsed on a queue of its own, outside the
// one-at-a-time rule, so that it delays no other connection while it is read; the
// connection's later texts wait for it. docs/design/rpc.md says why this is safe.

#include "common/AsyncCallbackQueue.h"
#include "common/Exceptions.h"
#include "rpc/Endpoint.h"
#include "rpc/SessionWatch.h"
#include "rpc/WebSocketTransport.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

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
  void onText(int32_t connectionId, std::string&& text) override;
  void onOpen(int32_t connectionId) override;

  // Sends to a page connection (-1: every one); dropped while no page has connected.
  void sendText(int32_t connectionId, const std::string& text);
  void sendText(int32_t connectionId, std::string&& text);  // the text is taken
  bool sendBinary(int32_t connectionId, const void* data, size_t length);

  std::shared_ptr<FaldrinIPCManager> pageEndpoint() const { return endpoint_; }
  TransportLayer::WebSocketTransport& transport() { return *transport_; }
  uint16_t policyPort() const;

  // Texts longer than this are parsed on the parse queue; shorter ones may run at once.
  static constexpr size_t kLargeText = 64 * 1024;

 protected:
  // Runs `work` on the worker queue, after what is already queued there, one at a time with
  // the page requests.
  void postToWorker(std::function<void()> work);
  // The same, after every text of the connection received so far.
  void postAfterConnection(int32_t connectionId, std::function<void()> work);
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
  // What a connection has that is not finished: items on the worker queue, a large text being
  // parsed, and the items that wait for that parse. A connection without an entry is idle.
  struct Lane;
  // Runs a small text on the calling (transport) thread when no other request is running,
  // releasing `lanes` (held by the caller, or null) first; false, the text untouched, when
  // one is.
  bool runAtOnce(FaldrinIPCManager& endpoint, int32_t connectionId, std::string& text,
                 std::unique_lock<std::mutex>* lanes);
  // `large`: `work` is the parse of a large text, which ends in parsed().
  void append(int32_t connectionId, std::function<void()> work, bool large);
  void schedule(Lane& lane, int32_t connectionId, std::function<void()> work, bool large);
  void parsed(int32_t connectionId, std::function<void()> dispatch);
  void finished(int32_t connectionId);
  void dropQueues();

  std::mutex handlerMutex_;  // held while a page request (or posted work) runs
  std::mutex lanesMutex_;    // guards lanes_, queue_, queueId_, parseQueue_, parseQueueId_
  std::unordered_map<int32_t, std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> laneCount_{0};  // lanes_.size(), written under lanesMutex_, read without
  std::shared_ptr<orbel::util::AsyncCallbackQueue> queue_;
  unsigned queueId_ = 0;
  std::shared_ptr<orbel::util::AsyncCallbackQueue> parseQueue_;
  unsigned parseQueueId_ = 0;
};

}  // namespace FaldrinRPC
