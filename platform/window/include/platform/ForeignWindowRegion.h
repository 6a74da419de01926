#pragma once
// The region of another program's top-level X window: applied as the window's bounding and
// input shapes (SHAPE extension), so that only the region is drawn and takes input. No region
// gives the whole window back.

#include "common/Region.h"
#include "platform/WindowHandle.h"

#include <memory>
#include <string>

namespace sentrava::platform {

class X11Display;

class ForeignWindowRegion : public RegionWindow {
 public:
  // On `display` (empty: the DISPLAY variable), connected on first use.
  explicit ForeignWindowRegion(WindowHandle window, std::string display = std::string());
  ~ForeignWindowRegion() override;

  // False without a display, the SHAPE extension or the window (a window that has gone).
  bool applyRegion(std::unique_ptr<Region> region, bool redraw) override;
  WindowHandle window() const { return window_; }

 private:
  WindowHandle window_;
  std::string displayName_;
  std::unique_ptr<X11Display> display_;
};

}  // namespace sentrava::platform
