#pragma once
// Writes JSON text. The output is always valid JSON in UTF-8:
// - strings escape '"', '\\' and every control byte (\b \f \n \r \t, others as \u00xx); valid
//   UTF-8 passes unchanged, and each byte that is not part of a valid UTF-8 sequence is written
//   as the escaped low surrogate \udc80 to \udcff (0xDC00 plus the byte), so the text stays
//   valid UTF-8, distinct byte strings stay distinct and our reader gets the bytes back;
// - numbers are written in the shortest form that reads back to the same double; whole
//   numbers below 1e21 in magnitude have no fraction and no exponent (1500000, not 1.5e+06);
//   NaN and the infinities, which JSON cannot hold, are written as null;
// - members stay in their insertion order.

#include <iosfwd>
#include <string>
#include <string_view>

#include "json/Element.h"

namespace json {

enum class Layout {
  // No white space at all: {"a":[1,2]}
  compact,
  // One member or array element per line, indented with one tab per level, "name" : value,
  // "," at the end of the line; empty arrays and objects as [] and {}.
  indented,
};

std::string write(const Element& element, Layout layout = Layout::compact);
std::string write(const Object& object, Layout layout = Layout::compact);
// Append to `out`.
void write(const Element& element, std::string& out, Layout layout = Layout::compact);
void write(const Object& object, std::string& out, Layout layout = Layout::compact);
// One string value, quoted and escaped as above, appended to `out`.
void writeString(std::string_view text, std::string& out);
// Write to a stream; the stream's state tells whether it took the text.
void write(const Element& element, std::ostream& out, Layout layout = Layout::compact);
void write(const Object& object, std::ostream& out, Layout layout = Layout::compact);

}  // namespace json
