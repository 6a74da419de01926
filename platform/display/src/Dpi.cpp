#include "platform/Dpi.h"

#include <atomic>

namespace sentrava::platform {

namespace {
std::atomic<unsigned> screenDpi{kDefaultDpi};
std::atomic<unsigned> everyMonitorDpi{kDefaultDpi};

bool answer(unsigned value, unsigned* x, unsigned* y) {
  if (!x || !y) return false;
  *x = value;
  *y = value;
  return true;
}
}  // namespace

void setSystemDpi(unsigned dpi) { screenDpi = dpi ? dpi : kDefaultDpi; }
void setMonitorDpi(unsigned dpi) { everyMonitorDpi = dpi ? dpi : kDefaultDpi; }

bool systemDpi(unsigned* x, unsigned* y) { return answer(screenDpi, x, y); }

bool monitorDpi(MonitorHandle, unsigned* x, unsigned* y) { return answer(everyMonitorDpi, x, y); }

unsigned windowDpi(WindowHandle) { return kDefaultDpi; }

bool processDpiAwareness(WindowHandle, int* level) {
  if (level) *level = 0;
  return false;
}

}  // namespace sentrava::platform
