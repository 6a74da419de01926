#include "rpc/JsonRpcMessage.h"

#include "json/Integer.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/RpcNames.h"

namespace JsonRPC {
namespace {

int32_t idOf(const json::Object& object) {
  const json::Element* id = object.find(rpcnames::kId);
  if (!id || !id->isNumber()) return kNoId;
  return json::tryTruncate<int32_t>(id->asNumber()).value_or(kNoId);
}

}  // namespace

JsonRpcMessage::JsonRpcMessage(std::shared_ptr<std::istream> in) : in_(std::move(in)) {
  try {
    json::Element whole;
    try {
      whole = json::read(*in_);
    } catch (const json::ReadError& error) {
      throw JSONSerializerException(kParseError, error.what(), kNoId);
    }
    if (!whole.isObject()) throw JSONSerializerException(kParseError, "not an object", kNoId);
    object_ = std::move(whole.asObject());

    enum class Kind { Request, Result, Error } kind;
    if (object_.contains(rpcnames::kMethod))
      kind = Kind::Request;
    else if (object_.contains(rpcnames::kResult))
      kind = Kind::Result;
    else if (object_.contains(rpcnames::kError))
      kind = Kind::Error;
    else
      throw JSONSerializerException(kParseError, rpcnames::kNoKindText, kNoId);

    const json::Element* version = object_.find(rpcnames::kVersion);
    if (!version || version->asString() != rpcnames::kVersionText)  // a non-string: BadCast, -32700
      throw JSONSerializerException(kInvalidRequest, "", kNoId);

    id_ = idOf(object_);

    switch (kind) {
      case Kind::Request:
        values_.append(json::Element(object_.at(rpcnames::kMethod).asString()));
        break;
      case Kind::Result: {
        const json::Element& result = object_.at(rpcnames::kResult);
        if (!result.isArray()) throw JSONSerializerException(kParseError, "", id_);
        values_ = result.asArray();
        break;
      }
      case Kind::Error: {
        values_.append(json::Element(rpcnames::kErrorKind));
        const json::Element& error = object_.at(rpcnames::kError);
        if (!error.isObject()) throw JSONSerializerException(kParseError, "", id_);
        const json::Element* code = error.asObject().find(rpcnames::kCode);
        const json::Element* message = error.asObject().find(rpcnames::kMessage);
        if (!code || !message) throw JSONSerializerException(kInvalidParams, "", id_);
        if (!code->isNumber() || !message->isString())
          throw JSONSerializerException(kParseError, "", id_);
        values_.append(*code);
        values_.append(*message);
        break;
      }
    }
    values_.append(json::Element(id_));
    position_ = 0;
  } catch (const JSONSerializerException&) {
    throw;
  } catch (const json::Exception& error) {
    throw JSONSerializerException(kParseError, error.what(), id_);
  }
}

void JsonRpcMessage::readMethodName(std::string& name) {
  if (position_ < values_.size()) name = values_[position_++].asString();
}

void JsonRpcMessage::readRequestId(double& id) {
  if (position_ < values_.size()) id = values_[position_++].asNumber();
}

void writeMessage(const OutgoingMessage& message, std::ostream& out) {
  try {
    json::Object object;
    object.insert(rpcnames::kVersion, json::Element(rpcnames::kVersionText));
    if (message.name == rpcnames::kResultKind) {
      if (message.id == kNoId) throw JSONSerializerException(kInternalError, "", kNoId);
      object.insert(rpcnames::kResult, message.params);
      object.insert(rpcnames::kId, json::Element(message.id));
    } else if (message.name == rpcnames::kErrorKind) {
      const json::Element* code =
          message.params.isObject() ? message.params.asObject().find(rpcnames::kCode) : nullptr;
      const json::Element* text =
          message.params.isObject() ? message.params.asObject().find(rpcnames::kMessage) : nullptr;
      if (!code || !text) throw JSONSerializerException(kInternalError, "", message.id);
      json::Object error;
      error.insert(rpcnames::kCode, json::Element(code->asNumber()));
      error.insert(rpcnames::kMessage, json::Element(text->asString()));
      object.insert(rpcnames::kError, json::Element(std::move(error)));
      object.insert(rpcnames::kId,
                    message.id == kNoId ? json::Element() : json::Element(message.id));
    } else {
      object.insert(rpcnames::kMethod, json::Element(message.name));
      object.insert(rpcnames::kParams, message.params);
      if (message.id != kNoId) object.insert(rpcnames::kId, json::Element(message.id));
    }
    json::write(object, out);
    out.flush();
  } catch (const JSONSerializerException&) {
    throw;
  } catch (...) {
    throw JSONSerializerException(kInternalError, "", message.id);
  }
}

std::string messageText(const OutgoingMessage& message) {
  std::ostringstream out;
  writeMessage(message, out);
  return out.str();
}

JsonRpcMessage& JsonRpcRequest::message() {
  if (!stream_) stream_ = std::make_shared<std::istringstream>(text_);
  if (!message_) message_ = std::make_shared<JsonRpcMessage>(stream_);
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
