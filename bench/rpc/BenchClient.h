#pragma once
// A lean blocking WebSocket client for the benchmark: one socket, the opening handshake, masked
// text frames out, whole frames in, no thread of its own, so that it adds as little as
// possible to the round trip it measures (the same for both servers). Received bytes are read
// in large pieces and frames cut from them, so a reply that arrives in one segment costs one
// recv whatever its length (reading the header and the payload apart would cost a reply of
// more than 125 bytes, with its extended length, one system call more than a shorter one).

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
  // Makes at least `length` unread bytes available in buffer_, reading as much as arrives.
  void fill(size_t length);

  static constexpr size_t kPiece = 64 * 1024;  // what one recv may take at most, at least
  int socket_ = -1;
  std::vector<char> buffer_;  // received bytes in [read_, end_); those before read_ are taken
  size_t read_ = 0;
  size_t end_ = 0;
  std::string frame_;  // the frame being sent, kept to reuse its room
};
