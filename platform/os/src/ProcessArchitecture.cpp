#include "platform/ProcessArchitecture.h"

#include <string_view>
#include <sys/utsname.h>

namespace sentrava::platform {

bool is32BitProcessOn64BitSystem() {
  if (sizeof(void*) != 4) return false;
  utsname system{};
  if (uname(&system) != 0) return false;
  std::string_view machine = system.machine;
  return machine == "x86_64" || machine == "aarch64";
}

}  // namespace sentrava::platform
