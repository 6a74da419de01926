#pragma once
// The small readers of HLS tag values: lists split at commas outside double quotes, attribute
// lists (NAME=VALUE,...), decimal integers, byte ranges, resolutions, YES/NO and decimal
// seconds as milliseconds. Every input and output span points into the playlist text.

#include <cstdint>
#include <map>
#include <vector>

#include "base/TextSpan.h"

namespace orbel::abr {

struct SpanLess {
  bool operator()(TextSpan a, TextSpan b) const { return TextSpan::less(a, b); }
};
using AttributeMap = std::map<TextSpan, TextSpan, SpanLess>;

struct ByteRangeValue {
  uint64_t length = 0;
  uint64_t offset = 0;
  bool hasOffset = false;
};

struct Resolution {
  int32_t width = 0;
  int32_t height = 0;
};

// Drops leading spaces and tabs.
void trimLeadingBlanks(TextSpan& span);
// Parts between separators outside double quotes; a separator at the end gives a last empty
// part; an empty span gives none.
void splitAt(TextSpan span, char separator, std::vector<TextSpan>& parts);
inline void splitList(TextSpan span, std::vector<TextSpan>& parts) { splitAt(span, ',', parts); }
// False at the first empty part (other than a last one) or part without "="; what was read
// before stays in the map. Names and values are trimmed; a repeated name keeps the last value.
bool parseAttributeList(TextSpan span, AttributeMap& out);
// Digits only, no overflow detection; the output is written only on success.
bool parseDecimalInteger(TextSpan span, uint64_t& out);
// "length" or "length@offset".
bool parseByteRangeValue(TextSpan span, ByteRangeValue& out);
// "WIDTHxHEIGHT" (lower-case x), each through TextSpan::toInt.
bool parseResolution(TextSpan span, Resolution& out);
// The attribute's value, one pair of quotes removed: "YES" -> true, "NO" -> false; anything
// else (or nothing) gives false and leaves the output.
bool readYesNo(TextSpan name, const AttributeMap& attributes, bool& out);
// Decimal seconds to milliseconds, truncated after three decimals: "9.0095" -> 9009. Empty
// gives 0. Invalid text, or a value outside the signed 32-bit range, gives false and 0.
bool parseMilliseconds(TextSpan text, int32_t& out, bool allowFraction, bool allowNegative);

// The value of an attribute, or an empty span when absent.
TextSpan attributeValue(const AttributeMap& attributes, TextSpan name);
bool hasAttribute(const AttributeMap& attributes, TextSpan name);

}  // namespace orbel::abr
