#pragma once
// The id of a JSON-RPC message as the page sent it: absent (a notification, or a message whose
// id could not be read), null, a string or a number, kept as its JSON text so that a reply
// carries it back byte for byte ("abc", 12345678901234567890, 1.5 and 1e3 stay what they were).

#include <cstdint>
#include <iosfwd>
#include <string>

namespace JsonRPC {

class MessageId {
 public:
  MessageId() = default;  // no id
  // A 32-bit id as the server's own senders give it; kNoId (INT32_MIN) is no id.
  MessageId(int32_t id);  // NOLINT: implicit, so that callers keep passing their numbers
  static MessageId null();
  // The JSON text of a string, number or null value, as it stood in the message.
  static MessageId fromJsonText(std::string text);

  bool present() const { return !text_.empty(); }
  // The JSON text to write as the id member: "null" when absent.
  const std::string& jsonText() const;

  friend bool operator==(const MessageId& a, const MessageId& b) { return a.text_ == b.text_; }
  friend bool operator!=(const MessageId& a, const MessageId& b) { return !(a == b); }
  friend std::ostream& operator<<(std::ostream& out, const MessageId& id);

 private:
  std::string text_;  // empty: absent
};

}  // namespace JsonRPC
