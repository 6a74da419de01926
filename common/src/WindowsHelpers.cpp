#include "common/WindowsHelpers.h"

#include <cstring>
#include <string_view>
#include <sys/utsname.h>

bool setLowIntegrityLabel(const void* object, int objectType) {
  return object != nullptr && objectType == kKernelObject;
}

bool monitorDpi(MonitorHandle, unsigned* x, unsigned* y) {
  if (!x || !y) return false;
  *x = 96;
  *y = 96;
  return true;
}

void windowDpiScale(WindowHandle window, float* scaleX, float* scaleY) {
  unsigned monitorX = 96, monitorY = 96;
  monitorDpi(nullptr, &monitorX, &monitorY);
  const unsigned windowX = 96, windowY = 96;  // a window's own context is never scaled here
  if (scaleX) *scaleX = static_cast<float>(monitorX) / static_cast<float>(windowX);
  if (scaleY) *scaleY = static_cast<float>(monitorY) / static_cast<float>(windowY);
}

bool processDpiLevel(WindowHandle, int* level) {
  if (level) *level = 0;
  return false;
}

bool queryCurrentProcessFlag() {
  if (sizeof(void*) != 4) return false;
  utsname system{};
  if (uname(&system) != 0) return false;
  std::string_view machine = system.machine;
  return machine == "x86_64" || machine == "aarch64";
}

std::string windowsErrorText(unsigned long code) {
  std::string text = "(error " + std::to_string(code) + ")";
  if (code <= static_cast<unsigned long>(INT32_MAX))
    if (const char* message = strerrordesc_np(static_cast<int>(code)))
      text += std::string(" ") + message;
  return text;
}
