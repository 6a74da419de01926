#pragma once
// The UTC calendar conversion the date parsers use: days from the civil date, no time zone,
// no daylight saving (timegm). All ones (-1) for a year outside 1970-3000, which includes the
// all-zero broken-down time (year 1900) that an unparsable HTTP date leaves.

#include <cstdint>
#include <ctime>

namespace orbel::abr {

int64_t utcSecondsOf(const std::tm& fields);

}  // namespace orbel::abr
