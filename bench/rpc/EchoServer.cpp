#include "EchoServer.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <thread>

struct EchoServer::Impl {
  using Server = websocketpp::server<websocketpp::config::asio>;
  Server server;
  std::thread thread;
  uint16_t port = 0;
};

EchoServer::EchoServer() : impl_(std::make_unique<Impl>()) {
  Impl::Server& server = impl_->server;
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  server.init_asio();
  server.set_reuse_addr(true);
  server.set_message_handler(
      [&server](websocketpp::connection_hdl handle, Impl::Server::message_ptr message) {
        websocketpp::lib::error_code error;
        server.send(handle, message->get_payload(), message->get_opcode(), error);
      });
  server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  server.start_accept();
  boost::system::error_code error;
  impl_->port = server.get_local_endpoint(error).port();
  impl_->thread = std::thread([&server] { server.run(); });
}

EchoServer::~EchoServer() {
  impl_->server.stop();
  impl_->thread.join();
}

uint16_t EchoServer::port() const { return impl_->port; }
