// A foreign window's region on a virtual screen: the bounding and input shapes become the
// region's rectangles, and no region gives the whole window back.
// GoogleTest before Xlib: Xlib's macro None would break GoogleTest's type None.
#include <gtest/gtest.h>

#define Region XlibRegion
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Region

#include "platform/ForeignWindowRegion.h"
#include "platform/X11Display.h"
#include "VirtualScreen.h"

namespace sp = sentrava::platform;

namespace {

std::vector<Rect> shapeOf(Display* d, Window w, int kind) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &ordering);
  std::vector<Rect> out;
  for (int i = 0; i < count; ++i)
    out.emplace_back(rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height);
  XFree(rects);
  return out;
}

}  // namespace

TEST(ForeignWindowRegion, BoundingAndInputShapesFollowTheRegion) {
  x11test::VirtualScreen screen(640, 480);
  ASSERT_TRUE(screen.started()) << screen.failure();
  auto other = sp::X11Display::open(screen.display());  // the other program
  ASSERT_TRUE(other);
  Display* d = other->get();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(d, w);
  XSync(d, False);

  sp::ForeignWindowRegion region(static_cast<sp::WindowHandle>(w), screen.display());
  Region shape(std::vector<Rect>{Rect(0, 0, 50, 20), Rect(100, 40, 150, 90)});
  ASSERT_TRUE(setWindowRegion(&region, &shape, true));
  EXPECT_EQ(shape.rects(), shapeOf(d, w, ShapeBounding));
  EXPECT_EQ(shape.rects(), shapeOf(d, w, ShapeInput));

  ASSERT_TRUE(setWindowRegion(&region, static_cast<const Region*>(nullptr), true));
  EXPECT_EQ(std::vector<Rect>{Rect(0, 0, 200, 100)}, shapeOf(d, w, ShapeBounding));

  XDestroyWindow(d, w);
  XSync(d, False);
  EXPECT_FALSE(setWindowRegion(&region, &shape, true));  // the window has gone
  EXPECT_FALSE(sp::ForeignWindowRegion(0).applyRegion(nullptr, true));
}
