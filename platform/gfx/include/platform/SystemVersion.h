#pragma once
// The system version the drawing back ends ask about (VerifyVersionInfoW with the major,
// minor and service-pack numbers, each at least the one given). This system answers as
// version 10.0 with no service pack; a test may set another.

#include <cstdint>
#include <optional>

namespace sentrava::platform {

struct SystemVersion {
  uint16_t major = 10, minor = 0, servicePackMajor = 0;
};

SystemVersion systemVersion();
// Each of the three numbers at least the one given, compared in that order.
bool systemVersionAtLeast(uint16_t major, uint16_t minor, uint16_t servicePackMajor);
// Test hook: the version to report; nothing brings back the system's.
void overrideSystemVersion(std::optional<SystemVersion> version);

}  // namespace sentrava::platform
