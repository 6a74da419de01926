#include "server/api/LocalTime.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

namespace quorvinapi {

namespace {

bool digits(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  return std::all_of(text.begin() + static_cast<long>(at),
                     text.begin() + static_cast<long>(at + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int twoDigits(const std::string& text, size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// YYYYMMDD "T" hhmmss, then "." or "," and one to six digits, then an optional "Z"; the
// time of day within 00:00:00 to 23:59:59. The date parser is lenient about shorter fields
// and carries hours past 23 into the next day, so the shape is checked here first.
bool wellFormed(const std::string& basic) {
  if (!digits(basic, 0, 8) || basic.size() < 15 || basic[8] != 'T' || !digits(basic, 9, 6))
    return false;
  if (twoDigits(basic, 9) > 23 || twoDigits(basic, 11) > 59 || twoDigits(basic, 13) > 59)
    return false;
  size_t at = 15;
  if (at < basic.size() && (basic[at] == '.' || basic[at] == ',')) {
    size_t count = 0;
    while (at + 1 + count < basic.size() && digits(basic, at + 1 + count, 1)) ++count;
    if (count == 0 || count > 6) return false;
    at += 1 + count;
  }
  if (at < basic.size() && basic[at] == 'Z') ++at;
  return at == basic.size();
}

}  // namespace

std::string utcIsoToLocalText(const std::string& utc) {
  namespace pt = boost::posix_time;
  try {
    std::string basic = utc;
    basic.erase(
        std::remove_if(basic.begin(), basic.end(), [](char c) { return c == '-' || c == ':'; }),
        basic.end());
    if (!wellFormed(basic)) return {};
    if (basic.back() == 'Z') basic.pop_back();
    const pt::ptime time = pt::from_iso_string(basic);
    if (time.is_special() || time.date().year() > 2037) return {};
    // localtime_r underneath; refuses times before the epoch.
    const pt::ptime local = boost::date_time::c_local_adjustor<pt::ptime>::utc_to_local(time);
    return pt::to_iso_extended_string(local);
  } catch (...) {
    return {};
  }
}

}  // namespace quorvinapi
