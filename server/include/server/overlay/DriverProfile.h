#pragma once
// The graphics driver's profile of the capture program: a profile of our own that lists the
// capture program and runs it on the integrated adapter (the driver's Optimus rendering mode,
// setting 0x10F9DC81, value 0). Everything goes through the driver's settings interface
// (platform/NvApi.h); without it every step answers -1 and nothing else happens.

#include "platform/NvApi.h"

#include <array>
#include <cstdint>
#include <string>

namespace renderer {

inline constexpr uint32_t kOptimusRenderingModeSetting = 0x10F9DC81;
inline constexpr uint32_t kRenderOnIntegratedAdapter = 0;

// The interface's 2048-character form: character i is byte i of the text (a byte above 0x7F
// is widened as an unsigned value), the rest 0.
std::array<uint16_t, sentrava::platform::nvapi::kUnicodeStringLength> toNvUnicodeString(
    const std::string& text);

// 1 when the profile was deleted, 0 when no profile of that name exists, -1 on any failure.
int deleteDriverProfile(const std::string& name);

// Makes sure a profile named `baseName` followed by 1 to 254 lists the application (its path
// lower-cased) with the rendering-mode setting. A profile of those names that already lists
// it is reused (0, nothing saved); otherwise the first free name is created and the
// application added (1). -1 on any failure.
int ensureDriverProfile(const std::string& baseName, const std::string& applicationPath);

// Whether the profile lists an application whose 2048-character name equals `name`.
bool profileHasApplication(sentrava::platform::nvapi::SessionHandle session,
                           sentrava::platform::nvapi::ProfileHandle profile,
                           const sentrava::platform::nvapi::ProfileRecord& info,
                           const uint16_t* name);

}  // namespace renderer
