#include "rpc/JsonRpcMessage.h"

#include "MessageText.h"
#include "json/Integer.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/RpcNames.h"

#include <iterator>

namespace JsonRPC {
namespace {

// The id as the page wrote it (`text`: the id member's value as it stands in the message); a
// value that JSON-RPC does not allow as an id is -32600.
MessageId messageIdOf(std::string_view text, const json::Element& id) {
  if (id.isNull()) return MessageId::null();
  if (!id.isString() && !id.isNumber())
    throw JSONSerializerException(kInvalidRequest, "the id is not a string, number or null",
                                  MessageId());
  return MessageId::fromJsonText(std::string(text));
}

// The 32-bit number the members are given: truncated toward zero; no id, or one outside the
// range, is kNoId.
int32_t numericIdOf(const json::Element* id) {
  if (!id || !id->isNumber()) return kNoId;
  return json::tryTruncate<int32_t>(id->asNumber()).value_or(kNoId);
}

}  // namespace

JsonRpcMessage::JsonRpcMessage(std::string_view text) { parse(text); }

JsonRpcMessage::JsonRpcMessage(std::shared_ptr<std::istream> in) : in_(std::move(in)) {
  std::string text(std::istreambuf_iterator<char>(*in_), {});
  parse(text);
}

void JsonRpcMessage::parse(std::string_view text) {
  try {
    std::string_view idText;
    try {
      json::read(text, object_, rpcnames::kId, idText);  // a text that is no object fails too
    } catch (const json::ReadError& error) {
      throw JSONSerializerException(kParseError, error.what(), MessageId());
    }

    const json::Element* method = object_.find(rpcnames::kMethod);
    if (!method) {
      // A result or an error: a response, which JSON-RPC 2.0 never answers; it is not read
      // further (its id, when it is one, is kept for the log).
      if (!object_.contains(rpcnames::kResult) && !object_.contains(rpcnames::kError))
        throw JSONSerializerException(kParseError, rpcnames::kNoKindText, MessageId());
      response_ = true;
      const json::Element* idMember = object_.find(rpcnames::kId);
      if (idMember && (idMember->isString() || idMember->isNumber() || idMember->isNull()))
        id_ = messageIdOf(idText, *idMember);
      return;
    }

    const json::Element* version = object_.find(rpcnames::kVersion);
    if (!version || version->asString() != rpcnames::kVersionText)  // a non-string: BadCast, -32700
      throw JSONSerializerException(kInvalidRequest, "", MessageId());

    const json::Element* idMember = object_.find(rpcnames::kId);
    if (idMember) id_ = messageIdOf(idText, *idMember);

    if (!method->isString())
      throw JSONSerializerException(kInvalidRequest, "the method is not a string", id_);
    notification_ = !idMember;
    request_ = true;
    numericId_ = json::Element(numericIdOf(idMember));
    position_ = 0;
  } catch (const JSONSerializerException&) {
    throw;
  } catch (const json::Exception& error) {
    throw JSONSerializerException(kParseError, error.what(), id_);
  }
}

// A request's values are its method name and the id number, read from where they are held;
// a response has none.
const json::Element* JsonRpcMessage::next() {
  if (!request_ || position_ >= 2) return nullptr;
  return position_++ == 0 ? object_.find(rpcnames::kMethod) : &numericId_;
}

void JsonRpcMessage::readMethodName(std::string& name) {
  if (const json::Element* value = next()) name = value->asString();
}

void JsonRpcMessage::readRequestId(double& id) {
  if (const json::Element* value = next()) id = value->asNumber();
}

namespace {

// `"name":` for one of the fixed envelope names, which need no escaping.
void appendName(std::string& text, const char* name) {
  text += '"';
  text += name;
  text += "\":";
}

void appendId(std::string& text, const MessageId& id) {
  static const std::string member = [] {
    std::string name = ",";
    appendName(name, rpcnames::kId);
    return name;
  }();
  text += member;
  text += id.jsonText();
}

}  // namespace

// The text is written member by member, the params element straight from where it is, without
// building (and copying it into) an object first.
std::string messageText(const std::string& name, const json::Element& params, const MessageId& id) {
  try {
    std::string text = "{";
    appendName(text, rpcnames::kVersion);
    text += '"';
    text += rpcnames::kVersionText;
    text += "\",";
    if (name == rpcnames::kResultKind) {
      if (!id.present()) throw JSONSerializerException(kInternalError, "", MessageId());
      appendName(text, rpcnames::kResult);
      json::write(params, text);
      appendId(text, id);
    } else if (name == rpcnames::kErrorKind) {
      const json::Element* code =
          params.isObject() ? params.asObject().find(rpcnames::kCode) : nullptr;
      const json::Element* message =
          params.isObject() ? params.asObject().find(rpcnames::kMessage) : nullptr;
      if (!code || !message) throw JSONSerializerException(kInternalError, "", id);
      appendName(text, rpcnames::kError);
      text += '{';
      appendName(text, rpcnames::kCode);
      json::write(json::Element(code->asNumber()), text);
      text += ',';
      appendName(text, rpcnames::kMessage);
      json::write(json::Element(message->asString()), text);
      text += '}';
      appendId(text, id);  // null when there is none
    } else {
      appendName(text, rpcnames::kMethod);
      json::write(json::Element(name), text);
      text += ',';
      appendName(text, rpcnames::kParams);
      json::write(params, text);
      if (id.present()) appendId(text, id);
    }
    text += '}';
    return text;
  } catch (const JSONSerializerException&) {
    throw;
  } catch (...) {
    throw JSONSerializerException(kInternalError, "", id);
  }
}

void openResultText(std::string& text) {
  static const std::string opening = [] {
    std::string start = "{";
    appendName(start, rpcnames::kVersion);
    start += '"';
    start += rpcnames::kVersionText;
    start += "\",";
    appendName(start, rpcnames::kResult);
    return start;
  }();
  text += opening;
}

void closeResultText(std::string& text, const MessageId& id) {
  if (!id.present()) throw JSONSerializerException(kInternalError, "", MessageId());
  appendId(text, id);
  text += '}';
}

void writeMessage(const OutgoingMessage& message, std::ostream& out) {
  std::string text = messageText(message);
  out << text;
  out.flush();
}

std::string messageText(const OutgoingMessage& message) {
  return messageText(message.name, message.params, message.id);
}

JsonRpcMessage& JsonRpcRequest::message() {
  if (message_) return *message_;
  if (failure_) std::rethrow_exception(failure_);
  try {
    message_.emplace(std::string_view(text_));
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
  return *message_;
}

OutgoingMessage& JsonRpcNotification::method() {
  if (!message_) message_ = std::make_shared<OutgoingMessage>();
  return *message_;
}

std::string JsonRpcNotification::toText() {
  if (!stream_) stream_ = std::make_shared<std::ostringstream>();
  writeMessage(method(), *stream_);
  return stream_->str();
}

}  // namespace JsonRPC
