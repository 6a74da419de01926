#include "base/TextSpan.h"

#include "common/M3u8Attributes.h"

namespace orbel::abr {

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool TextSpan::less(TextSpan a, TextSpan b) {
  const uint32_t n = a.length_ < b.length_ ? a.length_ : b.length_;
  for (uint32_t i = 0; i < n; ++i) {
    const auto x = static_cast<int8_t>(a.data_[i]);
    const auto y = static_cast<int8_t>(b.data_[i]);
    if (x != y) return x > y;
  }
  return a.length_ < b.length_;
}

const char* TextSpan::clampStart(const char* start) const {
  if (start == nullptr || start < data_) return data_;
  return start > end() ? end() : start;
}

const char* TextSpan::find(char c, const char* start) const {
  for (const char* p = clampStart(start); p < end(); ++p) {
    if (*p == c) return p;
  }
  return end();
}

const char* TextSpan::findText(const char* text, const char* start) const {
  if (text == nullptr) return end();
  const std::string_view needle(text);
  const char* from = clampStart(start);
  const std::string_view hay(from, static_cast<size_t>(end() - from));
  const size_t at = hay.find(needle);
  return at == std::string_view::npos ? end() : from + at;
}

const char* TextSpan::findUnquoted(char c, const char* start) const {
  const char* from = clampStart(start);
  const std::string_view rest(from, static_cast<size_t>(end() - from));
  return from + sentrava::m3u8::findUnquoted(rest, 0, c, sentrava::m3u8::Quotes::kAnywhere);
}

TextSpan TextSpan::sub(const char* from, const char* to) const {
  from = from == nullptr ? data_ : clampStart(from);
  to = to == nullptr ? end() : clampStart(to);
  if (to < from) to = from;
  return TextSpan(from, static_cast<uint32_t>(to - from));
}

bool TextSpan::toInt(int32_t& target) const {
  if (length_ == 0) return false;
  uint32_t value = 0;
  bool negative = false;
  bool failed = false;
  for (uint32_t i = 0; i < length_; ++i) {
    const char c = data_[i];
    if (c >= '0' && c <= '9') {
      value = value * 10u + static_cast<uint32_t>(c - '0');
    } else if (c == '-' && i == 0) {
      negative = true;
    } else {
      failed = true;
    }
  }
  if (failed) return false;
  target = static_cast<int32_t>(negative ? 0u - value : value);
  return true;
}

bool TextSpan::unquote(char c) {
  if (length_ <= 2 || data_[0] != c || data_[length_ - 1] != c) return false;
  ++data_;
  length_ -= 2;
  return true;
}

void TextSpan::trim() {
  while (length_ > 0 && isBlank(data_[0])) {
    ++data_;
    --length_;
  }
  while (length_ > 0 && isBlank(data_[length_ - 1])) --length_;
}

void TextSpan::concat(TextSpan a, TextSpan b, std::string& out) {
  out.assign(a.data_, a.length_);
  out.append(b.data_, b.length_);
}

}  // namespace orbel::abr
