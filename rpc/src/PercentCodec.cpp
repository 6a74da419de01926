#include "rpc/PercentCodec.h"

#include "common/Uri.h"

#include <cstdint>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEncode(const std::string& text) {
  std::string out;
  percentEncodeTo(text, out);
  return out;
}

void percentEncodeTo(std::string_view text, std::string& out) { appendNonAlnumEscaped(text, out); }

std::string hexTextToChar(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int16_t value = 0;
  for (int digit; i < text.size() && (digit = hexDigit(text[i])) >= 0; ++i)
    value = static_cast<int16_t>(value * 16 + digit);
  if (negative) value = static_cast<int16_t>(-value);
  return std::string(1, static_cast<char>(static_cast<uint16_t>(value) & 0xFF));
}

std::string percentDecode(const std::string& text) {
  if (text.find('%') == std::string::npos) return text;  // most texts: nothing to decode
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      out += hexTextToChar(text.substr(i + 1, 2));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}
