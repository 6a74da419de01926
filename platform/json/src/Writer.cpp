#include "json/Writer.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace json {
namespace {

// Bytes copied into a string's text as they are: printable ASCII but '"' and '\\'.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('\\')] = false;
  }
};
constexpr PlainBytes plainBytes;

bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF) that starts with the non-ASCII byte at p, or 0 when there is none.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) noexcept {
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (lead == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    if (lead == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (lead == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

class Writer {
 public:
  Writer(std::string& out, Layout layout) noexcept
      : out_(out), indented_(layout == Layout::indented) {}

  void value(const Element& element, std::size_t level) {
    switch (element.kind()) {
      case Kind::null: out_ += "null"; return;
      case Kind::boolean: out_ += element.asBoolean() ? "true" : "false"; return;
      case Kind::number: number(element.asNumber()); return;
      case Kind::string: string(element.asString()); return;
      case Kind::array: array(element.asArray(), level); return;
      case Kind::object: object(element.asObject(), level); return;
    }
  }

  void object(const Object& object, std::size_t level) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const Member& member : object) {
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      string(member.name);
      out_ += indented_ ? " : " : ":";
      value(member.value, level + 1);
    }
    newline(level);
    out_ += '}';
  }

 private:
  void array(const Array& array, std::size_t level) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Element& element : array) {
      if (!first) out_ += ',';
      first = false;
      newline(level + 1);
      value(element, level + 1);
    }
    newline(level);
    out_ += ']';
  }

  void newline(std::size_t level) {
    if (!indented_) return;
    out_ += '\n';
    out_.append(level, '\t');
  }

  void number(double value) {
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char text[64];
    const bool whole = value == std::trunc(value) && std::fabs(value) < 1e21;
    const std::to_chars_result result =
        whole ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    out_.append(text, static_cast<std::size_t>(result.ptr - text));
  }

 public:
  void string(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out_ += '"';
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p != end) {
      const unsigned char* run = p;
      while (p != end && plainBytes.plain[*p]) ++p;
      out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      if (p == end) break;
      const unsigned char c = *p;
      if (c >= 0x80) {
        if (const std::size_t length = utf8Length(p, end)) {
          out_.append(reinterpret_cast<const char*>(p), length);
          p += length;
        } else {
          // A byte outside valid UTF-8: the low surrogate U+DC00 + byte, which the
          // reader turns back into the byte.
          out_ += "\\udc";
          out_ += hex[c >> 4];
          out_ += hex[c & 15];
          ++p;
        }
        continue;
      }
      ++p;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 15];
      }
    }
    out_ += '"';
  }

 private:
  std::string& out_;
  const bool indented_;
};

}  // namespace

void writeString(std::string_view text, std::string& out) {
  Writer(out, Layout::compact).string(text);
}

void write(const Element& element, std::string& out, Layout layout) {
  Writer(out, layout).value(element, 0);
}

void write(const Object& object, std::string& out, Layout layout) {
  Writer(out, layout).object(object, 0);
}

std::string write(const Element& element, Layout layout) {
  std::string out;
  write(element, out, layout);
  return out;
}

std::string write(const Object& object, Layout layout) {
  std::string out;
  write(object, out, layout);
  return out;
}

void write(const Element& element, std::ostream& out, Layout layout) {
  const std::string text = write(element, layout);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void write(const Object& object, std::ostream& out, Layout layout) {
  const std::string text = write(object, layout);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace json
