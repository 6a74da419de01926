#pragma once
// UTC times held as ISO 8601 text, shown in the computer's local time.

#include <string>

namespace quorvinapi {

// Reads `utc` as an ISO 8601 date and time in UTC, extended (2018-04-17T11:55:57) or basic
// (20180417T115557), with an optional fraction of up to six digits after "." or ",", and
// writes it in local time as extended text; a non-zero fraction follows as "." and six
// digits. Years after 2037, times before 1970-01-01T00:00:00Z and any text that does not
// read give the empty text. Never throws.
std::string utcIsoToLocalText(const std::string& utc);

}  // namespace quorvinapi
