#include "rpc/PercentCodec.h"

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

namespace {

struct PassTable {
  bool passes[256] = {};
  constexpr PassTable() {
    for (int c = 0; c < 256; ++c)
      passes[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
};
constexpr PassTable kPassTable;

// Writes the encoding of `text` at `p` (room for three bytes each); answers its end.
char* encode(std::string_view text, char* p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (kPassTable.passes[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    }
  }
  return p;
}

}  // namespace

void percentEncodeTo(std::string_view text, std::string& out) {
  constexpr size_t kOnStack = 256;
  if (text.size() <= kOnStack) {  // most texts: one pass through a buffer of our own
    char buffer[3 * kOnStack];
    out.append(buffer, static_cast<size_t>(encode(text, buffer) - buffer));
    return;
  }
  size_t escaped = 0;
  for (unsigned char c : text) escaped += !kPassTable.passes[c];
  const size_t at = out.size();
  out.resize(at + text.size() + 2 * escaped);
  encode(text, out.data() + at);
}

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
