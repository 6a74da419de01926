#include "platform/SystemVersion.h"

#include <atomic>
#include <tuple>

namespace sentrava::platform {
namespace {
std::atomic<bool> overridden{false};
SystemVersion forced;
}  // namespace

SystemVersion systemVersion() { return overridden ? forced : SystemVersion{}; }

bool systemVersionAtLeast(uint16_t major, uint16_t minor, uint16_t servicePackMajor) {
  const SystemVersion v = systemVersion();
  return std::tie(v.major, v.minor, v.servicePackMajor) >= std::tie(major, minor, servicePackMajor);
}

void overrideSystemVersion(std::optional<SystemVersion> version) {
  overridden = false;
  if (version) forced = *version;
  overridden = version.has_value();
}

}  // namespace sentrava::platform
