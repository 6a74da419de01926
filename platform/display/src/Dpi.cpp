#include "platform/Dpi.h"

namespace sentrava::platform {

bool monitorDpi(MonitorHandle, unsigned* x, unsigned* y) {
  if (!x || !y) return false;
  *x = kDefaultDpi;
  *y = kDefaultDpi;
  return true;
}

unsigned windowDpi(WindowHandle) { return kDefaultDpi; }

bool processDpiAwareness(WindowHandle, int* level) {
  if (level) *level = 0;
  return false;
}

}  // namespace sentrava::platform
