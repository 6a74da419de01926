// Arbitrary version texts of "Init": nothing may crash, and what follows the second number
// never changes the reading.
#include "kestrix/QuorvinAPIImpl.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvinapi::InitObjectStruct params{std::string(reinterpret_cast<const char*>(data), size)};
  int32_t major = 0, minor = 0;
  const bool read = quorvinapi::parseApiVersion(params, major, minor);
  quorvinapi::InitObjectStruct longer{params.initText + ".9"};
  int32_t major2 = 0, minor2 = 0;
  if (read &&
      (!quorvinapi::parseApiVersion(longer, major2, minor2) || major2 != major || minor2 != minor))
    std::abort();
  return 0;
}
