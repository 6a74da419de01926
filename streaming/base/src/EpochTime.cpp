#include "base/EpochTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/UtcCalendar.h"

namespace orbel::abr {

namespace {

// The fraction as whole milliseconds, truncated. The text is "0." and the fraction's
// characters, read as a decimal number; a plain run of digits is truncated exactly (".29" is
// 290 ms, where 0.29 x 1000 in binary floating point would truncate to 289).
uint32_t fractionMilliseconds(const char* from, const char* to) {
  std::string text = "0.";
  text.append(from, static_cast<size_t>(to - from));
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return 0;
  const size_t consumed = static_cast<size_t>(end - text.data());
  const size_t digits = consumed > 2 ? consumed - 2 : 0;
  bool plain = true;
  for (size_t i = 0; i < digits; ++i) plain = plain && text[2 + i] >= '0' && text[2 + i] <= '9';
  if (plain) {
    uint32_t ms = 0;
    for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits ? uint32_t(text[2 + i] - '0') : 0);
    return ms;
  }
  const double ms = value * 1000.0;
  if (!(ms >= 0) || ms >= 18446744073709551615.0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

int monthIndex(const char* name) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(name, kMonths[i]) == 0) return i;
  }
  return 12;
}

}  // namespace

EpochTime EpochTime::fromDateChars(const char* text) {
  if (text == nullptr) return {};
  const char* t = std::strchr(text, 'T');
  const char* fraction = nullptr;
  if (t != nullptr) {
    const char* dot = std::strchr(t, '.');
    if (dot != nullptr) fraction = dot + 1;
  }
  const char* zone = std::strchr(text, 'Z');
  if (zone == nullptr && t != nullptr) zone = std::strchr(t, '+');
  if (zone == nullptr && t != nullptr) zone = std::strchr(t, '-');

  const std::string dateTime =
      zone != nullptr ? std::string(text, static_cast<size_t>(zone - text)) : std::string(text);
  int year, month, day, hours, minutes, seconds;
  if (std::sscanf(dateTime.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hours,
                  &minutes, &seconds) < 6) {
    return {};
  }
  if (seconds < 0 || seconds > 59 || minutes < 0 || minutes > 59 || hours < 0 || hours > 23 ||
      day < 1 || day > 31 || month < 1 || month > 12 ||
      static_cast<unsigned>(year - 1900) > 2000u) {
    return {};
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hours;
  fields.tm_min = minutes;
  fields.tm_sec = seconds;
  const int64_t utc = utcSecondsOf(fields);
  if (utc == -1) return {};

  int64_t offset = 0;
  if (zone != nullptr && *zone != 'Z') {
    int h = 0, m = 0;
    const char* after = zone + 1;
    if (std::sscanf(after, "%2d:%2d", &h, &m) == 2 || std::sscanf(after, "%2d%2d", &h, &m) == 2) {
      offset = (int64_t{m} + 60 * int64_t{h}) * 60;
    } else if (std::sscanf(after, "%2d", &h) == 1) {
      offset = int64_t{h} * 3600;
    }
    if (*zone == '-') offset = -offset;
  }
  uint32_t ms = 0;
  if (fraction != nullptr) {
    const char* to = zone != nullptr && zone >= fraction ? zone : fraction + std::strlen(fraction);
    ms = fractionMilliseconds(fraction, to);
  }
  return EpochTime(static_cast<uint64_t>((utc - offset) * 1000 + ms));
}

int64_t EpochTime::systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t EpochTime::millisecondsTo(const char* httpDate, int64_t (*nowSeconds)()) const {
  const int64_t self = milliseconds();
  if (httpDate != nullptr && *httpDate != '\0') {
    const int64_t date = parseHttpDate(httpDate);
    if (date >= self) return date - self;
  }
  return nowSeconds() * 1000 - self;
}

int64_t parseHttpDate(const char* text) {
  std::tm fields{};
  if (text != nullptr) {
    char weekday[4] = {};
    char monthName[4] = {};
    int day, year, hours, minutes, seconds;
    if (std::sscanf(text, "%3s, %2d %3s %4d %2d:%2d:%2d", weekday, &day, monthName, &year, &hours,
                    &minutes, &seconds) == 7) {
      if (seconds >= 0 && seconds <= 59) fields.tm_sec = seconds;
      if (minutes >= 0 && minutes <= 59) fields.tm_min = minutes;
      if (hours >= 0 && hours <= 23) fields.tm_hour = hours;
      if (day >= 1 && day <= 31) fields.tm_mday = day;
      const int month = monthIndex(monthName);
      if (month < 12) fields.tm_mon = month;
      if (year >= 1900 && year <= 3900) fields.tm_year = year - 1900;
    }
  }
  return utcSecondsOf(fields) * 1000;
}

}  // namespace orbel::abr
