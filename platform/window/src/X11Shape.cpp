#include "X11Shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace sentrava::platform::detail {

bool applyX11Shape(X11Display& display, X11Window window, const OwnWindow::Shape& shape,
                   bool input) {
  if (!display.hasExtension("SHAPE")) return false;
  Display* d = display.get();
  X11ErrorTrap trap(display);
  if (!shape) {
    XShapeCombineMask(d, window, ShapeBounding, 0, 0, None, ShapeSet);
    if (input) XShapeCombineMask(d, window, ShapeInput, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    rects.reserve(shape->size());
    for (const WindowRect& r : *shape)
      rects.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                       static_cast<unsigned short>(r.width()),
                       static_cast<unsigned short>(r.height())});
    // The region's bands are y-x sorted and disjoint (YXBanded).
    XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
    if (input)
      XShapeCombineRectangles(d, window, ShapeInput, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  display.sync();
  return !trap.failed();
}

}  // namespace sentrava::platform::detail
