#pragma once
// The two sides of our own windows, made by OwnWindow::create.

#include "platform/OwnWindow.h"

namespace sentrava::platform::detail {

std::unique_ptr<OwnWindow> createMemoryWindow(const OwnWindowOptions& options,
                                              OwnWindow::Procedure procedure);
// Null when no display is reachable or the window cannot be made there.
std::unique_ptr<OwnWindow> createX11Window(const OwnWindowOptions& options,
                                           OwnWindow::Procedure procedure);

}  // namespace sentrava::platform::detail
