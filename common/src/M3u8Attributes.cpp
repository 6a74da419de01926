#include "common/M3u8Attributes.h"

namespace sentrava::m3u8 {

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view text) {
  size_t from = 0;
  while (from < text.size() && isBlank(text[from])) ++from;
  size_t to = text.size();
  while (to > from && isBlank(text[to - 1])) --to;
  return text.substr(from, to - from);
}

}  // namespace

size_t findUnquoted(std::string_view text, size_t from, char separator, Quotes quotes) {
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == separator && !quoted) return i;
    if (c == '"' && (quotes == Quotes::kAnywhere || quoted || i == from)) quoted = !quoted;
  }
  return text.size();
}

AttributeReader::Step AttributeReader::next(Attribute& out) {
  return rules_.pairEndsAtComma ? nextPairAtComma(out) : nextPairAtEquals(out);
}

// The pair runs to the next separating comma; its name to its first "=".
AttributeReader::Step AttributeReader::nextPairAtComma(Attribute& out) {
  const size_t size = text_.size();
  if (position_ >= size) return Step::kEnd;
  size_t equals = position_;
  size_t end = 0;
  if (rules_.quotes == Quotes::kAnywhere) {
    end = findUnquoted(text_, position_, ',', Quotes::kAnywhere);
    equals = text_.substr(position_, end - position_).find('=');
    if (equals == std::string_view::npos) return Step::kMalformed;
    equals += position_;
  } else {
    while (equals < size && text_[equals] != '=' && text_[equals] != ',') ++equals;
    if (equals == size || text_[equals] == ',') return Step::kMalformed;
  }
  size_t valueStart = equals + 1;
  if (rules_.skipRepeatedEquals)
    while (valueStart < size && text_[valueStart] == '=') ++valueStart;
  if (rules_.quotes == Quotes::kValueStart)
    end = findUnquoted(text_, valueStart, ',', Quotes::kValueStart);
  size_t nameStart = position_;
  if (!rules_.trimBlanks)
    while (nameStart < equals && isBlank(text_[nameStart])) ++nameStart;
  out.name = text_.substr(nameStart, equals - nameStart);
  out.value = text_.substr(valueStart, end < valueStart ? 0 : end - valueStart);
  if (rules_.trimBlanks) {
    out.name = trimmed(out.name);
    out.value = trimmed(out.value);
  }
  position_ = end < size ? end + 1 : size;
  return Step::kAttribute;
}

// Blanks, then a name running to the first "=" of the rest of the text, then the value to the
// next separating comma.
AttributeReader::Step AttributeReader::nextPairAtEquals(Attribute& out) {
  const size_t size = text_.size();
  size_t nameStart = position_;
  while (nameStart < size && isBlank(text_[nameStart])) ++nameStart;
  if (nameStart >= size) {
    position_ = size;
    return Step::kEnd;
  }
  const size_t equals = text_.find('=', nameStart);
  if (equals == std::string_view::npos || equals == nameStart) return Step::kMalformed;
  size_t valueStart = equals + 1;
  if (rules_.skipRepeatedEquals)
    while (valueStart < size && text_[valueStart] == '=') ++valueStart;
  const size_t end = findUnquoted(text_, valueStart, ',', rules_.quotes);
  out.name = text_.substr(nameStart, equals - nameStart);
  out.value = text_.substr(valueStart, end - valueStart);
  if (rules_.trimBlanks) {
    out.name = trimmed(out.name);
    out.value = trimmed(out.value);
  }
  position_ = end < size ? end + 1 : size;
  return Step::kAttribute;
}

}  // namespace sentrava::m3u8
