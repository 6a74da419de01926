#pragma once
// A window's SHAPE bounding and input shapes from rectangles (none: the whole window), for
// other programs' windows and our own.

#include "platform/OwnWindow.h"
#include "platform/X11Display.h"

namespace sentrava::platform::detail {

// Sets the bounding shape, and the input shape too when `input`; false when the server has
// no SHAPE extension or refuses (a window that has gone). The rectangles are y-x banded and
// disjoint, as a Region keeps them.
bool applyX11Shape(X11Display& display, X11Window window, const OwnWindow::Shape& shape,
                   bool input);

}  // namespace sentrava::platform::detail
