// Any text in place of /proc/net/route: an answer, never a crash or an overread.
#include "platform/RouteTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sentrava::platform::routeTextHasDefaultRoute(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
