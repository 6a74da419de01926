#pragma once
// The texts of the system's error codes.

#include <string>

namespace sentrava::platform {

// "(error <code>)", then a space and the C library's description of the code when it has
// one (codes above INT32_MAX have none).
std::string systemErrorText(unsigned long code);

}  // namespace sentrava::platform
