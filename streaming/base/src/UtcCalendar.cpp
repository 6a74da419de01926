#include "base/UtcCalendar.h"

namespace orbel::abr {

int64_t utcSecondsOf(const std::tm& fields) {
  const long long year = 1900LL + fields.tm_year;
  if (year < 1970 || year > 3000) return -1;
  std::tm copy = fields;
  copy.tm_isdst = 0;
  return static_cast<int64_t>(timegm(&copy));
}

}  // namespace orbel::abr
