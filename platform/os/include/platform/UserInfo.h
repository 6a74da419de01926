#pragma once
// The name of the user this process runs for.

#include <string>

namespace sentrava::platform {

// USERNAME when set, else USER, else the password database entry of the effective user;
// empty when none of them gives a name. Every module asks here.
std::string userName();

}  // namespace sentrava::platform
