#pragma once
// Tells the desktop that the user is active, so that neither the screen saver nor idle
// power saving starts.

#include <memory>
#include <string>

namespace sentrava::platform {

class IdleNudger {
 public:
  virtual ~IdleNudger() = default;
  // One nudge; failures are not reported.
  virtual void nudge() = 0;
};

// The freedesktop ScreenSaver service (SimulateUserActivity) on the session bus. The bus is
// reached at the first nudge and again after it was lost; without a session bus a nudge
// does nothing.
std::shared_ptr<IdleNudger> makeIdleNudger();

// The names of the service it calls.
inline constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
inline constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
inline constexpr const char* kScreenSaverMethod = "SimulateUserActivity";

}  // namespace sentrava::platform
