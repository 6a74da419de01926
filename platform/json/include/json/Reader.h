#pragma once
// Reads exactly one JSON value from a text: white space may surround it, anything else after
// it is an error. Failures throw TokenError (a character that starts no token, a malformed
// token) or StructureError (tokens in the wrong place, a missing end, text after the value, a
// repeated member name, nesting deeper than maxDepth). The first fault in text order decides
// which.
//
// Strings are byte strings: \u escapes are decoded to UTF-8 (a surrogate pair to one code
// point); a lone \udc80 to \udcff is the writer's form of the byte 0x80 to 0xFF and becomes
// that byte; any other lone surrogate becomes U+FFFD. Bytes that are not escaped are kept as
// they are.

#include <cstddef>
#include <iosfwd>
#include <string_view>

#include "json/Element.h"
#include "json/Exception.h"

namespace json {

// Arrays and objects nested deeper than this are a StructureError; the outermost array or
// object is level 1.
inline constexpr std::size_t maxDepth = 256;

Element read(std::string_view text);
// Reads the stream to its end.
Element read(std::istream& in);

// Reads one JSON object into `object`, which is emptied first. When the read fails, `object`
// keeps every member whose value was read completely before the failure (none when the text
// does not begin as an object) and the error is thrown all the same.
void read(std::string_view text, Object& object);
void read(std::istream& in, Object& object);

// As read(text, object), and also says where the value of the object's own member `name` (not
// a nested object's) stands in `text`: `valueText` is that value's text from its first byte to
// its last, as written (escapes and number forms unchanged), or empty when there is no such
// member. Names are compared after their escapes are decoded. Set only when the read succeeds.
void read(std::string_view text, Object& object, std::string_view name,
          std::string_view& valueText);

}  // namespace json
