// The page's socket, its reader thread and what it collects; the WebSocket protocol is
// PageProtocol's.

#include "TestPage.h"

#include "PageProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct TestPage::Impl {
  Impl()
      : protocol_({[this](const char* data, size_t length) { return write(data, length); },
                   [this](bool admitted, int status) { settle(admitted, status); },
                   [this](std::string text) {
                     std::lock_guard lock(mutex_);
                     messages_.push_back(std::move(text));
                     changed_.notify_all();
                   },
                   [this] {
                     std::lock_guard lock(mutex_);
                     closed_ = true;
                     changed_.notify_all();
                   },
                   [this] { shutdownSocket(); }}) {}

  ~Impl() {
    close();
    shutdownSocket();
    if (reader_.joinable()) reader_.join();
    if (socket_ >= 0) ::close(socket_);
  }

  bool connect(uint16_t port, const std::vector<std::string>& subprotocols,
               const std::string& origin, const std::string& host) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return false;
    if (!protocol_.start(port, subprotocols, origin, host)) return false;
    reader_ = std::thread([this] { read(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return settled_; });
    return open_;
  }

  std::string subprotocol() { return protocol_.subprotocol(); }
  int handshakeStatus() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void send(const std::string& text) { protocol_.send(text); }

  std::string next(int milliseconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return !messages_.empty(); }))
      return "";
    std::string message = messages_.front();
    messages_.pop_front();
    return message;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      if (!open_ || closed_) return;
    }
    protocol_.close();  // without the lock: the protocol may report the close at once
  }

  bool waitClosed(int milliseconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return closed_; });
  }

 private:
  void settle(bool open, int status) {
    std::lock_guard lock(mutex_);
    open_ = open;
    status_ = status;
    settled_ = true;
    changed_.notify_all();
  }

  // What the server sends, until it closes the connection or the page shuts its socket.
  void read() {
    char buffer[16384];
    for (;;) {
      ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
      if (count > 0) {
        protocol_.received(buffer, static_cast<size_t>(count));
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    protocol_.ended();
  }

  // Inside the protocol's calls, which come one at a time.
  bool write(const char* data, size_t length) {
    while (length > 0) {
      ssize_t count = ::send(socket_, data, length, MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      data += count;
      length -= static_cast<size_t>(count);
    }
    return true;
  }

  void shutdownSocket() {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false, open_ = false, closed_ = false;
  int status_ = 0;
  std::deque<std::string> messages_;
  int socket_ = -1;
  PageProtocol protocol_;
  std::thread reader_;
};

TestPage::TestPage() : impl_(std::make_unique<Impl>()) {}
TestPage::~TestPage() = default;
bool TestPage::connect(uint16_t port, const std::vector<std::string>& subprotocols,
                       const std::string& origin, const std::string& host) {
  return impl_->connect(port, subprotocols, origin, host);
}
int TestPage::handshakeStatus() { return impl_->handshakeStatus(); }
std::string TestPage::subprotocol() { return impl_->subprotocol(); }
void TestPage::send(const std::string& text) { impl_->send(text); }
std::string TestPage::next(int milliseconds) { return impl_->next(milliseconds); }
void TestPage::close() { impl_->close(); }
bool TestPage::waitClosed(int milliseconds) { return impl_->waitClosed(milliseconds); }

int handshakeStatusAsUser(uint16_t port, uid_t user, const std::vector<std::string>& subprotocols) {
  // Everything the child needs is made before the fork: after it, a threaded program's child
  // may only make system calls.
  std::string protocols;
  for (const std::string& protocol : subprotocols)
    protocols += (protocols.empty() ? "" : ", ") + protocol;
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
      (protocols.empty() ? "" : "Sec-WebSocket-Protocol: " + protocols + "\r\n") + "\r\n";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return -1;
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(answer[0]);
    gid_t group = static_cast<gid_t>(user);
    if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(3);
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) ::_exit(4);
      sent += static_cast<size_t>(n);
    }
    char line[12];  // "HTTP/1.1 101"
    size_t held = 0;
    while (held < sizeof line) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 10000) != 1) ::_exit(5);
      ssize_t n = ::recv(fd, line + held, sizeof line - held, 0);
      if (n <= 0) ::_exit(5);
      held += static_cast<size_t>(n);
    }
    (void)!::write(answer[1], line, sizeof line);
    ::_exit(0);
  }
  ::close(answer[1]);
  char line[12] = {};
  size_t held = 0;
  for (;;) {
    ssize_t n = ::read(answer[0], line + held, sizeof line - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
  }
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (held != sizeof line || std::string(line, 9) != "HTTP/1.1 ") return -1;
  int code = 0;
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}
