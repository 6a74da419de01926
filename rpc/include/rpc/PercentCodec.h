#pragma once
// The percent encoding of the string values that the page and the server exchange inside
// JSON-RPC records. Only ASCII letters and digits pass unescaped; every other byte is
// "%XX" with upper-case digits. Decoding never fails: a malformed escape still yields one
// byte and consumes the two characters after "%".

#include <string>
#include <string_view>

std::string percentEncode(const std::string& text);
// Appends the encoding of `text` to `out` (common/Uri.h's appendNonAlnumEscaped: the one
// encoder of this rule, which the stream request's values use too).
void percentEncodeTo(std::string_view text, std::string& out);
std::string percentDecode(const std::string& text);
// Reads at most two characters as a hexadecimal number (leading blanks and a sign allowed,
// 0 when no digit) and returns the one character of its low eight bits.
std::string hexTextToChar(const std::string& text);
