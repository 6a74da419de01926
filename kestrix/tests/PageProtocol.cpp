#include "PageProtocol.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/core_client.hpp>

#include <mutex>

struct PageProtocol::Impl {
  using Client = websocketpp::client<websocketpp::config::core_client>;

  explicit Impl(Handlers h) : handlers(std::move(h)) {
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.set_open_handler([this](websocketpp::connection_hdl) { handlers.settled(true, 101); });
    client.set_fail_handler([this](websocketpp::connection_hdl handle) {
      websocketpp::lib::error_code error;
      Client::connection_ptr failed = client.get_con_from_hdl(handle, error);
      handlers.settled(false, failed ? static_cast<int>(failed->get_response_code()) : 0);
    });
    client.set_close_handler([this](websocketpp::connection_hdl) { handlers.closed(); });
    client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
      handlers.message(message->get_payload());
    });
  }

  Handlers handlers;
  // One call at a time: the stream transport leaves the connection to its caller's threads
  // (the page's reader and the test), and the handlers run inside the calls.
  std::mutex mutex;
  Client client;
  Client::connection_ptr connection;
};

PageProtocol::PageProtocol(Handlers handlers)
    : impl_(std::make_unique<Impl>(std::move(handlers))) {}
PageProtocol::~PageProtocol() = default;

bool PageProtocol::start(uint16_t port, const std::vector<std::string>& subprotocols,
                         const std::string& origin, const std::string& host) {
  std::lock_guard lock(impl_->mutex);
  websocketpp::lib::error_code error;
  std::string authority = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  Impl::Client::connection_ptr connection =
      impl_->client.get_connection("ws://" + authority + "/", error);
  if (error) return false;
  for (const auto& protocol : subprotocols) connection->add_subprotocol(protocol);
  if (!origin.empty()) connection->replace_header("Origin", origin);
  Handlers& handlers = impl_->handlers;
  connection->set_write_handler(
      [&handlers](websocketpp::connection_hdl, const char* data, size_t length) {
        return handlers.write(data, length) ? websocketpp::lib::error_code()
                                            : websocketpp::transport::error::make_error_code(
                                                  websocketpp::transport::error::general);
      });
  connection->set_shutdown_handler([&handlers](websocketpp::connection_hdl) {
    handlers.shutdown();
    return websocketpp::lib::error_code();
  });
  impl_->connection = connection;
  impl_->client.connect(connection);
  return true;
}

void PageProtocol::received(const char* data, size_t length) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->connection) return;
  while (length > 0) {
    size_t used = impl_->connection->read_some(data, length);
    if (used == 0) return;  // the connection reads no more
    data += used;
    length -= used;
  }
}

void PageProtocol::ended() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->connection) impl_->connection->eof();
}

std::string PageProtocol::subprotocol() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->connection) return "";
  return impl_->connection->get_response_header("Sec-WebSocket-Protocol");
}

void PageProtocol::send(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->connection) impl_->connection->send(text, websocketpp::frame::opcode::text);
}

void PageProtocol::close() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->connection) return;
  websocketpp::lib::error_code error;
  impl_->connection->close(websocketpp::close::status::normal, "", error);
}
