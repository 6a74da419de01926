#pragma once
// Window handles of the window-system layer.
//
// The layer has two sides: the windows of other programs that our code finds, reads and
// captures (a browser's window, the windows above it), and our own windows (the HTML engine's
// host window, the overlay window, the caption popup), which are X11 windows with an ARGB
// visual when a display is set and in-memory windows otherwise. Both sides name a window by
// one 32-bit handle: an X window id, or for an in-memory window an id of the layer's own
// (which it hands out above the X id range, from 0x40000000 up). 0 is no window.

#include <cstdint>

namespace sentrava::platform {

using WindowHandle = uint32_t;

inline constexpr WindowHandle kNoWindow = 0;
// The first id of the layer's in-memory windows (X ids are 29-bit, so never this large).
inline constexpr WindowHandle kFirstMemoryWindow = 0x40000000u;

}  // namespace sentrava::platform
