#pragma once
// Readers of MPD attribute texts shared by the DASH model's sources (not installed).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/XmlLookup.h"
#include "parsers/XmlNodeRef.h"

namespace orbel::abr::mpd {

// The attribute's text; empty when absent.
inline std::string_view attributeText(const XmlNodeRef& element, std::string_view name) {
  return findAttribute(element, name).value();
}
// The attribute's text when it is present (one walk of the attributes).
inline std::optional<std::string_view> attribute(const XmlNodeRef& element, std::string_view name) {
  const XmlNodeRef a = findAttribute(element, name);
  if (a.isNull()) return std::nullopt;
  return a.value();
}
// Several attributes in one walk of the element's attributes: out[i] holds the text of
// names[i] when present (the first of that name).
void readAttributes(const XmlNodeRef& element, const std::string_view* names, size_t count,
                    std::optional<std::string_view>* out);
template <size_t N>
std::array<std::optional<std::string_view>, N> attributes(
    const XmlNodeRef& element, const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> out;
  readAttributes(element, names.data(), N, out.data());
  return out;
}
inline bool hasAttribute(const XmlNodeRef& element, std::string_view name) {
  return !findAttribute(element, name).isNull();
}
// Leading white space, an optional '+', decimal digits; 0 when there are none; saturates at
// 2^64 - 1.
uint64_t toUnsigned(std::string_view text);
// Decimal with an optional sign, clamped to the signed 32-bit range; 0 when not a number.
int32_t toSigned32(std::string_view text);
// A decimal or floating-point text truncated to unsigned 64-bit; 0 for negative or not a
// number, 2^64 - 1 for values at or beyond 2^64.
uint64_t toUnsignedFromDouble(std::string_view text);
bool toBoolean(std::string_view text);

// The element children of `element` in the MPD namespace, in document order, with their local
// names: one walk of the children, the namespace of a prefix resolved once per element
// unless a child declares namespaces itself.
struct MpdChild {
  std::string_view localName;
  XmlNodeRef node;
};
std::vector<MpdChild> mpdChildren(const XmlNodeRef& element);
// The first child of that local name in the list, or nothing.
XmlNodeRef firstNamed(const std::vector<MpdChild>& children, std::string_view localName);

XmlNodeRef child(const XmlNodeRef& element, std::string_view localName);
XmlNodeRef nextSibling(const XmlNodeRef& element, std::string_view localName);

// Saturating arithmetic.
inline uint64_t addSat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~uint64_t{0} : r;
}
inline uint64_t mulSat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~uint64_t{0} : r;
}

}  // namespace orbel::abr::mpd
