#include "RpcPage.h"

#include "json/Reader.h"
#include "rpc/SessionWatch.h"

std::string userProtocol() { return "osusername." + expectedUserName(); }

json::Object parse(const std::string& text) { return json::read(text).asObject(); }

bool RpcPage::open(uint16_t port) { return connect(port) && ready(); }

bool RpcPage::connect(uint16_t port) {
  return page_.connect(port, {"SvDrm.WebSockets", userProtocol()});
}

// The client sees the handshake's answer before the server has recorded the connection; a
// message read from it comes only after that record, so its reply proves the page is known.
bool RpcPage::ready() {
  page_.send(R"({"jsonrpc":"2.0","method":"Page.Ready","id":"ready"})");
  while (true) {
    std::string text = page_.next();
    if (text.empty()) return false;
    json::Object message = parse(text);
    if (const json::Element* id = message.find("id"); id && id->isString())
      if (id->asString() == "ready") return true;
    if (message.contains("method")) notifications_.push_back(std::move(message));
  }
}

int RpcPage::request(const std::string& method, const std::string& params) {
  int id = nextId_++;
  std::string text = R"({"jsonrpc":"2.0","method":")" + method + "\"";
  if (!params.empty()) text += R"(,"params":)" + params;
  text += R"(,"id":)" + std::to_string(id) + "}";
  page_.send(text);
  return id;
}

json::Object RpcPage::reply(int id) {
  lastError_ = json::Object();
  while (true) {
    std::string reply = page_.next();
    if (reply.empty()) return json::Object();
    json::Object message = parse(reply);
    if (message.contains("method")) {
      notifications_.push_back(std::move(message));
      continue;
    }
    if (const json::Element* replyId = message.find("id");
        !replyId || !replyId->isNumber() || replyId->asNumber() != id)
      continue;  // a reply to something else
    if (const json::Element* error = message.find("error")) {
      lastError_ = error->asObject();
      return json::Object();
    }
    return message.at("result").asObject();
  }
}

json::Object RpcPage::notification(int milliseconds) {
  if (!notifications_.empty()) {
    json::Object first = std::move(notifications_.front());
    notifications_.pop_front();
    return first;
  }
  while (true) {
    std::string text = page_.next(milliseconds);
    if (text.empty()) return json::Object();
    json::Object message = parse(text);
    if (message.contains("method")) return message;
  }
}
