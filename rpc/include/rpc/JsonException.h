#pragma once
// The two exceptions that carry JSON-RPC error codes.

#include "common/Exceptions.h"
#include "rpc/MessageId.h"

#include <cstdint>
#include <string>

namespace JsonRPC {

inline constexpr int32_t kNoId = INT32_MIN;  // 0x80000000: no id, in every message and record

enum ErrorCode : int32_t {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
};

class JSONException : public orbel::util::BaseException {
 public:
  JSONException(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int32_t code_;
  std::string message_;
};

class JSONSerializerException : public JSONException {
 public:
  JSONSerializerException(int32_t code, std::string message, MessageId id)
      : JSONException(code, std::move(message)), id_(std::move(id)) {}
  const MessageId& id() const { return id_; }

 private:
  MessageId id_;
};

}  // namespace JsonRPC
