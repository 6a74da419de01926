#include "json/Element.h"

#include <cstring>
#include <functional>
#include <limits>

namespace json {

std::string_view kindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "unknown";
}

namespace {
std::string castText(Kind expected, Kind actual) {
  std::string text = "expected ";
  text += kindName(expected);
  text += ", found ";
  text += kindName(actual);
  return text;
}
}  // namespace

BadCast::BadCast(Kind expected, Kind actual)
    : Exception(castText(expected, actual)), expected_(expected), actual_(actual) {}

DuplicateName::DuplicateName(const std::string& name)
    : Exception("member \"" + name + "\" is already present") {}

ReadError::ReadError(const std::string& what, std::size_t offset, std::size_t line,
                     std::size_t column)
    : Exception("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                what),
      offset_(offset),
      line_(line),
      column_(column) {}

void Element::badCast(Kind expected) const { throw BadCast(expected, kind()); }

// --- Array ---

Array::Array(std::initializer_list<Element> elements) : elements_(elements) {}

Element& Array::at(std::size_t index) {
  if (index >= elements_.size())
    throw NotFound("index " + std::to_string(index) + " is past the end of an array of " +
                   std::to_string(elements_.size()));
  return elements_[index];
}

const Element& Array::at(std::size_t index) const { return const_cast<Array*>(this)->at(index); }

Element& Array::append(Element element) { return elements_.emplace_back(std::move(element)); }

bool operator==(const Array& a, const Array& b) { return a.elements_ == b.elements_; }

// --- Object ---

namespace {
// Up to this many members a linear search is quicker than hashing the name.
constexpr std::size_t linearLimit = 8;
constexpr std::uint32_t noMember = 0;

std::size_t hashName(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

}  // namespace

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const Member& member : members) insert(member.name, member.value);
}

std::size_t Object::hashedPosition(std::string_view name) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hashName(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots_[slot];
    if (entry == noMember) return members_.size();
    if (members_[entry - 1].name == name) return entry - 1;
  }
}

Element& Object::at(std::string_view name) {
  if (Element* value = find(name)) return *value;
  throw NotFound("no member \"" + std::string(name) + "\"");
}

const Element& Object::at(std::string_view name) const {
  return const_cast<Object*>(this)->at(name);
}

Element& Object::insert(std::string name, Element value) {
  if (position(name) != members_.size()) throw DuplicateName(name);
  appendNew(std::move(name), std::move(value));
  return members_.back().value;
}

void Object::clear() noexcept {
  members_.clear();
  slots_.clear();
}

// Enters the last member into the index, building or growing the index when needed so that
// at most half of its slots are taken.
void Object::indexLast() {
  const std::size_t count = members_.size();
  if (count <= linearLimit) return;
  if (slots_.empty() || count * 2 > slots_.size()) {
    std::size_t slotCount = slots_.empty() ? 32 : slots_.size() * 2;
    while (count * 2 > slotCount) slotCount *= 2;
    rebuildIndex(slotCount);
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashName(members_.back().name) & mask;
  while (slots_[slot] != noMember) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(count);
}

void Object::rebuildIndex(std::size_t slotCount) {
  std::vector<std::uint32_t> slots(slotCount, noMember);
  const std::size_t mask = slotCount - 1;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    std::size_t slot = hashName(members_[i].name) & mask;
    while (slots[slot] != noMember) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
  slots_ = std::move(slots);
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

}  // namespace json
