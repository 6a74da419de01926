#pragma once
// The computer's short name.

#include <string>

namespace sentrava::platform {

// The host name in upper case, cut to 15 characters (the length of a NetBIOS name); empty
// when it cannot be read.
std::string computerName();

}  // namespace sentrava::platform
