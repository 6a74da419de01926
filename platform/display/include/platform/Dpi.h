#pragma once
// Dots per inch of the screen, monitors and windows, and the DPI awareness of processes.
//
// This platform has no per-monitor scaling of its own: the screen's (the system's) and the
// monitors' dots per inch are settings of the process, 96 unless a program sets them (the
// HTML engine takes them from its configuration, tests try 120 and 144). A window's own
// drawing always works at 96, and processes have no DPI awareness to ask about.

#include <cstdint>

namespace sentrava::platform {

// Windowing handles as callers pass them (the window layer's handles, platform/WindowHandle.h:
// an X window id or an in-memory window's id); none of them is looked into here.
using WindowHandle = uint32_t;
using MonitorHandle = uint32_t;

inline constexpr unsigned kDefaultDpi = 96;

// The settings: the screen's dots per inch and every monitor's (0 restores 96).
void setSystemDpi(unsigned dpi);
void setMonitorDpi(unsigned dpi);

// The screen's dots per inch on both axes; false unless both outputs are given.
bool systemDpi(unsigned* x, unsigned* y);
// The monitor's dots per inch on both axes; false unless both outputs are given.
bool monitorDpi(MonitorHandle monitor, unsigned* x, unsigned* y);
// The dots per inch the window's own drawing assumes (96: a window is never scaled).
unsigned windowDpi(WindowHandle window);
// The DPI awareness of the process owning the window: never known here, so false with
// level 0 (the level may be null).
bool processDpiAwareness(WindowHandle window, int* level);

}  // namespace sentrava::platform
