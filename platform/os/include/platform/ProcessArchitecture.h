#pragma once
// Whether this program runs with a narrower word than the system it runs on.

namespace sentrava::platform {

// True when this process is a 32-bit program running on a 64-bit kernel (x86-64 or AArch64);
// always false for a 64-bit build.
bool is32BitProcessOn64BitSystem();

}  // namespace sentrava::platform
