#include "server/platform/ComputerName.h"

#include "platform/ComputerName.h"

namespace quorvinapi {

std::string getComputerName() { return sentrava::platform::computerName(); }

}  // namespace quorvinapi
