#pragma once

#include <cstdint>
#include <string_view>

namespace orbel::abr {

// An xs:duration in units (units per second given): hours, minutes and seconds after the "T",
// days before it as 86400 s. A month or year part before the "T" that is not zero has no
// fixed length: such a duration reads as 0. Another letter ends the scan (which runs from
// the last character to the first); a number that does not convert counts 0. The sign is
// not read; the result is truncated.
uint64_t xsDurationToUnits(std::string_view text, uint64_t unitsPerSecond);

}  // namespace orbel::abr
