// The page's socket, its reader thread and what it collects; the WebSocket protocol is
// PageProtocol's.

#include "TestPage.h"

#include "PageProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
