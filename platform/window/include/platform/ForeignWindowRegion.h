#pragma once
// Regions of top-level X windows: another program's (applied as the window's bounding and
// input shapes, SHAPE extension) or our own (OwnWindow::setShape), so that only the region is
// drawn and takes input. No region gives the whole window back.

#include "common/Region.h"
#include "platform/OwnWindow.h"
#include "platform/WindowHandle.h"

#include <memory>
#include <string>

namespace sentrava::platform {

class X11Display;

// The rectangles of a region as an own window's shape (none for no region).
OwnWindow::Shape shapeOf(const Region* region);

class ForeignWindowRegion : public RegionWindow {
 public:
  // On `display` (empty: the DISPLAY variable), connected on first use. Without `input` only
  // the bounding shape follows the region, and where the window takes input stays its own
  // (a click-through window keeps taking none).
  explicit ForeignWindowRegion(WindowHandle window, std::string display = std::string(),
                               bool input = true);
  ~ForeignWindowRegion() override;

  // False without a display, the SHAPE extension or the window (a window that has gone).
  bool applyRegion(std::unique_ptr<Region> region, bool redraw) override;
  WindowHandle window() const { return window_; }

 private:
  WindowHandle window_;
  std::string displayName_;
  bool input_;
  std::unique_ptr<X11Display> display_;
};

// One of our own windows as a window that takes regions (null: refuses every region).
class OwnWindowRegion : public RegionWindow {
 public:
  explicit OwnWindowRegion(OwnWindow* window);
  bool applyRegion(std::unique_ptr<Region> region, bool redraw) override;

 private:
  OwnWindow* window_;
};

}  // namespace sentrava::platform
