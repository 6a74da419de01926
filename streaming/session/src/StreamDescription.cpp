#include "session/StreamDescription.h"

#include <algorithm>
#include <limits>

namespace orbel::abr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal run at `at` (0 when none), saturated.
int64_t readRun(const std::string& text, size_t at) {
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; at < text.size() && isDigit(text[at]); ++at) {
    const int digit = text[at] - '0';
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

int64_t afterMarker(const std::string& text) {
  static const std::string kMarker = "Bitrate/";
  const size_t at = text.find(kMarker);
  if (at == std::string::npos) return -1;
  const size_t digits = at + kMarker.size();
  if (digits >= text.size() || !isDigit(text[digits])) return -1;
  return readRun(text, digits);
}

}  // namespace

int64_t bitrateFromName(const std::string& name, const std::string& url) {
  if (int64_t v = afterMarker(name); v >= 0) return v;
  if (int64_t v = afterMarker(url); v >= 0) return v;
  size_t from = name.find_last_of("/\\");
  from = from == std::string::npos ? 0 : from + 1;
  size_t end = std::min(name.find('?', from), name.size());
  const size_t dot = name.rfind('.', end == 0 ? 0 : end - 1);
  if (dot != std::string::npos && dot >= from) end = dot;  // not the extension's digits

  size_t last = std::string::npos;
  for (size_t i = from; i < end; ++i) {
    if (isDigit(name[i]) && (i == from || !isDigit(name[i - 1]))) last = i;
  }
  return last == std::string::npos ? 0 : readRun(name, last);
}

}  // namespace orbel::abr
