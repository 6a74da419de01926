#pragma once
// A non-owning view of text: a pointer and a 32-bit length, no terminating NUL assumed. The
// comparisons, searches, number parsing and unquoting of the playlist parser, the XML
// helpers and the body sniffing.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orbel::abr {

class TextSpan {
 public:
  constexpr TextSpan() = default;
  constexpr TextSpan(const char* data, uint32_t length) : data_(data), length_(length) {}
  // Over a string or literal; texts longer than 4 GiB are cut to the 32-bit length.
  explicit TextSpan(std::string_view text)
      : data_(text.data()), length_(static_cast<uint32_t>(text.size())) {}

  const char* data() const { return data_; }
  uint32_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* end() const { return data_ + length_; }
  const char* at(uint32_t index) const { return data_ + index; }  // no bounds check
  std::string_view view() const { return {data_, length_}; }

  static bool equalsSpan(TextSpan a, TextSpan b) { return a.view() == b.view(); }
  static bool differsSpan(TextSpan a, TextSpan b) { return !equalsSpan(a, b); }
  static bool differs(TextSpan a, TextSpan b) { return !equalsSpan(a, b); }
  bool equals(std::string_view text) const { return view() == text; }
  bool differs(std::string_view text) const { return !equals(text); }
  bool equalsLiteral(const char* text) const {
    return text != nullptr && view() == std::string_view(text);
  }
  // The key order of the playlist parser's maps: bytes compared as signed 8-bit values, the
  // greater byte first; a proper prefix before the longer span.
  static bool less(TextSpan a, TextSpan b);

  // Searches from `start` (null: the beginning); the end pointer when nothing is found.
  const char* find(char c, const char* start = nullptr) const;
  const char* findText(const char* text, const char* start = nullptr) const;
  // Like find, skipping what lies between double quotes (counted from `start`): the one quote
  // scan of M3U8 attribute lists, `sentrava::m3u8::findUnquoted` (common/M3u8Attributes.h).
  const char* findUnquoted(char c, const char* start = nullptr) const;
  // The span between two pointers (null: the beginning, respectively the end).
  TextSpan sub(const char* from, const char* to) const;

  // Optional leading '-', then decimal digits only, in unsigned 32-bit arithmetic (the value
  // wraps modulo 2^32); the target is written only on success. A lone "-" gives 0.
  bool toInt(int32_t& target) const;
  // Drops one leading and one trailing `c` when the span is longer than 2 and both ends are
  // `c`.
  bool unquote(char c);
  // Removes leading and trailing space, tab, LF, VT, FF and CR.
  void trim();
  std::string toString() const { return std::string(data_, length_); }
  static void concat(TextSpan a, TextSpan b, std::string& out);

 private:
  const char* clampStart(const char* start) const;

  const char* data_ = nullptr;
  uint32_t length_ = 0;
};

}  // namespace orbel::abr
