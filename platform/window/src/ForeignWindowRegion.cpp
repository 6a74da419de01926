// Xlib's own Region type is renamed while its headers are read: ours is another.
#define Region XlibRegion
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Region

#include "platform/ForeignWindowRegion.h"

#include "platform/X11Display.h"

#include <vector>

namespace sentrava::platform {

ForeignWindowRegion::ForeignWindowRegion(WindowHandle window, std::string display)
    : window_(window), displayName_(std::move(display)) {}

ForeignWindowRegion::~ForeignWindowRegion() = default;

bool ForeignWindowRegion::applyRegion(std::unique_ptr<Region> region, bool) {
  if (window_ == kNoWindow) return false;
  if (!display_) display_ = X11Display::open(displayName_);
  if (!display_ || !display_->hasExtension("SHAPE")) return false;
  Display* d = display_->get();
  X11ErrorTrap trap(*display_);
  if (!region) {
    XShapeCombineMask(d, window_, ShapeBounding, 0, 0, None, ShapeSet);
    XShapeCombineMask(d, window_, ShapeInput, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    rects.reserve(region->rects().size());
    for (const Rect& r : region->rects())
      rects.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                       static_cast<unsigned short>(r.right - r.left),
                       static_cast<unsigned short>(r.bottom - r.top)});
    // The region's bands are y-x sorted and disjoint (YXBanded).
    XShapeCombineRectangles(d, window_, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
    XShapeCombineRectangles(d, window_, ShapeInput, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  display_->sync();
  return !trap.failed();
}

}  // namespace sentrava::platform
