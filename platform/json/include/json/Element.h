#pragma once
// The JSON value model: an Element holds one value of any kind; Array and Object hold
// Elements. Numbers are doubles. An Object keeps its members in insertion order and refuses a
// second member of the same name. Copies are deep.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/Exception.h"
#include "json/Kind.h"

namespace json {

class Element;
struct Member;
namespace detail {
struct ReaderAppend;  // the reader's append of a member whose name it has checked
}  // namespace detail

// The value of a JSON null.
struct Null {
  friend bool operator==(Null, Null) noexcept { return true; }
};

class Array {
 public:
  using iterator = std::vector<Element>::iterator;
  using const_iterator = std::vector<Element>::const_iterator;

  Array() noexcept;
  Array(std::initializer_list<Element> elements);

  std::size_t size() const noexcept;
  bool empty() const noexcept;

  // Checked access: an index past the end throws NotFound.
  Element& at(std::size_t index);
  const Element& at(std::size_t index) const;
  // Unchecked access, for loops bounded by size().
  Element& operator[](std::size_t index) noexcept;
  const Element& operator[](std::size_t index) const noexcept;

  // Appends at the end and returns the element now held by the array.
  Element& append(Element element);
  void reserve(std::size_t count);
  void clear() noexcept;

  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  friend bool operator==(const Array& a, const Array& b);

 private:
  std::vector<Element> elements_;
};

class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  Object() noexcept;
  // Throws DuplicateName when a name occurs twice.
  Object(std::initializer_list<Member> members);

  std::size_t size() const noexcept;
  bool empty() const noexcept;

  // Lookup by exact, case-sensitive name.
  bool contains(std::string_view name) const noexcept;
  // nullptr when absent.
  Element* find(std::string_view name) noexcept;
  const Element* find(std::string_view name) const noexcept;
  // NotFound when absent.
  Element& at(std::string_view name);
  const Element& at(std::string_view name) const;

  // Appends a member at the end and returns its value as now held by the object. A name the
  // object already holds throws DuplicateName and leaves the object unchanged.
  Element& insert(std::string name, Element value);
  void clear() noexcept;

  // Members in insertion order. Names cannot be changed in place; values through find/at.
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  // Equal when both hold the same names with equal values in the same order.
  friend bool operator==(const Object& a, const Object& b);

 private:
  friend struct detail::ReaderAppend;

  std::size_t position(std::string_view name) const noexcept;
  std::size_t hashedPosition(std::string_view name) const noexcept;
  template <typename V>
  void appendNew(std::string&& name, V&& value);
  void indexLast();
  void rebuildIndex(std::size_t slotCount);

  std::vector<Member> members_;
  // Open-addressed hash index over members_ once the object is large enough for a linear
  // search to cost more than hashing; each slot holds a member position plus one (0: free).
  std::vector<std::uint32_t> slots_;
};

namespace detail {
template <typename T>
inline constexpr bool isCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> ||
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t>;

template <typename T>
inline constexpr bool isNumber =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !isCharacter<T>;
}  // namespace detail

class Element {
  using Value = std::variant<Null, bool, double, std::string, Array, Object>;

 public:
  // A null element.
  Element() noexcept;
  Element(Null) noexcept;
  Element(std::nullptr_t) noexcept;
  Element(bool value) noexcept;
  // Every arithmetic type but bool and the character types becomes a number (a double; a
  // 64-bit integer beyond 2^53 is rounded).
  template <typename T>
  requires detail::isNumber<T> Element(T value)
  noexcept;
  template <typename T>
  requires detail::isCharacter<T> Element(T)
  = delete;
  Element(std::string value) noexcept;
  Element(std::string_view value);
  Element(const char* value);
  Element(Array value) noexcept;
  Element(Object value) noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool isNull() const noexcept { return kind() == Kind::null; }
  bool isBoolean() const noexcept { return kind() == Kind::boolean; }
  bool isNumber() const noexcept { return kind() == Kind::number; }
  bool isString() const noexcept { return kind() == Kind::string; }
  bool isArray() const noexcept { return kind() == Kind::array; }
  bool isObject() const noexcept { return kind() == Kind::object; }

  // Casts to the concrete kind; another kind throws BadCast.
  bool asBoolean() const { return get<1>(); }
  double asNumber() const { return get<2>(); }
  const std::string& asString() const { return get<3>(); }
  std::string& asString() { return get<3>(); }
  const Array& asArray() const { return get<4>(); }
  Array& asArray() { return get<4>(); }
  const Object& asObject() const { return get<5>(); }
  Object& asObject() { return get<5>(); }

  friend bool operator==(const Element& a, const Element& b) { return a.value_ == b.value_; }

 private:
  [[noreturn]] void badCast(Kind expected) const;

  template <std::size_t I>
  const std::variant_alternative_t<I, Value>& get() const {
    if (value_.index() != I) badCast(static_cast<Kind>(I));
    return *std::get_if<I>(&value_);
  }
  template <std::size_t I>
  std::variant_alternative_t<I, Value>& get() {
    if (value_.index() != I) badCast(static_cast<Kind>(I));
    return *std::get_if<I>(&value_);
  }

  Value value_;
};

struct Member {
  Member() = default;
  Member(std::string&& memberName, Element&& memberValue) noexcept
      : name(std::move(memberName)), value(std::move(memberValue)) {}
  Member(const std::string& memberName, const Element& memberValue)
      : name(memberName), value(memberValue) {}
  // A string or number value made in place (the reader's members).
  template <typename T>
  requires(std::is_same_v<T, std::string> || std::is_same_v<T, double>)
      Member(std::string&& memberName, T&& memberValue)
  noexcept : name(std::move(memberName)), value(std::move(memberValue)) {}

  std::string name;
  Element value;

  friend bool operator==(const Member& a, const Member& b) = default;
};

// Defined here, where Member is complete: constructing the variant needs every alternative's
// destructor.
inline Element::Element() noexcept = default;
inline Element::Element(Null) noexcept {}
inline Element::Element(std::nullptr_t) noexcept {}
inline Element::Element(bool value) noexcept : value_(std::in_place_index<1>, value) {}
template <typename T>
requires detail::isNumber<T>
inline Element::Element(T value) noexcept
    : value_(std::in_place_index<2>, static_cast<double>(value)) {}
inline Element::Element(std::string value) noexcept
    : value_(std::in_place_index<3>, std::move(value)) {}
inline Element::Element(std::string_view value) : value_(std::in_place_index<3>, value) {}
inline Element::Element(const char* value) : value_(std::in_place_index<3>, value) {}
inline Element::Element(Array value) noexcept : value_(std::in_place_index<4>, std::move(value)) {}
inline Element::Element(Object value) noexcept : value_(std::in_place_index<5>, std::move(value)) {}

// Array and Object need the complete Element for these.
inline Array::Array() noexcept = default;
inline std::size_t Array::size() const noexcept { return elements_.size(); }
inline bool Array::empty() const noexcept { return elements_.empty(); }
inline Element& Array::operator[](std::size_t index) noexcept { return elements_[index]; }
inline const Element& Array::operator[](std::size_t index) const noexcept {
  return elements_[index];
}
inline void Array::reserve(std::size_t count) { elements_.reserve(count); }
inline void Array::clear() noexcept { elements_.clear(); }
inline Array::iterator Array::begin() noexcept { return elements_.begin(); }
inline Array::iterator Array::end() noexcept { return elements_.end(); }
inline Array::const_iterator Array::begin() const noexcept { return elements_.begin(); }
inline Array::const_iterator Array::end() const noexcept { return elements_.end(); }

inline Object::Object() noexcept = default;

namespace detail {
// Names of a small object mostly differ in length or first byte: those are looked at first.
inline bool sameName(const std::string& held, std::string_view name) noexcept {
  return held.size() == name.size() &&
         (name.empty() || (held[0] == name[0] && std::char_traits<char>::compare(
                                                     held.data(), name.data(), name.size()) == 0));
}
}  // namespace detail

// A member whose name the object does not hold yet.
template <typename V>
void Object::appendNew(std::string&& name, V&& value) {
  if (members_.size() >= 0xFFFFFFFEu) throw Exception("object has too many members");
  // Most objects are small: room for a few members at once spares the growth steps 1, 2, 4.
  if (members_.capacity() == 0) members_.reserve(4);
  members_.emplace_back(std::move(name), std::forward<V>(value));
  try {
    indexLast();
  } catch (...) {
    members_.pop_back();
    throw;
  }
}

// Small objects are searched here, in line; larger ones through their hash index.
inline std::size_t Object::position(std::string_view name) const noexcept {
  if (!slots_.empty()) return hashedPosition(name);
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (detail::sameName(members_[i].name, name)) return i;
  return members_.size();
}
inline Element* Object::find(std::string_view name) noexcept {
  const std::size_t i = position(name);
  return i < members_.size() ? &members_[i].value : nullptr;
}
inline const Element* Object::find(std::string_view name) const noexcept {
  return const_cast<Object*>(this)->find(name);
}
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline bool Object::contains(std::string_view name) const noexcept { return find(name) != nullptr; }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }

}  // namespace json
