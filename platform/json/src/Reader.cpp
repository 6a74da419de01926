#include "json/Reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <string>
#include <system_error>

namespace json {
namespace detail {
struct ReaderAppend {
  template <typename V>
  static void append(Object& object, std::string&& name, V&& value) {
    object.appendNew(std::move(name), std::forward<V>(value));
  }
};
}  // namespace detail

namespace {

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isNumberChar(char c) noexcept {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Bytes that end the plain run of a string: the closing quote, a backslash, a control byte.
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops stringStops;

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (which must have four bytes), or -1.
long hex4(const char* p) noexcept {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether [p, end) follows the JSON number grammar:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool validNumber(const char* p, const char* end) noexcept {
  if (p != end && *p == '-') ++p;
  if (p == end || !isDigit(*p)) return false;
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && isDigit(*p)) ++p;
  }
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !isDigit(*p)) return false;
    while (p != end && isDigit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(*p)) return false;
    while (p != end && isDigit(*p)) ++p;
  }
  return p == end;
}

// For a valid number text whose value is out of the double range: whether it is too small
// (rounds to zero) rather than too large. Its decimal magnitude is the exponent plus the
// place of the first significant digit.
bool underflows(const char* p, const char* end) noexcept {
  if (*p == '-') ++p;
  long long place = 0;  // decimal place of the first nonzero digit, 0 = units
  bool found = false;
  long long integerDigits = 0;
  for (; p != end && isDigit(*p); ++p) {
    if (found || *p != '0') {
      found = true;
      ++integerDigits;
    }
  }
  if (found) place = integerDigits - 1;
  if (p != end && *p == '.') {
    ++p;
    long long zeros = 0;
    for (; p != end && isDigit(*p); ++p) {
      if (!found) {
        if (*p == '0') {
          ++zeros;
        } else {
          found = true;
          place = -(zeros + 1);
        }
      }
    }
  }
  long long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p != end; ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent < 0;
}

class Parser {
 public:
  explicit Parser(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Element document() {
    skipSpace();
    Element value = parseValue();
    finish();
    return value;
  }

  // The text of the value of the outermost object's member `name` is kept while reading.
  void watchMember(std::string_view name) noexcept {
    watched_ = name;
    watching_ = true;
  }
  std::string_view watchedText() const noexcept { return watchedText_; }

  void document(Object& object) {
    object.clear();
    skipSpace();
    if (p_ == end_ || *p_ != '{') unexpected("an object");
    enter(p_);
    ++p_;
    parseObjectBody(object);
    finish();
  }

 private:
  [[noreturn]] void tokenError(const char* at, const std::string& what) const {
    const Place place = placeOf(at);
    throw TokenError(what, place.offset, place.line, place.column);
  }
  [[noreturn]] void structureError(const char* at, const std::string& what) const {
    const Place place = placeOf(at);
    throw StructureError(what, place.offset, place.line, place.column);
  }

  struct Place {
    std::size_t offset, line, column;
  };
  Place placeOf(const char* at) const noexcept {
    std::size_t line = 1;
    const char* lineStart = begin_;
    for (const char* q = begin_; q != at; ++q) {
      if (*q == '\n') {
        ++line;
        lineStart = q + 1;
      }
    }
    return {static_cast<std::size_t>(at - begin_), line,
            static_cast<std::size_t>(at - lineStart) + 1};
  }

  // The scans below step a local pointer: p_ is a member, and a char read may alias it, so a
  // loop on p_ itself would store and load it again for every byte.
  void skipSpace() noexcept {
    const char* p = p_;
    while (p != end_ && isSpace(*p)) ++p;
    p_ = p;
  }

  void finish() {
    skipSpace();
    if (p_ != end_) unexpected("the end of the text");
  }

  void enter(const char* at) {
    if (++depth_ > maxDepth)
      structureError(at, "nesting deeper than " + std::to_string(maxDepth) + " levels");
  }

  // The token at p_ is not what the grammar wants here. A malformed token, or a byte that
  // starts none, is a token error; a well-formed token in the wrong place (or the end of the
  // text) is a structure error.
  [[noreturn]] void unexpected(const char* expected) {
    const char* at = p_;
    if (p_ == end_) structureError(at, std::string("unexpected end of text, expected ") + expected);
    const std::string found = skipToken();
    structureError(at, std::string("expected ") + expected + ", found " + found);
  }

  // Steps over one token and says what it was; throws TokenError when there is none.
  std::string skipToken() {
    const char c = *p_;
    switch (c) {
      case '{':
      case '}':
      case '[':
      case ']':
      case ':':
      case ',': ++p_; return std::string("'") + c + "'";
      case '"': parseString(); return "a string";
      case 't': literal("true"); return "true";
      case 'f': literal("false"); return "false";
      case 'n': literal("null"); return "null";
      default:
        if (c == '-' || isDigit(c)) {
          parseNumber();
          return "a number";
        }
        tokenError(p_, "unexpected character " + describeByte(c));
    }
  }

  static std::string describeByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7F) return std::string("'") + c + "'";
    static const char digits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15];
  }

  Element parseValue() {
    if (p_ == end_) unexpected("a value");
    switch (*p_) {
      case '{': {
        enter(p_);
        ++p_;
        Object object;
        parseObjectBody(object);
        --depth_;
        return Element(std::move(object));
      }
      case '[': {
        enter(p_);
        ++p_;
        Array array;
        parseArrayBody(array);
        --depth_;
        return Element(std::move(array));
      }
      case '"': return Element(parseString());
      case 't': literal("true"); return Element(true);
      case 'f': literal("false"); return Element(false);
      case 'n': literal("null"); return Element();
      default:
        if (*p_ == '-' || isDigit(*p_)) return Element(parseNumber());
        unexpected("a value");
    }
  }

  // p_ is just past '{'. Members enter `object` as soon as their value is complete.
  void parseObjectBody(Object& object) {
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') unexpected("a member name");
      const char* nameAt = p_;
      std::string name = parseString();
      if (object.contains(name)) structureError(nameAt, "repeated member name");
      skipSpace();
      if (p_ == end_ || *p_ != ':') unexpected("':'");
      ++p_;
      skipSpace();
      const char* valueAt = p_;
      // The name was checked above. Strings and numbers are made in the member's place.
      if (p_ != end_ && *p_ == '"') {
        std::string text = parseString();
        watch(name, valueAt);
        detail::ReaderAppend::append(object, std::move(name), std::move(text));
      } else if (p_ != end_ && (*p_ == '-' || isDigit(*p_))) {
        double number = parseNumber();
        watch(name, valueAt);
        detail::ReaderAppend::append(object, std::move(name), std::move(number));
      } else {
        Element value = parseValue();
        watch(name, valueAt);
        detail::ReaderAppend::append(object, std::move(name), std::move(value));
      }
      skipSpace();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (p_ != end_ && *p_ == '}') {
        ++p_;
        return;
      }
      unexpected("',' or '}'");
    }
  }

  // Keeps the text of the watched member's value, which began at `valueAt` and ends at p_.
  void watch(const std::string& name, const char* valueAt) noexcept {
    if (watching_ && depth_ == 1 && name == watched_)
      watchedText_ = std::string_view(valueAt, static_cast<std::size_t>(p_ - valueAt));
  }

  // p_ is just past '['.
  void parseArrayBody(Array& array) {
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return;
    }
    for (;;) {
      array.append(parseValue());
      skipSpace();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (p_ != end_ && *p_ == ']') {
        ++p_;
        return;
      }
      unexpected("',' or ']'");
    }
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return;
    }
    tokenError(p_, "invalid literal");
  }

  // The first byte at or after `p` that ends a plain run of a string, or end_.
  const char* plainRunEnd(const char* p) const noexcept {
    const char* const end = end_;
    while (p != end && !stringStops.stop[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // p_ is at the opening quote.
  std::string parseString() {
    const char* start = p_;
    const char* run = p_ + 1;
    const char* stop = plainRunEnd(run);
    if (stop != end_ && *stop == '"') {  // most strings: no escape, made in one step
      p_ = stop + 1;
      return std::string(run, static_cast<std::size_t>(stop - run));
    }
    p_ = run;
    std::string out;
    for (;;) {
      const char* run = p_;
      p_ = plainRunEnd(run);
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) tokenError(start, "unterminated string");
      if (*p_ == '"') {
        ++p_;
        return out;
      }
      if (*p_ != '\\') tokenError(p_, "control character " + describeByte(*p_) + " in string");
      parseEscape(start, out);
    }
  }

  // p_ is at a backslash inside the string that begins at `start`.
  void parseEscape(const char* start, std::string& out) {
    const char* at = p_;
    ++p_;
    if (p_ == end_) tokenError(start, "unterminated string");
    switch (*p_++) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: tokenError(at, "invalid escape");
    }
    const long unit = end_ - p_ >= 4 ? hex4(p_) : -1;
    if (unit < 0) tokenError(at, "invalid \\u escape");
    p_ += 4;
    unsigned long cp = static_cast<unsigned long>(unit);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate is one code point with the low surrogate escaped after it.
      const long low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? hex4(p_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
        p_ += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      // The writer's form of a byte that is not valid UTF-8.
      out += static_cast<char>(cp - 0xDC00);
      return;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }

  double parseNumber() {
    const char* start = p_;
    const char* stop = p_;
    while (stop != end_ && isNumberChar(*stop)) ++stop;
    p_ = stop;
    if (!validNumber(start, p_)) tokenError(start, "malformed number");
    // An integer of up to 15 digits is exact as a double: no conversion routine needed.
    const bool negative = *start == '-';
    const char* digits = start + (negative ? 1 : 0);
    if (p_ - digits <= 15 && std::all_of(digits, p_, isDigit)) {
      std::int64_t whole = 0;
      for (const char* q = digits; q != p_; ++q) whole = whole * 10 + (*q - '0');
      return negative ? -static_cast<double>(whole) : static_cast<double>(whole);
    }
    double value = 0;
    const std::from_chars_result result = std::from_chars(start, p_, value);
    if (result.ec == std::errc::result_out_of_range) {
      if (!underflows(start, p_)) tokenError(start, "number out of range");
      value = *start == '-' ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != p_) {
      tokenError(start, "malformed number");
    }
    return value;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::size_t depth_ = 0;
  bool watching_ = false;
  std::string_view watched_;
  std::string_view watchedText_;
};

std::string slurp(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Element read(std::string_view text) { return Parser(text).document(); }

Element read(std::istream& in) { return read(std::string_view(slurp(in))); }

void read(std::string_view text, Object& object) { Parser(text).document(object); }

void read(std::string_view text, Object& object, std::string_view name,
          std::string_view& valueText) {
  Parser parser(text);
  parser.watchMember(name);
  parser.document(object);
  valueText = parser.watchedText();
}

void read(std::istream& in, Object& object) {
  const std::string text = slurp(in);
  read(std::string_view(text), object);
}

}  // namespace json
