#pragma once
// What the monitor and the main program agree on: the main program's file name and command
// line, the start-up event, the stop message and the exit code of a forced end.

#include "platform/ThreadMessages.h"

namespace launchnames {

// The main program's file name (no extension on this system) and the folder prefix of its
// installation beside the monitor: "Sentrava" + major version.
inline constexpr const char* kProgramName = "ArvencoSentrava";
inline constexpr const char* kMonitorProgramName = "ArvencoSentravaMonitor";
inline constexpr const char* kProgramFolderPrefix = "Sentrava";

// Command-line switches of the main program.
inline constexpr const char* kBrandSwitch = "-b";
inline constexpr const char* kPortSwitch = "-p";
inline constexpr const char* kSecurePortSwitch = "-sp";
// Set by the monitor on the one start that follows a burst of crashes.
inline constexpr const char* kDeactivateSwitch = "-deactivate";

// The event the main program signals once its server listens: prefix + brand.
inline constexpr const char* kServerUpEventPrefix = "waitForServerUp_";

// The monitor's stop request, posted to the main program's main thread (it arrives as
// SIGUSR1 and is posted on by the program's signal thread).
inline constexpr unsigned kStopMessage = sentrava::platform::kUserMessage + 10;  // 1034

// The exit code the monitor records for a main program it ended by force.
inline constexpr int kForcedExitCode = 42;

}  // namespace launchnames
