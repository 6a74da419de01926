#include "rpc/Members.h"

#include "json/Integer.h"
#include "rpc/PercentCodec.h"
#include "rpc/RpcNames.h"

namespace JsonRPC {
namespace {

const json::Element* find(const json::Object& object, const char* name) {
  return object.find(name);
}

const json::Element& require(const json::Object& object, const char* name) {
  const json::Element* element = find(object, name);
  if (!element) missingMember(name);
  return *element;
}

double number(const json::Element& element, const char* name) {
  if (!element.isNumber()) wrongType(name);
  return element.asNumber();
}

template <class T>
T integer(const json::Element& element, const char* name) {
  std::optional<T> value = json::tryTruncate<T>(number(element, name));
  if (!value) outOfRange(name);
  return *value;
}

int32_t enumeration(const json::Element& element, const char* name, int32_t values) {
  std::optional<int32_t> value = json::tryTruncate<int32_t>(number(element, name));
  if (!value || *value < 0 || *value >= values) outOfRange(name);
  return *value;
}

bool boolean(const json::Element& element, const char* name) {
  if (!element.isBoolean()) wrongType(name);
  return element.asBoolean();
}

std::string text(const json::Element& element, const char* name) {
  if (!element.isString()) wrongType(name);
  return percentDecode(element.asString());
}

template <class T, class Convert>
void optional(const json::Object& object, std::optional<T>& field, const char* name,
              Convert convert) {
  if (const json::Element* element = find(object, name)) field = convert(*element);
}

}  // namespace

void missingMember(const char* name) {
  throw JSONException(kInvalidParams,
                      std::string(rpcnames::kMissingPrefix) + name + rpcnames::kMissingSuffix);
}
void wrongType(const char* name) {
  throw JSONException(kInvalidParams,
                      std::string(rpcnames::kWrongTypePrefix) + name + rpcnames::kWrongTypeSuffix);
}
void outOfRange(const char* name) {
  throw JSONException(kInvalidParams, std::string(rpcnames::kOutOfRangePrefix) + name +
                                          rpcnames::kOutOfRangeSuffix);
}

void getMember(const json::Object& o, int32_t& f, const char* n) {
  f = integer<int32_t>(require(o, n), n);
}
void getMember(const json::Object& o, int16_t& f, const char* n) {
  f = static_cast<int16_t>(static_cast<uint32_t>(integer<int32_t>(require(o, n), n)) & 0xFFFFu);
}
void getMember(const json::Object& o, uint32_t& f, const char* n) {
  f = integer<uint32_t>(require(o, n), n);
}
void getMember(const json::Object& o, int64_t& f, const char* n) {
  f = integer<int64_t>(require(o, n), n);
}
void getMember(const json::Object& o, bool& f, const char* n) { f = boolean(require(o, n), n); }
void getMember(const json::Object& o, std::string& f, const char* n) { f = text(require(o, n), n); }
void getMember(const json::Object& o, int32_t& f, const char* n, int32_t values) {
  f = enumeration(require(o, n), n, values);
}

void getMember(const json::Object& o, std::optional<int32_t>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return integer<int32_t>(e, n); });
}
void getMember(const json::Object& o, std::optional<uint32_t>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return integer<uint32_t>(e, n); });
}
void getMember(const json::Object& o, std::optional<int64_t>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return integer<int64_t>(e, n); });
}
void getMember(const json::Object& o, std::optional<float>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return static_cast<float>(number(e, n)); });
}
void getMember(const json::Object& o, std::optional<double>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return number(e, n); });
}
void getMember(const json::Object& o, std::optional<bool>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return boolean(e, n); });
}
void getMember(const json::Object& o, std::optional<std::string>& f, const char* n) {
  optional(o, f, n, [n](const json::Element& e) { return text(e, n); });
}
void getMember(const json::Object& o, std::optional<int32_t>& f, const char* n, int32_t values) {
  optional(o, f, n, [n, values](const json::Element& e) { return enumeration(e, n, values); });
}

void setMember(json::Object& o, int32_t v, const char* n) { o.insert(n, json::Element(v)); }
void setMember(json::Object& o, uint32_t v, const char* n) { o.insert(n, json::Element(v)); }
void setMember(json::Object& o, int64_t v, const char* n) {
  o.insert(n, json::Element(static_cast<double>(v)));
}
void setMember(json::Object& o, uint64_t v, const char* n) {
  o.insert(n, json::Element(static_cast<double>(v)));
}
void setMember(json::Object& o, float v, const char* n) {
  o.insert(n, json::Element(static_cast<double>(v)));
}
void setMember(json::Object& o, double v, const char* n) { o.insert(n, json::Element(v)); }
void setMember(json::Object& o, bool v, const char* n) { o.insert(n, json::Element(v)); }
void setMember(json::Object& o, const std::string& v, const char* n) {
  o.insert(n, json::Element(percentEncode(v)));
}
void setMember(json::Object& o, const char* v, const char* n) {
  setMember(o, std::string(v ? v : ""), n);
}
void setRawMember(json::Object& o, const std::string& v, const char* n) {
  o.insert(n, json::Element(v));
}
void setMember(json::Object& o, const json::Array& v, const char* n) {
  o.insert(n, json::Element(v));
}
void setMember(json::Object& o, const json::Object& v, const char* n) {
  o.insert(n, json::Element(v));
}
void setMember(json::Object& o, const std::vector<std::string>& values, const char* n) {
  json::Array array;
  array.reserve(values.size());
  for (const auto& value : values) appendElement(array, value);
  o.insert(n, json::Element(std::move(array)));
}

void appendElement(json::Array& array, const std::string& value) {
  array.append(json::Element(percentEncode(value)));
}
void appendElement(json::Array& array, const json::Object& value) {
  array.append(json::Element(value));
}

}  // namespace JsonRPC
