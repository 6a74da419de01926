#include "rpc/WebSocketTransport.h"

#include "Trim.h"
#include "common/Log.h"
#include "platform/PeerUser.h"
#include "rpc/Admission.h"
#include "rpc/RpcNames.h"
#include "rpc/SessionWatch.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>
#include <websocketpp/utf8_validator.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <pthread.h>
#include <unistd.h>

namespace TransportLayer {
namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

// Names the calling thread, so that a per-thread profile (perf, /proc/PID/task) tells the
// writing of frames from the decoding beside it.
void nameLoopThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

struct WebSocketTransport::Impl {
  Server server;
  std::thread thread;
  std::vector<uint32_t> ports;
  std::atomic<uint16_t> listening{0};
  std::atomic<bool> running{false};
  std::atomic<bool> sessionActive{false};
  TransportListener* listener = nullptr;
  std::string expectedUser = expectedUserName();
  const uid_t ownUser = geteuid();
  OriginPolicy origins;

  mutable std::mutex mapMutex;  // guards connections, lastId and recentBinary
  std::map<Handle, int32_t, std::owner_less<Handle>> connections;
  int32_t lastId = 0;
  // The last two binary frames sent, the earlier first: websocketpp holds a frame until its
  // write has completed, so an earlier one not yet expired means two wait.
  std::weak_ptr<Server::message_ptr::element_type> recentBinary[2];
  // When those two were handed over (steady clock), for the line a dropped frame logs: two
  // close together mean the frames came in a burst, two a picture's time apart a slow write.
  std::chrono::steady_clock::time_point recentBinaryAt[2];
  // At most ten such lines a second: the second they began and the drops left unsaid.
  std::chrono::steady_clock::time_point dropLinesSince;
  int dropLines = 0, dropsUnsaid = 0;

  // The connection whose message the loop thread is handing to the listener, so that a reply
  // sent from inside that call goes to it without the map: websocketpp runs a connection's
  // handlers one at a time and keeps the connection alive while one runs, and its close
  // handler (which takes it out of the map) is one of them. Read and written only on the loop
  // thread.
  std::thread::id loopThread;
  struct Serving {
    int32_t id = 0;
    Server::connection_type* connection = nullptr;
  } serving;
  bool onLoopThread() const { return std::this_thread::get_id() == loopThread; }

  // The standby (runWatched): a thread that serves the I/O loop while a watched call on the
  // transport thread lasts longer than the standby delay. It looks every delay whether the
  // call it saw last time is still running; after a second without any call it parks until
  // the next one begins, so an idle server does not wake it.
  static constexpr int kQuietChecksBeforeParking = 1000 / kStandbyDelayMilliseconds;
  // Odd while a watched call runs; each call adds one as it begins and one as it ends, so an
  // unchanged odd value is the same call still running. Written by one watched call at a time
  // (they run under the manager's request lock), read by the standby.
  std::atomic<uint64_t> watchedMark{0};
  std::atomic<bool> standbyParked{false};
  std::mutex standbyMutex;
  std::condition_variable standbyWake;
  bool standbyStop = false;    // under standbyMutex
  bool standbyCalled = false;  // under standbyMutex
  std::thread standby;

  Impl() {
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
  }

  void opened(Handle handle) {
    int32_t id;
    {
      std::lock_guard lock(mapMutex);
      id = ++lastId;
      connections[handle] = id;
    }
    // The connection's messages carry its id from now on: no look-up in the map for each.
    websocketpp::lib::error_code error;
    if (Server::connection_ptr connection = server.get_con_from_hdl(handle, error))
      connection->set_message_handler(  // the connection owns the handler: never a dangling one
          [this, id, raw = connection.get()](Handle, Server::message_ptr message) {
            received(id, *raw, std::move(message));
          });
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

  void received(int32_t id, Server::connection_type& connection, Server::message_ptr message) {
    if (!listener) return;
    if (!onLoopThread()) {  // the standby's
      listener->onText(id, std::move(message->get_raw_payload()));
      return;
    }
    struct Mark {
      Serving& serving;
      ~Mark() { serving = {}; }
    } mark{serving};
    serving = {id, &connection};
    listener->onText(id, std::move(message->get_raw_payload()));
  }

  bool admit(Handle handle) {
    Server::connection_ptr connection = server.get_con_from_hdl(handle);
    HandshakeHeaders headers{connection->get_request_header("Host"), connection->get_origin(),
                             connection->get_request_header("Sec-WebSocket-Protocol")};
    // Another user's process on this machine is refused whatever it sends: the user name it
    // may name is no proof (it is a hash of a name anyone can read).
    std::optional<uid_t> peer =
        sentrava::platform::peerUserOf(connection->get_raw_socket().native_handle());
    AdmissionDecision decision =
        decideAdmission(headers, {listening.load(), &origins, expectedUser, sessionActive.load(),
                                  peer && *peer == ownUser});
    if (!decision.admitted()) {
      SV_LOG(WRN, "le", "refused a page (%s, user %lld): host %.*s, origin %.*s",
             refusalName(decision.refusal), peer ? static_cast<long long>(*peer) : -1LL,
             static_cast<int>(headers.host.size()), headers.host.data(),
             static_cast<int>(headers.origin.size()), headers.origin.data());
      connection->set_status(websocketpp::http::status_code::forbidden);
      return false;
    }
    if (!decision.selected.empty()) {
      websocketpp::lib::error_code error;
      connection->select_subprotocol(decision.selected, error);
      if (error) {  // the library could not read the list it was given: a malformed header
        connection->set_status(websocketpp::http::status_code::bad_request);
        return false;
      }
    }
    return true;
  }

  // --- accepting, with the in-band cross-domain policy answer ----------------------------
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::string policyAnswer;  // the policy reply and its NUL
  static constexpr int kScreenTimeoutSeconds = 5;

  void acceptNext() {
    if (!acceptor) return;
    Server::connection_ptr connection = server.get_connection();
    if (!connection) return;
    acceptor->async_accept(
        connection->get_raw_socket(),
        [this, connection](const boost::system::error_code& accepted) {
          if (accepted == boost::asio::error::operation_aborted) return;
          if (accepted) {
            // Out of descriptors, for instance: try again a little later, never in a loop.
            auto pause = std::make_shared<boost::asio::steady_timer>(server.get_io_service());
            pause->expires_after(std::chrono::milliseconds(100));
            pause->async_wait([this, pause](const boost::system::error_code& stopped) {
              if (!stopped) acceptNext();
            });
            return;
          }
          acceptNext();
          screen(connection, false);
        });
  }

  static void drop(const Server::connection_ptr& connection) {
    boost::system::error_code ignored;
    connection->get_raw_socket().close(ignored);
  }

  // Looks at the first byte without taking it: "<" starts a policy request, anything else
  // is websocketpp's to read. A socket that sends nothing for a while is closed.
  void screen(Server::connection_ptr connection, bool afterPolicy) {
    auto timer = std::make_shared<boost::asio::steady_timer>(server.get_io_service());
    timer->expires_after(std::chrono::seconds(kScreenTimeoutSeconds));
    timer->async_wait([connection](const boost::system::error_code& expired) {
      if (!expired) drop(connection);
    });
    auto first = std::make_shared<char>(0);
    connection->get_raw_socket().async_receive(
        boost::asio::buffer(first.get(), 1), boost::asio::socket_base::message_peek,
        [this, connection, first, timer, afterPolicy](const boost::system::error_code& error,
                                                      size_t got) {
          timer->cancel();
          if (error || got == 0) return drop(connection);
          if (*first == '<') return answerPolicy(connection);
          if (afterPolicy && *first == '\0') return skipByte(connection);
          connection->start();
        });
  }

  // The NUL that ends a policy request.
  void skipByte(Server::connection_ptr connection) {
    auto byte = std::make_shared<char>(0);
    boost::asio::async_read(
        connection->get_raw_socket(), boost::asio::buffer(byte.get(), 1),
        [this, connection, byte](const boost::system::error_code& error, size_t) {
          if (error) return drop(connection);
          screen(connection, true);
        });
  }

  void answerPolicy(Server::connection_ptr connection) {
    auto request = std::make_shared<std::string>(std::strlen(rpcnames::kPolicyRequest), '\0');
    boost::asio::async_read(
        connection->get_raw_socket(), boost::asio::buffer(*request),
        [this, connection, request](const boost::system::error_code& error, size_t) {
          if (error || *request != rpcnames::kPolicyRequest) return drop(connection);
          boost::asio::async_write(
              connection->get_raw_socket(), boost::asio::buffer(policyAnswer),
              [this, connection](const boost::system::error_code& written, size_t) {
                if (written) return drop(connection);
                screen(connection, true);  // then the handshake, as usual
              });
        });
  }

  void standbyLoop() {
    nameLoopThread("WsStandby");  // it stands in for the loop thread
    const auto delay = std::chrono::milliseconds(kStandbyDelayMilliseconds);
    boost::asio::io_context& io = server.get_io_service();
    uint64_t seen = watchedMark.load();
    int quiet = 0;
    std::unique_lock lock(standbyMutex);
    while (!standbyStop) {
      if (quiet >= kQuietChecksBeforeParking) {
        standbyParked = true;
        // Written before read, as runWatched does the other way round: a call that began
        // before the flag was seen is seen here.
        if (watchedMark.load() == seen)
          standbyWake.wait(lock, [&] { return standbyStop || standbyCalled; });
        standbyParked = false;
        standbyCalled = false;
        quiet = 0;
        continue;
      }
      standbyWake.wait_for(lock, delay, [&] { return standbyStop; });
      if (standbyStop) break;
      uint64_t mark = watchedMark.load();
      if (mark != seen) {
        seen = mark;
        quiet = 0;
        continue;
      }
      if (mark % 2 == 0) {
        ++quiet;
        continue;
      }
      // The same call has run for at least one delay: serve the loop until it has ended.
      lock.unlock();
      while (watchedMark.load() == mark && !io.stopped()) io.run_one_for(delay);
      // A handler run here may have queued its continuations (a strand's next handler, a
      // write's completion) without waking the loop thread, which run_one does not do: a
      // posted no-op wakes it, or a reply could wait for the next unrelated event.
      boost::asio::post(io, [] {});
      lock.lock();
      quiet = 0;
    }
  }

  void startStandby() {
    {
      std::lock_guard lock(standbyMutex);
      standbyStop = false;
    }
    standby = std::thread([this] { standbyLoop(); });
  }

  void stopStandby() {
    {
      std::lock_guard lock(standbyMutex);
      standbyStop = true;
    }
    standbyWake.notify_all();
    if (standby.joinable()) standby.join();
  }

  int listenLoop(std::promise<int>& started) {
    bool reported = false;
    auto report = [&](int result) {
      if (!reported) started.set_value(result);
      reported = true;
      return result;
    };
    loopThread = std::this_thread::get_id();
    nameLoopThread("WsLoop");
    try {
      server.set_reuse_addr(true);
      server.init_asio();
      // Our own acceptor: each accepted socket is looked at before websocketpp reads its
      // handshake, so a cross-domain policy request on this port gets its answer.
      bool listeningNow = false;
      for (uint32_t port : ports) {
        if (port > 65535) continue;
        boost::system::error_code openError;
        auto candidate = std::make_unique<boost::asio::ip::tcp::acceptor>(server.get_io_service());
        boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(rpcnames::kListenHost),
                                          static_cast<uint16_t>(port));
        candidate->open(at.protocol(), openError);
        if (!openError)
          candidate->set_option(boost::asio::socket_base::reuse_address(true), openError);
        if (!openError) candidate->bind(at, openError);
        if (!openError)
          candidate->listen(boost::asio::socket_base::max_listen_connections, openError);
        if (!openError) {
          acceptor = std::move(candidate);
          listeningNow = true;
          break;
        }
      }
      if (!listeningNow) return report(kNoPort);
      boost::system::error_code endpointError;
      auto endpoint = acceptor->local_endpoint(endpointError);
      listening = endpointError ? 0 : endpoint.port();
      policyAnswer = policyReply(origins, std::to_string(listening.load()));
      policyAnswer.push_back('\0');
      acceptNext();
      running = true;
      startStandby();
      report(kDone);
      server.run();
      return running ? kFailure : kDone;
    } catch (const std::exception& error) {
      SV_LOG(ERR, "le", "WebSocket listener failed: %s", error.what());
      return report(kFailure);
    }
  }

  // A text frame made once for every connection it goes to, as websocketpp makes it when it is
  // given the text (a server's frames are unmasked, one frame per message, no compression on
  // this endpoint), so that the text is moved into the frame instead of being copied twice. A
  // text that is not UTF-8 is refused, as websocketpp refuses it.
  static Server::message_ptr textFrame(Server::connection_type& connection, std::string&& text) {
    if (!isUtf8(text)) return nullptr;
    return preparedFrame(connection, websocketpp::frame::opcode::text, std::move(text));
  }

  // A final, unmasked frame of the payload, sent as it is.
  static Server::message_ptr preparedFrame(Server::connection_type& connection,
                                           websocketpp::frame::opcode::value opcode,
                                           std::string&& payload) {
    Server::message_ptr message = connection.get_message(opcode, 0);
    message->get_raw_payload() = std::move(payload);
    const uint64_t size = message->get_payload().size();
    message->set_header(websocketpp::frame::prepare_header(
        websocketpp::frame::basic_header(opcode, size, true, false, false),
        websocketpp::frame::extended_header(size)));
    message->set_prepared(true);
    return message;
  }

  // ASCII eight bytes at a time (the texts we write are nearly always ASCII); anything else
  // by websocketpp's own validator.
  static bool isUtf8(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (; end - p >= 8; p += 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) return websocketpp::utf8_validator::validate(text);
    }
    for (; p != end; ++p)
      if (static_cast<unsigned char>(*p) & 0x80) return websocketpp::utf8_validator::validate(text);
    return true;
  }

  int sendText(int32_t id, std::string&& text) {
    if (id != -1 && onLoopThread() && serving.connection && serving.id == id) {
      Server::message_ptr frame = textFrame(*serving.connection, std::move(text));
      return frame && !serving.connection->send(frame) ? kDone : kFailure;
    }
    std::lock_guard lock(mapMutex);
    int result = kDone;
    Server::message_ptr frame;
    bool refused = false;
    for (const auto& [handle, connectionId] : connections) {
      if (id != -1 && connectionId != id) continue;
      websocketpp::lib::error_code error;
      Server::connection_ptr connection = server.get_con_from_hdl(handle, error);
      if (!error && !frame && !refused) {
        frame = textFrame(*connection, std::move(text));
        refused = !frame;
      }
      if (!error && !refused) error = connection->send(frame);
      result = error || refused ? kFailure : kDone;
      if (id != -1) break;
    }
    return result;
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
    std::string piece = std::string(trimmed(std::string_view(text).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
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
  // Each connection's messages go to a handler of its own, set when it opens (Impl::opened).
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
  if (d.running.exchange(false)) d.server.stop();
  if (d.thread.joinable()) d.thread.join();
  if (d.acceptor) {
    boost::system::error_code error;
    d.acceptor->close(error);
    d.acceptor.reset();
  }
  d.stopStandby();
  std::lock_guard lock(d.mapMutex);
  d.connections.clear();
  d.recentBinary[0].reset();
  d.recentBinary[1].reset();
  d.listening = 0;
  return 0;
}

int WebSocketTransport::sendText(int32_t connectionId, const std::string& text) {
  return impl_->sendText(connectionId, std::string(text));
}

int WebSocketTransport::sendText(int32_t connectionId, std::string&& text) {
  return impl_->sendText(connectionId, std::move(text));
}

int WebSocketTransport::sendBinary(int32_t connectionId, const void* data, uint32_t length) {
  Impl& d = *impl_;
  return d.send(connectionId, [&](Handle handle) {
    websocketpp::lib::error_code error;
    Server::connection_ptr connection = d.server.get_con_from_hdl(handle, error);
    if (error) return int(kFailure);
    // Back-pressure: drop the frame while two still wait, one written and one queued. (The
    // connection's count of buffered bytes is the loop thread's, read there without a lock.)
    if (!d.recentBinary[0].expired()) {
      const auto now = std::chrono::steady_clock::now();
      auto ago = [&](int index) {
        return std::chrono::duration<double, std::milli>(now - d.recentBinaryAt[index]).count();
      };
      if (now - d.dropLinesSince >= std::chrono::seconds(1)) {
        d.dropLinesSince = now;
        d.dropLines = 0;
      }
      if (d.dropLines == 10) {
        ++d.dropsUnsaid;
        return int(kDropped);
      }
      ++d.dropLines;
      SV_LOG(WRN, "le",
             "dropped a binary frame of %u bytes to connection %d: the two waiting "
             "were handed over %.1f and %.1f ms ago (%d more dropped unlogged before)",
             length, connectionId, ago(0), ago(1), d.dropsUnsaid);
      d.dropsUnsaid = 0;
      return int(kDropped);
    }
    Server::message_ptr frame = Impl::preparedFrame(
        *connection, websocketpp::frame::opcode::binary,
        std::string(static_cast<const char*>(data), length));
    error = connection->send(frame);
    if (!error) {
      d.recentBinary[0] = d.recentBinary[1];
      d.recentBinary[1] = frame;
      d.recentBinaryAt[0] = d.recentBinaryAt[1];
      d.recentBinaryAt[1] = std::chrono::steady_clock::now();
      return int(kDone);
    }
    return error == websocketpp::error::make_error_code(websocketpp::error::no_outgoing_buffers)
               ? int(kNoBuffer)
               : int(kFailure);
  });
}

WebSocketTransport::WatchedCall::WatchedCall(WebSocketTransport& transport)
    : impl_(*transport.impl_) {
  Impl& d = impl_;
  // One writer at a time: no read-modify-write. The store is sequentially consistent, so the
  // standby, which sets its flag before it looks at the mark, either sees this call or is seen
  // parked here.
  d.watchedMark.store(d.watchedMark.load(std::memory_order_relaxed) + 1);
  if (d.standbyParked.load()) {
    std::lock_guard lock(d.standbyMutex);
    d.standbyCalled = true;
    d.standbyWake.notify_one();
  }
}

WebSocketTransport::WatchedCall::~WatchedCall() {
  impl_.watchedMark.store(impl_.watchedMark.load(std::memory_order_relaxed) + 1,
                          std::memory_order_release);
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
