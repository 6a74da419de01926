#include "MpdText.h"

#include <charconv>
#include <cmath>

#include "parsers/dash/BaseUrlElement.h"

namespace orbel::abr::mpd {

namespace {
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  return text;
}
}  // namespace

uint64_t toUnsigned(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = addSat(mulSat(value, 10), static_cast<uint64_t>(c - '0'));
  }
  return value;
}

int32_t toSigned32(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > (int64_t{1} << 31)) value = int64_t{1} << 31;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

uint64_t toUnsignedFromDouble(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return ~uint64_t{0};
  return static_cast<uint64_t>(value);
}

bool toBoolean(std::string_view text) {
  text = trimmed(text);
  return text == "true" || text == "1";
}

XmlNodeRef child(const XmlNodeRef& element, std::string_view localName) {
  return findQualified(element, localName, kMpdNamespace, false);
}

XmlNodeRef nextSibling(const XmlNodeRef& element, std::string_view localName) {
  return nextSiblingQualified(element, localName, kMpdNamespace, false);
}

}  // namespace orbel::abr::mpd
