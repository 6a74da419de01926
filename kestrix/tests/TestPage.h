#pragma once
// A page for the tests: a WebSocket client (websocketpp) that connects to the server with
// the subprotocols and Origin it is given, and collects what the server sends. Its
// implementation is compiled as C++17: websocketpp 0.8 does not build as C++20.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TestPage {
 public:
  TestPage();
  ~TestPage();
  // True when the handshake was admitted.
  bool connect(uint16_t port, const std::vector<std::string>& subprotocols,
               const std::string& origin = "");
  std::string subprotocol();
  void send(const std::string& text);
  // The next message, or "" after the time-out.
  std::string next(int milliseconds = 30000);
  void close();
  bool waitClosed(int milliseconds = 10000);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
