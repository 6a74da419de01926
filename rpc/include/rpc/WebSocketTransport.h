#pragma once
// The WebSocket listener on the loopback interface that the service page connects to.
//
// Admission: a handshake that carries an Origin header must come from an allowed origin
// (loopback http/https pages and file:// pages, plus the configured ones). Then the
// subprotocols decide: "SvDrm.WebSockets" is selected when offered; every
// "osusername."-prefixed value must name the expected (hashed) user, the first mismatch
// refuses; a page that names no user is admitted only while the session is active.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TransportLayer {

class TransportListener {
 public:
  virtual ~TransportListener() = default;
  virtual void onClose(int32_t connectionId) = 0;
  virtual void onText(int32_t connectionId, const std::string& text) = 0;
  virtual void onOpen(int32_t connectionId) = 0;
};

// Origins a page may come from. Entries are "scheme://host" (any port) or
// "scheme://host:port"; matching ignores letter case.
class OriginPolicy {
 public:
  // The built-in loopback and file:// entries plus the comma-separated `extra` ones.
  explicit OriginPolicy(const std::string& extra = "");
  bool allows(const std::string& origin) const;
  // Hosts of the entries, for the cross-domain policy answer.
  std::vector<std::string> hosts() const;

 private:
  std::vector<std::string> entries_;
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
  virtual int sendBinary(int32_t connectionId, const void* data, uint32_t length);
  virtual int stop();
  // Appends the comma-separated ports; 1 when a piece is not a number (parsing stops there).
  virtual int setPorts(const std::string& text);
  virtual void setSessionActive(bool active);

  void setOriginPolicy(OriginPolicy policy);
  uint16_t listeningPort() const;  // 0 while not listening
  size_t connectionCount() const;

 private:
  struct Impl;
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

// The policy answer for the allowed hosts and the WebSocket port.
std::string policyReply(const OriginPolicy& origins, const std::string& port);

}  // namespace TransportLayer
