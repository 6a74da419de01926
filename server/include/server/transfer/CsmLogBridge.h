#pragma once
// The streaming library's log callback: one library log call formatted, cut into chunks of
// at most 1024 characters and written through the common logger under the name "csm".

#include <cstdarg>
#include <cstddef>

namespace varn {

inline constexpr size_t kCsmLogChunkSize = 1024;
inline constexpr int kCsmLogChunkLine = 61;  // the source line of every chunk but the last
inline constexpr int kCsmLogLastLine = 55;   // the source line of the last chunk

// The logger level of a library level (0 LOW, 1 MSG, 2 WRN, 3 MIL, 4 ERR, 5 FTL; any other
// level 0).
unsigned csmLogLevel(int libraryLevel);

// The callback registered as the library's global option 2: (level, unused, format, the
// format's arguments). Always returns 0; writes nothing without a default logger.
extern "C" int csmLogBridge(int level, int unused, const char* format, va_list args);

// The same with its arguments in place, for tests and callers of our own.
int csmLogBridgeCall(int level, int unused, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace varn
