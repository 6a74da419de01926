// The date parsers on arbitrary texts: ISO 8601 date-times and HTTP dates.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/EpochTime.h"

using namespace orbel::abr;

namespace {
int64_t fixedNow() { return 1700000000; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const EpochTime t = EpochTime::fromDateChars(text.c_str());
  parseHttpDate(text.c_str());
  if (t.isValid()) t.millisecondsTo(text.c_str(), fixedNow);
  return 0;
}
