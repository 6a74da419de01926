#include "rpc/WebSocketTransport.h"

#include "common/Log.h"
#include "rpc/RpcNames.h"
#include "rpc/SessionWatch.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <future>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

namespace TransportLayer {
namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

OriginPolicy::OriginPolicy(const std::string& extra)
    : entries_{"http://127.0.0.1", "http://localhost", "https://127.0.0.1", "https://localhost",
               "file://"} {
  size_t start = 0;
  while (start <= extra.size()) {
    size_t comma = extra.find(',', start);
    std::string entry = lower(
        trim(extra.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (!entry.empty()) entries_.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

bool OriginPolicy::allows(const std::string& originText) const {
  std::string origin = lower(trim(originText));
  for (const std::string& entry : entries_) {
    if (origin == entry) return true;
    if (entry == "file://") continue;  // file pages have no host or port
    // The entry without a port admits every port of its host.
    size_t schemeEnd = entry.find("://");
    bool entryHasPort = entry.find(':', schemeEnd + 3) != std::string::npos;
    if (!entryHasPort && origin.size() > entry.size() + 1 &&
        origin.compare(0, entry.size(), entry) == 0 && origin[entry.size()] == ':' &&
        origin.find_first_not_of("0123456789", entry.size() + 1) == std::string::npos)
      return true;
  }
  return false;
}

std::vector<std::string> OriginPolicy::hosts() const {
  std::vector<std::string> hosts;
  for (const std::string& entry : entries_) {
    size_t schemeEnd = entry.find("://");
    if (schemeEnd == std::string::npos) continue;
    std::string host = entry.substr(schemeEnd + 3);
    if (host.empty()) continue;
    if (host[0] != '[') host = host.substr(0, host.find(':'));
    bool known = false;
    for (const auto& h : hosts) known = known || h == host;
    if (!known) hosts.push_back(host);
  }
  return hosts;
}

std::string policyReply(const OriginPolicy& origins, const std::string& port) {
  std::string reply = "<cross-domain-policy>";
  for (const std::string& host : origins.hosts())
    reply += "<allow-access-from domain=\"" + host + "\" to-ports=\"" + port + "\" />";
  return reply + "</cross-domain-policy>";
}

struct WebSocketTransport::Impl {
  Server server;
  std::thread thread;
  std::vector<uint32_t> ports;
  std::atomic<uint16_t> listening{0};
  std::atomic<bool> running{false};
  std::atomic<bool> sessionActive{false};
  TransportListener* listener = nullptr;
  std::string expectedUser = expectedUserName();
  OriginPolicy origins;

  mutable std::mutex mapMutex;  // guards connections, lastId and lastBinaryLength
  std::map<Handle, int32_t, std::owner_less<Handle>> connections;
  int32_t lastId = 0;
  uint32_t lastBinaryLength = 0;

  Impl() {
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
  }

  std::optional<int32_t> idOf(Handle handle) const {
    std::lock_guard lock(mapMutex);
    auto found = connections.find(handle);
    if (found == connections.end()) return std::nullopt;
    return found->second;
  }

  void opened(Handle handle) {
    int32_t id;
    {
      std::lock_guard lock(mapMutex);
      id = ++lastId;
      connections[handle] = id;
    }
    if (listener) listener->onOpen(id);
  }

  void closed(Handle handle) {
    std::optional<int32_t> id;
    {
      std::lock_guard lock(mapMutex);
      auto found = connections.find(handle);
      if (found == connections.end()) return;  // a failed handshake: nothing was reported
      id = found->second;
      connections.erase(found);
    }
    if (listener) listener->onClose(*id);
  }

  void received(Handle handle, Server::message_ptr message) {
    std::optional<int32_t> id = idOf(handle);
    if (listener && id) listener->onText(*id, message->get_payload());
  }

  bool admit(Handle handle) {
    Server::connection_ptr connection = server.get_con_from_hdl(handle);
    std::string origin = connection->get_origin();
    if (!origin.empty() && !origins.allows(origin)) {
      SV_LOG(WRN, "le", "refused a page from origin %s", origin.c_str());
      return false;
    }
    const std::vector<std::string>& offered = connection->get_requested_subprotocols();
    if (offered.empty()) return sessionActive;
    bool userSeen = false;
    std::string selected;
    for (const std::string& value : offered) {
      if (value.find(rpcnames::kSubprotocol) != std::string::npos) {
        selected = value;
      } else if (size_t mark = value.find(rpcnames::kUserNameMark); mark != std::string::npos) {
        userSeen = true;
        std::string name = value;
        name.erase(mark, std::strlen(rpcnames::kUserNameMark));
        if (name != expectedUser) return false;
      }
    }
    if (!selected.empty()) connection->select_subprotocol(selected);
    return userSeen || sessionActive;
  }

  int listenLoop(std::promise<int>& started) {
    bool reported = false;
    auto report = [&](int result) {
      if (!reported) started.set_value(result);
      reported = true;
      return result;
    };
    try {
      server.set_reuse_addr(true);
      server.init_asio();
      bool listeningNow = false;
      for (uint32_t port : ports) {
        websocketpp::lib::error_code error;
        server.listen(rpcnames::kListenHost, std::to_string(port), error);
        if (!error) {
          listeningNow = true;
          break;
        }
        server.stop_listening(error);
        server.reset();
      }
      if (!listeningNow) return report(kNoPort);
      websocketpp::lib::error_code error;
      server.start_accept(error);
      if (error) return report(kFailure);
      boost::system::error_code endpointError;
      auto endpoint = server.get_local_endpoint(endpointError);
      error = {};
      listening = endpointError ? 0 : endpoint.port();
      running = true;
      report(kDone);
      server.run();
      return running ? kFailure : kDone;
    } catch (const std::exception& error) {
      SV_LOG(ERR, "le", "WebSocket listener failed: %s", error.what());
      return report(kFailure);
    }
  }

  int send(int32_t id, const std::function<int(Handle)>& sendOne) {
    std::lock_guard lock(mapMutex);
    int result = kDone;
    for (const auto& [handle, connectionId] : connections) {
      if (id != -1 && connectionId != id) continue;
      result = sendOne(handle);
      if (id != -1) break;
    }
    return result;
  }
};

WebSocketTransport::WebSocketTransport() : impl_(std::make_unique<Impl>()) {}

WebSocketTransport::~WebSocketTransport() { stop(); }

void WebSocketTransport::setOriginPolicy(OriginPolicy policy) {
  impl_->origins = std::move(policy);
}

int WebSocketTransport::setPorts(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece =
        trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    uint32_t port = 0;
    bool number = !piece.empty() && piece.size() <= 10 &&
                  piece.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      unsigned long long value = std::stoull(piece);
      number = value <= 0xFFFFFFFFull;
      port = static_cast<uint32_t>(value);
    }
    if (!number) return 1;
    impl_->ports.push_back(port);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return 0;
}

void WebSocketTransport::setSessionActive(bool active) { impl_->sessionActive = active; }

int WebSocketTransport::start(TransportListener* listener) {
  Impl& d = *impl_;
  d.listener = listener;
  d.server.set_open_handler([&d](Handle h) { d.opened(h); });
  d.server.set_close_handler([&d](Handle h) { d.closed(h); });
  d.server.set_fail_handler([&d](Handle h) { d.closed(h); });
  d.server.set_message_handler([&d](Handle h, Server::message_ptr m) { d.received(h, m); });
  d.server.set_validate_handler([&d](Handle h) { return d.admit(h); });
  if (d.thread.joinable()) d.thread.detach();
  std::promise<int> started;
  std::future<int> result = started.get_future();
  d.thread = std::thread([&d, &started] { d.listenLoop(started); });
  int answer = result.get();
  if (answer != kDone && d.thread.joinable()) d.thread.join();  // the loop has ended
  return answer;
}

int WebSocketTransport::stop() {
  Impl& d = *impl_;
  if (d.running.exchange(false)) {
    d.server.stop();
    websocketpp::lib::error_code error;
    d.server.stop_listening(error);
  }
  if (d.thread.joinable()) d.thread.join();
  std::lock_guard lock(d.mapMutex);
  d.connections.clear();
  d.listening = 0;
  return 0;
}

int WebSocketTransport::sendText(int32_t connectionId, const std::string& text) {
  Impl& d = *impl_;
  return d.send(connectionId, [&](Handle handle) {
    websocketpp::lib::error_code error;
    d.server.send(handle, text, websocketpp::frame::opcode::text, error);
    return error ? kFailure : kDone;
  });
}

int WebSocketTransport::sendBinary(int32_t connectionId, const void* data, uint32_t length) {
  Impl& d = *impl_;
  return d.send(connectionId, [&](Handle handle) {
    websocketpp::lib::error_code error;
    Server::connection_ptr connection = d.server.get_con_from_hdl(handle, error);
    if (error) return int(kFailure);
    // Back-pressure: drop the frame while a whole frame of the last size still waits.
    if (d.lastBinaryLength != 0 && connection->get_buffered_amount() / d.lastBinaryLength > 0)
      return int(kDropped);
    error = connection->send(data, length, websocketpp::frame::opcode::binary);
    d.lastBinaryLength = length;
    if (!error) return int(kDone);
    return error == websocketpp::error::make_error_code(websocketpp::error::no_outgoing_buffers)
               ? int(kNoBuffer)
               : int(kFailure);
  });
}

uint16_t WebSocketTransport::listeningPort() const { return impl_->listening; }

size_t WebSocketTransport::connectionCount() const {
  std::lock_guard lock(impl_->mapMutex);
  return impl_->connections.size();
}

// --- policy listener -------------------------------------------------------------------------

struct PolicyListener::Impl : std::enable_shared_from_this<PolicyListener::Impl> {
  boost::asio::ip::tcp::acceptor acceptor;
  std::string reply;

  Impl(boost::asio::io_context& io, uint16_t port, std::string text)
      : acceptor(io, {boost::asio::ip::make_address(rpcnames::kListenHost), port}),
        reply(std::move(text)) {
    reply.push_back('\0');
  }

  void accept() {
    auto self = shared_from_this();
    acceptor.async_accept(
        [self](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
          if (error) return;  // an accept error ends accepting
          self->accept();
          self->serve(std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket)));
        });
  }

  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket) {
    auto buffer = std::make_shared<std::array<char, 1024>>();
    auto self = shared_from_this();
    socket->async_read_some(
        boost::asio::buffer(*buffer),
        [self, socket, buffer](const boost::system::error_code& error, size_t got) {
          if (error) return;
          std::string request(buffer->data(), strnlen(buffer->data(), got));
          if (request != rpcnames::kPolicyRequest) return;  // anything else closes the connection
          boost::asio::async_write(
              *socket, boost::asio::buffer(self->reply),
              [self, socket](const boost::system::error_code& writeError, size_t) {
                if (!writeError) self->serve(socket);
              });
        });
  }
};

PolicyListener::PolicyListener(void* ioContext, uint16_t port, std::string reply)
    : impl_(std::make_shared<Impl>(*static_cast<boost::asio::io_context*>(ioContext), port,
                                   std::move(reply))) {
  impl_->accept();
}

PolicyListener::~PolicyListener() {
  boost::system::error_code error;
  impl_->acceptor.close(error);
}

uint16_t PolicyListener::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace TransportLayer
