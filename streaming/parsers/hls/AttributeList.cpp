#include "parsers/hls/AttributeList.h"

#include <limits>

#include "common/M3u8Attributes.h"

namespace orbel::abr {

void trimLeadingBlanks(TextSpan& span) {
  const char* p = span.data();
  while (p < span.end() && (*p == ' ' || *p == '\t')) ++p;
  span = span.sub(p, nullptr);
}

void splitAt(TextSpan span, char separator, std::vector<TextSpan>& parts) {
  parts.clear();
  if (span.empty()) return;
  const char* from = span.data();
  for (;;) {
    const char* at = span.findUnquoted(separator, from);
    parts.push_back(span.sub(from, at));
    if (at == span.end()) return;
    from = at + 1;
    if (from == span.end()) {
      parts.push_back(TextSpan(span.end(), 0));
      return;
    }
  }
}

bool parseAttributeList(TextSpan span, AttributeMap& out) {
  // The engine's rules: quotes protect commas wherever they stand, every pair ends at its
  // comma, and names and values are trimmed.
  constexpr sentrava::m3u8::AttributeRules kRules{.quotes = sentrava::m3u8::Quotes::kAnywhere,
                                                  .pairEndsAtComma = true,
                                                  .trimBlanks = true,
                                                  .skipRepeatedEquals = false};
  out.clear();
  sentrava::m3u8::AttributeReader reader(span.view(), kRules);
  sentrava::m3u8::Attribute attribute;
  for (;;) {
    switch (reader.next(attribute)) {
      case sentrava::m3u8::AttributeReader::Step::kAttribute:
        out[TextSpan(attribute.name)] = TextSpan(attribute.value);
        break;
      case sentrava::m3u8::AttributeReader::Step::kEnd: return true;
      case sentrava::m3u8::AttributeReader::Step::kMalformed: return false;
    }
  }
}

bool parseDecimalInteger(TextSpan span, uint64_t& out) {
  if (span.empty()) return false;
  uint64_t value = 0;
  for (const char c : span.view()) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  out = value;
  return true;
}

bool parseByteRangeValue(TextSpan span, ByteRangeValue& out) {
  std::vector<TextSpan> parts;
  splitAt(span, '@', parts);
  if (parts.empty() || parts.size() > 2) return false;
  ByteRangeValue value;
  if (!parseDecimalInteger(parts[0], value.length)) return false;
  if (parts.size() == 2) {
    if (!parseDecimalInteger(parts[1], value.offset)) return false;
    value.hasOffset = true;
  }
  out = value;
  return true;
}

bool parseResolution(TextSpan span, Resolution& out) {
  std::vector<TextSpan> parts;
  splitAt(span, 'x', parts);
  if (parts.size() != 2) return false;
  Resolution value;
  if (!parts[0].toInt(value.width) || !parts[1].toInt(value.height)) return false;
  out = value;
  return true;
}

bool readYesNo(TextSpan name, const AttributeMap& attributes, bool& out) {
  TextSpan value = attributeValue(attributes, name);
  value.unquote('"');
  if (value.equals("YES")) {
    out = true;
    return true;
  }
  if (value.equals("NO")) {
    out = false;
    return true;
  }
  return false;
}

bool parseMilliseconds(TextSpan text, int32_t& out, bool allowFraction, bool allowNegative) {
  out = 0;
  int64_t value = 0;
  bool negative = false;
  bool point = false;
  int fractionDigits = 0;
  constexpr int64_t kScale[3] = {100, 10, 1};
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (uint32_t i = 0; i < text.length(); ++i) {
    const char c = text.data()[i];
    if (c >= '0' && c <= '9') {
      if (!point) {
        value = value * 10 + (c - '0') * 1000;
      } else if (fractionDigits < 3) {
        value += (c - '0') * kScale[fractionDigits++];
      }
      if (value > kLimit) return false;  // beyond any 32-bit count of milliseconds
    } else if (c == '.' && allowFraction && !point) {
      point = true;
    } else if (c == '-' && allowNegative && i == 0) {
      negative = true;
    } else {
      return false;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(value);
  return true;
}

TextSpan attributeValue(const AttributeMap& attributes, TextSpan name) {
  const auto it = attributes.find(name);
  return it == attributes.end() ? TextSpan() : it->second;
}

bool hasAttribute(const AttributeMap& attributes, TextSpan name) {
  return attributes.find(name) != attributes.end();
}

}  // namespace orbel::abr
