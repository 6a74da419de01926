#include "common/WindowsHelpers.h"

#include "platform/ProcessArchitecture.h"
#include "platform/SystemError.h"

namespace sp = sentrava::platform;

bool monitorDpi(MonitorHandle monitor, unsigned* x, unsigned* y) {
  return sp::monitorDpi(monitor, x, y);
}

bool systemDpi(unsigned* x, unsigned* y) { return sp::systemDpi(x, y); }

void windowDpiScale(WindowHandle window, float* scaleX, float* scaleY) {
  unsigned monitorX = sp::kDefaultDpi, monitorY = sp::kDefaultDpi;
  sp::monitorDpi(0, &monitorX, &monitorY);
  const unsigned windowX = sp::windowDpi(window), windowY = windowX;
  if (scaleX) *scaleX = static_cast<float>(monitorX) / static_cast<float>(windowX);
  if (scaleY) *scaleY = static_cast<float>(monitorY) / static_cast<float>(windowY);
}

bool processDpiLevel(WindowHandle window, int* level) {
  return sp::processDpiAwareness(window, level);
}

bool queryCurrentProcessFlag() { return sp::is32BitProcessOn64BitSystem(); }

std::string windowsErrorText(unsigned long code) { return sp::systemErrorText(code); }
