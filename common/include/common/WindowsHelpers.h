#pragma once
// The windowing and security helpers our code asks about, by the names it calls them: the
// label that lets sandboxed processes use a named object, dots per inch, a 32-bit-on-64-bit
// check and the text of a system error code. Each asks its platform layer
// (platform/security, platform/display, platform/os).

#include "platform/Dpi.h"
#include "platform/IntegrityLabel.h"

#include <string>

// Windowing handles as our callers pass them; none of them is looked into here.
using WindowHandle = sentrava::platform::WindowHandle;
using MonitorHandle = sentrava::platform::MonitorHandle;

// The object type of events, mappings and processes.
constexpr sentrava::platform::SecuredObjectType kKernelObject =
    sentrava::platform::SecuredObjectType::kernelObject;

// Gives a kernel object the low-integrity label; true when the object exists.
using sentrava::platform::setLowIntegrityLabel;

// The monitor's dots per inch (the display layer's setting, 96 unless set) on both axes;
// false unless both outputs are given.
bool monitorDpi(MonitorHandle monitor, unsigned* x, unsigned* y);
// The screen's (the system's) dots per inch, the same way.
bool systemDpi(unsigned* x, unsigned* y);
// Monitor dots per inch over the window's: 1 on both axes. Either output may be null.
void windowDpiScale(WindowHandle window, float* scaleX, float* scaleY);
// The DPI awareness of the process owning the window: not available here, so false with
// level 0.
bool processDpiLevel(WindowHandle window, int* level);

// True when this process is a 32-bit program running on a 64-bit system.
bool queryCurrentProcessFlag();

// "(error <code>)", then a space and the system's text for the code when it has one.
std::string windowsErrorText(unsigned long code);
