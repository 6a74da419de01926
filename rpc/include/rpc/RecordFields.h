#pragma once
// Records describe their members once, as a tuple of field descriptors in member order:
//
//   static constexpr auto fields() {
//     return std::tuple{field(&R::playerId, label::playerId), enumField<3>(&R::mode, label::mode)};
//   }
//
// The member's C++ type says its kind and presence (std::optional is "opt." / "when present",
// a plain type "mand." / "always"); a descriptor says what the type cannot: the enumeration
// bound, a string written raw, a path written with "/" for "\". The one reader and the one
// writer below walk the same descriptors, so reading and writing cannot drift apart.

#include "json/Element.h"
#include "json/Writer.h"
#include "rpc/Members.h"
#include "rpc/PercentCodec.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace JsonRPC {

struct AsIs {};
template <int32_t N>
struct AsEnum {
  static constexpr int32_t values = N;
};
struct AsRaw {};   // a string written without percent-encoding
struct AsPath {};  // a string whose "\" are written as "/"

template <class Record, class Member, class How = AsIs>
struct Field {
  Member Record::*member;
  const char* name;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(Member Record::*member, const char* name) {
  return {member, name};
}
template <int32_t N, class Record, class Member>
constexpr Field<Record, Member, AsEnum<N>> enumField(Member Record::*member, const char* name) {
  return {member, name};
}
template <class Record, class Member>
constexpr Field<Record, Member, AsRaw> rawField(Member Record::*member, const char* name) {
  return {member, name};
}
template <class Record, class Member>
constexpr Field<Record, Member, AsPath> pathField(Member Record::*member, const char* name) {
  return {member, name};
}

template <class T>
concept Record = requires {
  T::fields();
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
concept RecordList = IsVector<T>::value && Record<typename T::value_type>;

// --- reading ---------------------------------------------------------------------------------

template <Record R>
void readRecord(const json::Element& element, R& record);

// A nested record or list: a nested element that is not an object is this member's
// wrong-type error; errors of the inner members pass unchanged and name the inner member.
template <Record R>
void getMember(const json::Object& object, R& field, const char* name) {
  const json::Element* element = object.find(name);
  if (!element) missingMember(name);
  if (!element->isObject()) wrongType(name);
  readRecord(*element, field);
}

template <Record R>
void getMember(const json::Object& object, std::optional<R>& field, const char* name) {
  const json::Element* element = object.find(name);
  if (!element) return;
  if (!element->isObject()) wrongType(name);
  R value{};
  readRecord(*element, value);
  field = std::move(value);
}

template <Record R>
void getMember(const json::Object& object, std::vector<R>& field, const char* name) {
  const json::Element* element = object.find(name);
  if (!element) missingMember(name);
  if (!element->isArray()) wrongType(name);
  for (const json::Element& item : element->asArray()) {
    if (!item.isObject()) wrongType(name);
    R value{};
    readRecord(item, value);
    field.push_back(std::move(value));
  }
}

template <class Rec, class R, class M, class How>
void readField(const json::Object& object, Rec& record, const Field<R, M, How>& f) {
  if constexpr (requires { How::values; })
    getMember(object, record.*(f.member), f.name, How::values);
  else
    getMember(object, record.*(f.member), f.name);
}

template <Record R>
void readRecord(const json::Element& element, R& record) {
  const json::Object& object = element.asObject();
  std::apply([&](const auto&... f) { (readField(object, record, f), ...); }, R::fields());
}

// --- writing ---------------------------------------------------------------------------------

template <Record R>
json::Object writeObject(const R& record);

template <class T>
void writeValue(json::Object& object, const T& value, const char* name, AsIs) {
  if constexpr (Record<T>) {
    object.insert(name, json::Element(writeObject(value)));
  } else if constexpr (RecordList<T>) {
    json::Array array;
    array.reserve(value.size());
    for (const auto& item : value) array.append(json::Element(writeObject(item)));
    object.insert(name, json::Element(std::move(array)));
  } else {
    setMember(object, value, name);
  }
}

inline void writeValue(json::Object& object, const std::string& value, const char* name, AsRaw) {
  setRawMember(object, value, name);
}

inline void writeValue(json::Object& object, const std::string& value, const char* name, AsPath) {
  std::string slashed = value;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  setMember(object, slashed, name);
}

template <class T, int32_t N>
void writeValue(json::Object& object, const T& value, const char* name, AsEnum<N>) {
  setMember(object, value, name);
}

template <class R, class M, class How>
How howOf(const Field<R, M, How>&);

template <class Rec, class R, class M, class How>
void writeField(json::Object& object, const Rec& record, const Field<R, M, How>& f) {
  const M& value = record.*(f.member);
  if constexpr (IsOptional<M>::value) {
    if (value) writeValue(object, *value, f.name, How{});
  } else {
    writeValue(object, value, f.name, How{});
  }
}

// Records whose writer needs more than their descriptors define writeObject themselves.
template <Record R>
json::Object writeObject(const R& record) {
  json::Object object;
  std::apply([&](const auto&... f) { (writeField(object, record, f), ...); }, R::fields());
  return object;
}

template <Record R>
json::Element writeRecord(const R& record) {
  return json::Element(writeObject(record));
}

// --- writing as text -------------------------------------------------------------------------
// The same text as json::write(writeRecord(record)), appended to `out` member by member without
// building the element tree first (the replies' path). Records and lists of records, numbers,
// booleans and strings are written here; any other member goes through its element writer.

namespace detail {

// A member's name as it is written, `,"name":`, made once per field at compile time; a name
// that needs escaping (or is too long for the room here) is written at run time instead.
struct MemberNameText {
  char text[48] = {};
  std::size_t size = 0;  // with the comma; 0: write at run time
};

constexpr MemberNameText memberNameText(const char* name) {
  MemberNameText written;
  std::size_t length = 0;
  while (name[length] != '\0') ++length;
  if (length + 4 > sizeof written.text) return written;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return written;
  }
  written.text[0] = ',';
  written.text[1] = '"';
  for (std::size_t i = 0; i < length; ++i) written.text[2 + i] = name[i];
  written.text[2 + length] = '"';
  written.text[3 + length] = ':';
  written.size = length + 4;
  return written;
}

inline void appendMemberName(std::string& out, bool& first, const char* name,
                             const MemberNameText& written) {
  if (written.size != 0) {
    out.append(written.text + (first ? 1 : 0), written.size - (first ? 1 : 0));
    first = false;
    return;
  }
  if (!first) out += ',';
  first = false;
  json::writeString(name, out);
  out += ':';
}

// A 32-bit number as json::write writes the double it converts to: the digits, no fraction.
template <class T>
void appendInteger(std::string& out, T value) {
  char digits[16];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(end.ptr - digits));  // not the range form: a replace
}

}  // namespace detail

template <Record R>
void writeRecordText(const R& record, std::string& out);

template <class T, class How>
void writeValueText(std::string& out, bool& first, const T& value, const char* name,
                    const detail::MemberNameText& written, How how) {
  if constexpr (std::is_same_v<How, AsIs> && Record<T>) {
    detail::appendMemberName(out, first, name, written);
    writeRecordText(value, out);
  } else if constexpr (std::is_same_v<How, AsIs> && RecordList<T>) {
    detail::appendMemberName(out, first, name, written);
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      writeRecordText(value[i], out);
    }
    out += ']';
  } else if constexpr (std::is_same_v<How, AsIs> &&
                       (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>)) {
    detail::appendMemberName(out, first, name, written);
    detail::appendInteger(out, value);
  } else if constexpr (std::is_same_v<How, AsIs> && std::is_same_v<T, bool>) {
    detail::appendMemberName(out, first, name, written);
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<How, AsIs> && std::is_same_v<T, std::string>) {
    detail::appendMemberName(out, first, name, written);
    // Percent-encoded text is letters, digits and "%": a JSON string without escapes.
    out += '"';
    percentEncodeTo(value, out);
    out += '"';
  } else {
    json::Object member;
    writeValue(member, value, name, how);
    detail::appendMemberName(out, first, name, written);
    json::write(member.begin()->value, out);
  }
}

namespace detail {
template <Record R>
inline constexpr auto kFieldsOf = R::fields();
template <Record R, std::size_t I>
inline constexpr MemberNameText kNameTextOf = memberNameText(std::get<I>(kFieldsOf<R>).name);

template <Record R, std::size_t... I>
void writeFieldsText(const R& record, std::string& out, std::index_sequence<I...>) {
  bool first = true;
  auto one = [&](const auto& field, const MemberNameText& written) {
    using How = decltype(howOf(field));
    const auto& value = record.*(field.member);
    if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
      if (value) writeValueText(out, first, *value, field.name, written, How{});
    } else {
      writeValueText(out, first, value, field.name, written, How{});
    }
  };
  (one(std::get<I>(kFieldsOf<R>), kNameTextOf<R, I>), ...);
}
}  // namespace detail

template <Record R>
void writeRecordText(const R& record, std::string& out) {
  out += '{';
  detail::writeFieldsText(
      record, out, std::make_index_sequence<std::tuple_size_v<decltype(detail::kFieldsOf<R>)>>{});
  out += '}';
}

}  // namespace JsonRPC
