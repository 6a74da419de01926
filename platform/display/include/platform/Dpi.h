#pragma once
// Dots per inch of monitors and windows, and the DPI awareness of processes.
//
// This platform has no per-monitor scaling: every monitor and every window's drawing works
// at 96 dots per inch, and processes have no DPI awareness to ask about.

namespace sentrava::platform {

// Windowing handles as callers pass them; none of them is looked into here.
using WindowHandle = const void*;
using MonitorHandle = const void*;

inline constexpr unsigned kDefaultDpi = 96;

// The monitor's dots per inch on both axes (96); false unless both outputs are given.
bool monitorDpi(MonitorHandle monitor, unsigned* x, unsigned* y);
// The dots per inch the window's own drawing assumes (96: a window is never scaled).
unsigned windowDpi(WindowHandle window);
// The DPI awareness of the process owning the window: never known here, so false with
// level 0 (the level may be null).
bool processDpiAwareness(WindowHandle window, int* level);

}  // namespace sentrava::platform
