#include "platform/ComputerName.h"

#include <cctype>
#include <climits>
#include <unistd.h>

namespace sentrava::platform {

std::string computerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name(buffer);
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace sentrava::platform
