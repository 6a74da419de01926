#pragma once
// JSON-RPC 2.0 messages: parsing what a connection delivers and writing what the server
// sends.

#include "json/Element.h"
#include "rpc/JsonException.h"
#include "rpc/MessageId.h"

#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace JsonRPC {

// A parsed incoming message: a request (has "method"), or a response (a result or an error:
// no "method", and "result" or "error"), which is not read further and never answered. A
// request's values are read in order: its method name, then the id (as a number truncated to
// 32 bits, for the members that take one).
//
// The id member must be a string, a number or null (else -32600); it is kept as its JSON text
// and a reply carries it back unchanged. A request without an id member is a notification.
// A request whose "method" is not a string is -32600.
class JsonRpcMessage {
 public:
  // Parses the text / the stream; failures throw JSONSerializerException with the JSON-RPC
  // code and the id as far as it was read.
  explicit JsonRpcMessage(std::string_view text);
  explicit JsonRpcMessage(std::shared_ptr<std::istream> in);

  const MessageId& id() const { return id_; }
  // A request that carries no id member: it gets no reply.
  bool isNotification() const { return notification_; }
  // A result or an error sent to us: it gets no reply either.
  bool isResponse() const { return response_; }
  const json::Object& object() const { return object_; }

  // The next value as a string / number; nothing left leaves the argument unchanged. A value
  // of another kind throws the JSON layer's json::BadCast.
  void readMethodName(std::string& name);
  void readRequestId(double& id);

 private:
  void parse(std::string_view text);
  const json::Element* next();  // the next value, or nullptr when none is left

  std::shared_ptr<std::istream> in_;
  MessageId id_;
  bool notification_ = false;
  bool request_ = false;
  bool response_ = false;
  json::Object object_;
  json::Element numericId_;
  size_t position_ = 0;
};

// A message the server sends: a reply (name = result kind), an error reply (name = error
// kind), or a request or notification (any other name; no id for a notification).
struct OutgoingMessage {
  std::string name;
  json::Element params;  // null until set
  MessageId id;
};

// Writes the message as JSON text. Throws JSONSerializerException (-32603) when it cannot be
// written: a reply without an id, an error element without "code" or message.
void writeMessage(const OutgoingMessage& message, std::ostream& out);
std::string messageText(const OutgoingMessage& message);

// The holder of one received request text, parsed on first use. A failed parse is kept:
// every later message() throws the same failure, so the text may be parsed ahead of its
// dispatch, on another thread.
class JsonRpcRequest {
 public:
  explicit JsonRpcRequest(std::string text) : text_(std::move(text)) {}
  JsonRpcMessage& message();
  const std::string& text() const { return text_; }
  // What the method's handler read ahead of the dispatch (MethodHandler::prepare), if anything.
  const std::shared_ptr<void>& prepared() const { return prepared_; }
  void setPrepared(std::shared_ptr<void> prepared) { prepared_ = std::move(prepared); }

 private:
  std::string text_;
  std::shared_ptr<void> prepared_;
  std::optional<JsonRpcMessage> message_;
  std::exception_ptr failure_;
};

// The holder of one message to send.
class JsonRpcNotification {
 public:
  OutgoingMessage& method();
  std::string toText();

 private:
  std::shared_ptr<std::ostringstream> stream_;
  std::shared_ptr<OutgoingMessage> message_;
};

}  // namespace JsonRPC
