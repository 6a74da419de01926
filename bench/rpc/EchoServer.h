#pragma once
// The reference: a websocketpp server on 127.0.0.1 that sends every text message back, run by
// one I/O thread (EchoServer.cpp is the one file of the benchmark that includes websocketpp).

#include <cstdint>
#include <memory>

class EchoServer {
 public:
  EchoServer();  // listening on a free port once constructed
  ~EchoServer();
  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
