#pragma once
// A server of the tests' own on a free port, and a page that speaks JSON-RPC to it.

#include "TestPage.h"

#include "json/Element.h"
#include "kestrix/KestrixServer.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"

#include <deque>
#include <memory>
#include <string>

std::string userProtocol();  // "osusername." and the hash of this user's name
json::Object parse(const std::string& text);

// A running server (mode 1, brand "testbrand") in the given session state.
struct RunningServer {
  std::shared_ptr<KestrixServer> server = std::make_shared<KestrixServer>();
  explicit RunningServer(bool sessionActive, int port = 0);
  ~RunningServer();
  uint16_t port() const { return server->server()->transport().listeningPort(); }
  quorvinapi::QuorvinAPIJsonWrapper& object() const { return *server->server(); }
  QuorvinAPIImplementation& api() const { return object().api()->implementation(); }
};

// A page that calls methods and keeps the notifications that arrive meanwhile.
class RpcPage {
 public:
  // Connects with the page subprotocols; false when refused.
  bool open(uint16_t port);
  // Sends the request and answers the "result" of its reply (an empty object after the
  // time-out or for an error reply, whose "error" goes to lastError()).
  json::Object call(const std::string& method, const std::string& params = "") { return reply(request(method, params)); }
  // The two halves of call: send the request (answers its id), then wait for its reply.
  int request(const std::string& method, const std::string& params = "");
  json::Object reply(int id);
  void send(const std::string& text) { page_.send(text); }
  // The next notification ("" method after the time-out).
  json::Object notification(int milliseconds = 10000);
  const json::Object& lastError() const { return lastError_; }

 private:
  TestPage page_;
  int nextId_ = 1;
  std::deque<json::Object> notifications_;
  json::Object lastError_;
};

// The header of a result: severity and the status word.
struct Header {
  int severity;
  uint32_t status;
};
Header headerOf(const json::Object& result);
