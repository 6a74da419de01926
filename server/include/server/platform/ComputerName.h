#pragma once
// The computer's short name, as the API reports it.

#include <string>

namespace quorvinapi {

// The host name in upper case, cut to 15 characters (the length of a NetBIOS name); empty
// when it cannot be read (platform/os).
std::string getComputerName();

}  // namespace quorvinapi
