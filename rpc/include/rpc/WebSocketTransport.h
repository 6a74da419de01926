#pragma once
// The WebSocket listener on the loopback interface that the service page connects to.
//
// Admission is decideAdmission's (rpc/Admission.h); a refused handshake is answered 403.

#include "rpc/OriginPolicy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TransportLayer {

class TransportListener {
 public:
  virtual ~TransportListener() = default;
  virtual void onClose(int32_t connectionId) = 0;
  // The text is the listener's to keep (moved from the received message).
  virtual void onText(int32_t connectionId, std::string&& text) = 0;
  virtual void onOpen(int32_t connectionId) = 0;
};

class WebSocketTransport {
 public:
  enum Result : int { kDone = 0, kNoPort = 2, kFailure = 4, kNoBuffer = 6, kDropped = 7 };

  WebSocketTransport();
  virtual ~WebSocketTransport();
  WebSocketTransport(const WebSocketTransport&) = delete;
  WebSocketTransport& operator=(const WebSocketTransport&) = delete;

  // Starts the listening thread and waits until it listens (kDone) or has failed to
  // (kNoPort: no port of the list could be opened; kFailure).
  virtual int start(TransportListener* listener);
  virtual int sendText(int32_t connectionId, const std::string& text);  // -1: every connection
  // The same, taking the text into the frame instead of copying it.
  int sendText(int32_t connectionId, std::string&& text);
  virtual int sendBinary(int32_t connectionId, const void* data, uint32_t length);
  virtual int stop();
  // Appends the comma-separated ports; 1 when a piece is not a number (parsing stops there).
  virtual int setPorts(const std::string& text);
  virtual void setSessionActive(bool active);

  // Runs `work` at once on the calling thread, which must be the transport's (inside a
  // listener call). Should `work` last longer than the standby delay, a standby thread runs
  // the I/O loop meanwhile, so the other connections keep being served; events of the
  // connection whose call this is still wait for it. One watched call at a time (the manager
  // runs them under its request lock).
  template <class Work>
  void runWatched(Work&& work) {
    WatchedCall call(*this);
    std::forward<Work>(work)();
  }
  static constexpr int kStandbyDelayMilliseconds = 20;

  void setOriginPolicy(OriginPolicy policy);
  uint16_t listeningPort() const;  // 0 while not listening
  size_t connectionCount() const;

 private:
  struct Impl;
  // Marks a watched call on the transport thread for as long as it lives (runWatched).
  class WatchedCall {
   public:
    explicit WatchedCall(WebSocketTransport& transport);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

   private:
    Impl& impl_;
  };
  std::unique_ptr<Impl> impl_;
};

// Answers cross-domain policy requests on its own port (127.0.0.1).
class PolicyListener {
 public:
  // `ioContext` is a boost::asio::io_context owned by the caller; throws std::exception
  // when the port cannot be bound.
  PolicyListener(void* ioContext, uint16_t port, std::string reply);
  ~PolicyListener();
  uint16_t port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace TransportLayer
