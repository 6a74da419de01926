#pragma once
// A lean blocking WebSocket client for the benchmark: one socket, the opening handshake, masked
// text frames out, whole frames in, no thread of its own, so that it adds as little as
// possible to the round trip it measures (the same for both servers).

#include <cstdint>
#include <string>
#include <vector>

class BenchClient {
 public:
  // Connects to 127.0.0.1:<port> and completes the handshake offering `subprotocols`; throws
  // std::runtime_error when refused or when the connection fails.
  BenchClient(uint16_t port, const std::vector<std::string>& subprotocols);
  ~BenchClient();
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  void send(const std::string& text);
  // The next text message (control frames are skipped).
  std::string receive();

 private:
  void writeAll(const char* data, size_t length);
  void readExactly(char* data, size_t length);

  int socket_ = -1;
  std::string buffered_;  // read past the handshake's end
};
