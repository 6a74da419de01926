#pragma once
// The WebSocket client side of one page connection (websocketpp), without a socket of its
// own: the page hands it the bytes the server sent and writes out the bytes it asks for. Its
// calls may come from any thread, one at a time; the handlers run inside them and must not
// call back. Its implementation is compiled as C++17: websocketpp 0.8 does not build as
// C++20.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PageProtocol {
 public:
  struct Handlers {
    // Bytes for the server; false when they could not be written.
    std::function<bool(const char* data, size_t length)> write;
    // The handshake has ended: admitted or not, with the HTTP status of the server's answer.
    std::function<void(bool admitted, int status)> settled;
    std::function<void(std::string text)> message;
    std::function<void()> closed;
    // The connection is over: the socket may be shut.
    std::function<void()> shutdown;
  };

  explicit PageProtocol(Handlers handlers);
  ~PageProtocol();
  PageProtocol(const PageProtocol&) = delete;
  PageProtocol& operator=(const PageProtocol&) = delete;

  // Writes the opening handshake for ws://<host>/ (Host "127.0.0.1:<port>" when `host` is
  // empty); false when none can be made.
  bool start(uint16_t port, const std::vector<std::string>& subprotocols, const std::string& origin,
             const std::string& host = "");
  // What the server sent, and the end of it.
  void received(const char* data, size_t length);
  void ended();

  std::string subprotocol();
  void send(const std::string& text);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
