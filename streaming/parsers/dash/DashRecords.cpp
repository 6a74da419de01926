#include "parsers/dash/DashRecords.h"

#include "parsers/XmlLookup.h"
#include "parsers/dash/BaseUrlElement.h"

namespace orbel::abr {

namespace {
bool readDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<ByteRange> parseByteRange(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
  uint64_t first = 0, last = 0;
  if (!readDecimal(text.substr(0, dash), first) || !readDecimal(text.substr(dash + 1), last)) {
    return std::nullopt;
  }
  if (last <= first) return std::nullopt;
  return ByteRange{last - first + 1, first};
}

std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text) {
  if (text.size() < 36) return std::nullopt;
  std::array<uint8_t, 16> out{};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

void BaseUrlElement::readBaseUrl(const XmlNodeRef& node) {
  const XmlNodeRef child = findQualified(node, "BaseURL", kMpdNamespace, false);
  if (child) baseUrl_ = nodeText(child);
}

}  // namespace orbel::abr
