#pragma once
// A page for the tests: a WebSocket client that connects to the server on 127.0.0.1 with the
// subprotocols and Origin it is given, and collects what the server sends. The protocol is
// websocketpp's (PageProtocol.cpp, the one file that includes it); the page's own socket
// and reader thread carry its bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class TestPage {
 public:
  TestPage();
  ~TestPage();
  // True when the handshake was admitted. The socket goes to 127.0.0.1:<port>; `host`, when
  // given, is what the handshake names instead (its Host header).
  bool connect(uint16_t port, const std::vector<std::string>& subprotocols,
               const std::string& origin = "", const std::string& host = "");
  // The HTTP status the server answered the handshake with (101 when admitted).
  int handshakeStatus();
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

// The HTTP status with which 127.0.0.1:<port> answers a page's handshake with `subprotocols`
// made by a child process that first changes to `user` (so the test must run as root): how a
// process of another local user is answered. -1 when the child could not change user, connect
// or read an answer.
int handshakeStatusAsUser(uint16_t port, uid_t user, const std::vector<std::string>& subprotocols);
