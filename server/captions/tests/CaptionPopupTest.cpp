// The caption popup on an X screen of the test's own: override-redirect, click-through (an
// empty input shape), titled "Subtitle window", showing the composed captions.

#include "server/captions/SubtitleWindow.h"

#include "VirtualScreen.h"
#include "platform/Text.h"
#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace captions;
namespace sp = sentrava::platform;

namespace {

TEST(CaptionPopup, IsOverrideRedirectClickThroughAndShowsTheCaptions) {
  ASSERT_TRUE(sp::text::pinFontFiles(
      {"/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"}));
  x11test::VirtualScreen screen(640, 480);
  ASSERT_TRUE(screen.started()) << screen.failure();
  setenv("DISPLAY", screen.display().c_str(), 1);
  auto renderer = createSubtitleWindow();
  const sp::WindowHandle handle = renderer->createWindow();
  unsetenv("DISPLAY");
  ASSERT_NE(sp::kNoWindow, handle);
  ASSERT_TRUE(renderer->popup()->onDisplay());
  EXPECT_EQ(handle, renderer->createWindow()) << "one popup per renderer";

  PenAttributes pen;
  pen.background = {0, 0, 255, 255};
  CaptionWindow& w = renderer->windowSet().windows[0];
  w.defined = w.visible = true;
  w.rows = 1;
  w.columns = 6;
  w.cells = takeCaptionCells(6);
  writeCharacters(w, 0, 0, u"<b>&x;", pen);
  renderer->setWindowRect(20, 30, 660, 390);
  renderer->show();

  auto display = sp::X11Display::open(screen.display());
  ASSERT_TRUE(display);
  Display* d = display->get();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(d, handle, &attributes));
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_EQ(IsViewable, attributes.map_state);
  EXPECT_EQ(20, attributes.x);
  EXPECT_EQ(640, attributes.width);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(d, handle, &name));
  EXPECT_STREQ("Subtitle window", name);
  XFree(name);
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(d, handle, ShapeInput, &count, &ordering);
  EXPECT_EQ(0, count) << "clicks pass through";
  if (input) XFree(input);

  // The window's blue background reads back from the screen.
  const CaptionWindowPicture& p = pictureOf(w);
  XImage* image = XGetImage(d, handle, p.x + 1, p.y + 1, 1, 1, AllPlanes, ZPixmap);
  ASSERT_TRUE(image);
  EXPECT_EQ(0x0000FFu, XGetPixel(image, 0, 0) & 0xFFFFFFu);
  XDestroyImage(image);
}

}  // namespace
