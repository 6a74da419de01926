#include "platform/SystemError.h"

#include <cstdint>
#include <cstring>

namespace sentrava::platform {

std::string systemErrorText(unsigned long code) {
  std::string text = "(error " + std::to_string(code) + ")";
  if (code <= static_cast<unsigned long>(INT32_MAX))
    if (const char* message = strerrordesc_np(static_cast<int>(code)))
      text += std::string(" ") + message;
  return text;
}

}  // namespace sentrava::platform
