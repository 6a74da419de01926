#pragma once
// The one tokeniser of M3U8 attribute lists (NAME=VALUE,NAME="VALUE",...): the local server's
// playlist reader (csm/hls/) and the streaming engine's parser (streaming/parsers/hls/) both
// take their names and values from it. A comma separates pairs unless it lies in a quoted run;
// a name ends at its first "=". Where the two readers differ at the edges, the difference is a
// named rule below; each reader states its rules where it reads.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sentrava::m3u8 {

// Where a double quote opens a run in which a comma does not separate.
enum class Quotes : uint8_t {
  // Every double quote opens or closes a run, wherever it stands (the engine).
  kAnywhere,
  // Only a value that begins with a double quote is quoted, up to its next double quote; an
  // unclosed one runs to the end (the local server).
  kValueStart,
};

// The position of the first `separator` at or after `from` that lies outside quotes (quotes
// counted from `from`, which is where a value begins for Quotes::kValueStart); the text's size
// when there is none.
size_t findUnquoted(std::string_view text, size_t from, char separator, Quotes quotes);

struct AttributeRules {
  Quotes quotes = Quotes::kAnywhere;
  // A name ends at a comma as well: a pair without "=" (or an empty pair other than a last
  // one) is malformed (the engine). Without it a name runs to the first "=" of the rest of the
  // text, commas and all, and an empty name is malformed (the local server).
  bool pairEndsAtComma = true;
  // Names and values lose their leading and trailing blanks (space, tab, LF, VT, FF, CR; the
  // engine). Without it only blanks before a name are dropped.
  bool trimBlanks = true;
  // "NAME==VALUE" reads as "NAME=VALUE" (the local server). Without it the value keeps the
  // second "=".
  bool skipRepeatedEquals = false;
};

struct Attribute {
  std::string_view name;   // a view into the text
  std::string_view value;  // a view into the text, quotes kept
};

class AttributeReader {
 public:
  enum class Step : uint8_t { kAttribute, kEnd, kMalformed };

  AttributeReader(std::string_view text, AttributeRules rules) : text_(text), rules_(rules) {}

  // The next pair; kEnd once the text is used up (a comma at its very end included), kMalformed
  // at a pair the rules refuse (the reader then stays there: every later call says so again).
  Step next(Attribute& out);

 private:
  Step nextPairAtComma(Attribute& out);
  Step nextPairAtEquals(Attribute& out);

  std::string_view text_;
  AttributeRules rules_;
  size_t position_ = 0;
};

}  // namespace sentrava::m3u8
