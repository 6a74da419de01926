#include "BenchClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

BenchClient::BenchClient(uint16_t port, const std::vector<std::string>& subprotocols) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("no socket");
  int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (!subprotocols.empty()) {
    request += "Sec-WebSocket-Protocol: ";
    for (size_t i = 0; i < subprotocols.size(); ++i) request += (i ? ", " : "") + subprotocols[i];
    request += "\r\n";
  }
  request += "\r\n";
  writeAll(request.data(), request.size());
  std::string answer;
  char chunk[4096];
  size_t end;
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
    if (got <= 0) throw std::runtime_error("the handshake was not answered");
    answer.append(chunk, static_cast<size_t>(got));
  }
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0)
    throw std::runtime_error("refused: " + answer.substr(0, answer.find("\r\n")));
  buffer_.assign(answer.begin() + static_cast<std::ptrdiff_t>(end + 4), answer.end());
  end_ = buffer_.size();
}

BenchClient::~BenchClient() {
  if (socket_ >= 0) ::close(socket_);
}

void BenchClient::writeAll(const char* data, size_t length) {
  while (length > 0) {
    ssize_t sent = ::send(socket_, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw std::runtime_error("send failed");
    data += sent;
    length -= static_cast<size_t>(sent);
  }
}

void BenchClient::fill(size_t length) {
  if (end_ - read_ >= length) return;
  // The unread bytes to the front; room for the rest of `length` and more (never cleared:
  // recv writes it).
  std::memmove(buffer_.data(), buffer_.data() + read_, end_ - read_);
  end_ -= read_;
  read_ = 0;
  if (buffer_.size() < std::max(length, kPiece)) buffer_.resize(std::max(length, kPiece));
  while (end_ < length) {
    ssize_t got = ::recv(socket_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the connection ended");
    end_ += static_cast<size_t>(got);
  }
}

void BenchClient::send(const std::string& text) {
  // A client frame: FIN and text, the mask bit, the length, the key, the masked payload.
  std::string& frame = frame_;
  frame.clear();
  frame.reserve(text.size() + 14);
  frame.push_back(static_cast<char>(0x81));
  uint64_t length = text.size();
  if (length < 126) {
    frame.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>(length >> shift));
  }
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  frame.append(reinterpret_cast<const char*>(key), 4);
  size_t start = frame.size();
  frame += text;
  for (size_t i = 0; i < text.size(); ++i) frame[start + i] ^= static_cast<char>(key[i & 3]);
  writeAll(frame.data(), frame.size());
}

std::string BenchClient::receive() {
  while (true) {
    fill(2);
    const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + read_);
    uint64_t length = head[1] & 0x7F;
    size_t headLength = 2;
    if (length == 126 || length == 127) {
      size_t bytes = length == 126 ? 2 : 8;
      headLength += bytes;
      fill(headLength);
      head = reinterpret_cast<const unsigned char*>(buffer_.data() + read_);
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = length << 8 | head[2 + i];
    }
    if (head[1] & 0x80) throw std::runtime_error("a masked frame from the server");
    const int opcode = head[0] & 0x0F;
    const bool final = head[0] & 0x80;
    fill(headLength + length);
    std::string payload(buffer_.data() + read_ + headLength, length);
    read_ += headLength + length;
    if (opcode == 1 && final) return payload;
    if (opcode == 8) throw std::runtime_error("the server closed the connection");
    if (opcode != 9 && opcode != 10) throw std::runtime_error("a fragmented message");
  }
}
