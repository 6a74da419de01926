#pragma once
// A server of the tests' own on a free port, and a page that speaks JSON-RPC to it.

#include "RpcPage.h"

#include "json/Element.h"
#include "kestrix/KestrixServer.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

// A running server (mode 1, brand "testbrand") in the given session state.
struct RunningServer {
  std::shared_ptr<KestrixServer> server = std::make_shared<KestrixServer>();
  explicit RunningServer(bool sessionActive, int port = 0);
  ~RunningServer();
  uint16_t port() const { return server->server()->transport().listeningPort(); }
  quorvinapi::QuorvinAPIJsonWrapper& object() const { return *server->server(); }
  QuorvinAPIImplementation& api() const { return object().api()->implementation(); }
};

// The header of a result: severity and the status word.
struct Header {
  int severity;
  uint32_t status;
};
Header headerOf(const json::Object& result);

// A member of a result, as a number.
double number(const json::Object& result, const char* name);

// The status an operation throws as a MoxStatusExceptionWrapper; 0 if it returns.
uint32_t statusOf(const std::function<void()>& operation);
