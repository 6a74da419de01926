#include "TestPage.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct TestPage::Impl {
  using Client = websocketpp::client<websocketpp::config::asio_client>;

  Impl() {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_open_handler([this](websocketpp::connection_hdl h) { settle(h, true); });
    client_.set_fail_handler([this](websocketpp::connection_hdl h) { settle(h, false); });
    client_.set_close_handler([this](websocketpp::connection_hdl) {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    });
    client_.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message->get_payload());
      changed_.notify_all();
    });
  }

  ~Impl() {
    close();
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // True when the handshake was admitted.
  bool connect(uint16_t port, const std::vector<std::string>& subprotocols,
               const std::string& origin = "") {
    websocketpp::lib::error_code error;
    Client::connection_ptr connection =
        client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", error);
    if (error) return false;
    for (const auto& protocol : subprotocols) connection->add_subprotocol(protocol);
    if (!origin.empty()) connection->replace_header("Origin", origin);
    client_.connect(connection);
    thread_ = std::thread([this] { client_.run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return settled_; });
    return open_;
  }

  std::string subprotocol() {
    return client_.get_con_from_hdl(handle_)->get_response_header("Sec-WebSocket-Protocol");
  }

  void send(const std::string& text) {
    client_.send(handle_, text, websocketpp::frame::opcode::text);
  }

  // The next message, or "" after the time-out.
  std::string next(int milliseconds = 30000) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return !messages_.empty(); }))
      return "";
    std::string message = messages_.front();
    messages_.pop_front();
    return message;
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (!open_ || closed_) return;
    websocketpp::lib::error_code error;
    client_.close(handle_, websocketpp::close::status::normal, "", error);
  }

  bool waitClosed(int milliseconds = 10000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return closed_; });
  }

  void settle(websocketpp::connection_hdl handle, bool open) {
    std::lock_guard lock(mutex_);
    handle_ = handle;
    open_ = open;
    settled_ = true;
    changed_.notify_all();
  }

  Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  websocketpp::connection_hdl handle_;
  bool settled_ = false, open_ = false, closed_ = false;
  std::deque<std::string> messages_;
};

TestPage::TestPage() : impl_(std::make_unique<Impl>()) {}
TestPage::~TestPage() = default;
bool TestPage::connect(uint16_t port, const std::vector<std::string>& subprotocols,
                       const std::string& origin) {
  return impl_->connect(port, subprotocols, origin);
}
std::string TestPage::subprotocol() { return impl_->subprotocol(); }
void TestPage::send(const std::string& text) { impl_->send(text); }
std::string TestPage::next(int milliseconds) { return impl_->next(milliseconds); }
void TestPage::close() { impl_->close(); }
bool TestPage::waitClosed(int milliseconds) { return impl_->waitClosed(milliseconds); }
