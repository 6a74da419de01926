#include "rpc/MessageId.h"

#include "rpc/JsonException.h"

#include <ostream>

namespace JsonRPC {

MessageId::MessageId(int32_t id) {
  if (id != kNoId) text_ = std::to_string(id);
}

MessageId MessageId::null() { return fromJsonText("null"); }

MessageId MessageId::fromJsonText(std::string text) {
  MessageId id;
  id.text_ = std::move(text);
  return id;
}

const std::string& MessageId::jsonText() const {
  static const std::string kNull = "null";
  return present() ? text_ : kNull;
}

std::ostream& operator<<(std::ostream& out, const MessageId& id) {
  return out << (id.present() ? id.text_ : std::string("(no id)"));
}

}  // namespace JsonRPC
