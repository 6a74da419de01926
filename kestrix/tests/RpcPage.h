#pragma once
// A page that speaks JSON-RPC over the test WebSocket client: calls methods and keeps the
// notifications that arrive meanwhile.

#include "TestPage.h"

#include "json/Element.h"

#include <deque>
#include <string>

std::string userProtocol();  // "osusername." and the hash of this user's name
json::Object parse(const std::string& text);

class RpcPage {
 public:
  // Connects with the page subprotocols and waits until the server has taken the page in
  // (a first request answered), so that notifications to every page reach it; false when
  // refused.
  bool open(uint16_t port);
  // Only the handshake with the page subprotocols: whether the port takes a page at all.
  bool connect(uint16_t port);
  bool open(uint16_t port, const std::vector<std::string>& subprotocols) {
    return page_.connect(port, subprotocols);
  }
  TestPage& page() { return page_; }
  // Sends the request and answers the "result" of its reply (an empty object after the
  // time-out or for an error reply, whose "error" goes to lastError()).
  json::Object call(const std::string& method, const std::string& params = "") {
    return reply(request(method, params));
  }
  // The two halves of call: send the request (answers its id), then wait for its reply.
  int request(const std::string& method, const std::string& params = "");
  json::Object reply(int id);
  void send(const std::string& text) { page_.send(text); }
  // The next notification ("" method after the time-out).
  json::Object notification(int milliseconds = 10000);
  const json::Object& lastError() const { return lastError_; }

 private:
  // Sends a request of an unknown method with the id "ready" and waits for its reply.
  bool ready();

  TestPage page_;
  int nextId_ = 1;
  std::deque<json::Object> notifications_;
  json::Object lastError_;
};
