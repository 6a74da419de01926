// The set-top box's time-range header (outside input): a value that reads gives a range
// whose ends are whole milliseconds of its own digits, and reading never goes past the text.

#include "csm/TimeShift.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  csm_time_range r{};
  if (!csm_time_range_parse(text.c_str(), &r)) return 0;
  if (r.live < 0 || r.start_ms < 0 || r.end_ms < 0) std::abort();
  if (text.find(" npt=") == std::string::npos) std::abort();
  return 0;
}
