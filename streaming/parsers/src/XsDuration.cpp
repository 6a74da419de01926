#include "parsers/XsDuration.h"

#include <charconv>
#include <cmath>

namespace orbel::abr {

namespace {

// The pending text as a number; 0 when it is not one (the empty text included).
double numberOf(std::string_view text) {
  if (text.empty()) return 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

uint64_t xsDurationToUnits(std::string_view text, uint64_t unitsPerSecond) {
  // Letters before the first "T" (all of them when there is none) belong to the date part.
  const size_t timeMark = text.find('T');
  double weight = 0;
  bool calendar = false;  // the number to the left is of months or years
  double total = 0;
  size_t pendingEnd = text.size();
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (!isLetter(c)) continue;
    const double value = numberOf(text.substr(i + 1, pendingEnd - i - 1));
    if (calendar && value != 0) return 0;
    total += value * weight;
    pendingEnd = i;
    calendar = false;
    const bool datePart = timeMark == std::string_view::npos || i < timeMark;
    if (c == 'H') {
      weight = 3600;
    } else if (c == 'M' && !datePart) {
      weight = 60;
    } else if (c == 'S') {
      weight = 1;
    } else if (c == 'D' && datePart) {
      weight = 86400;
    } else if ((c == 'M' || c == 'Y') && datePart) {
      weight = 0;
      calendar = true;
    } else if (c == 'T' && i == timeMark) {
      weight = 0;  // a number directly before the T belongs to nothing
    } else {
      break;
    }
  }
  const double units = total * static_cast<double>(unitsPerSecond);
  if (!(units >= 0)) return 0;
  if (units >= 18446744073709551615.0) return ~uint64_t{0};
  return static_cast<uint64_t>(units);
}

}  // namespace orbel::abr
