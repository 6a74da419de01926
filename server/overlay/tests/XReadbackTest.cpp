// A window a drawing layer painted, shown in an X window of a virtual screen and read back
// with XGetImage: the X server shows the pixels the back ends wrote. (Built outside the unity
// batches: Xlib's macros would reach the other tests.)

// GoogleTest before Xlib: Xlib's macro None would break GoogleTest's type None.
#include <gtest/gtest.h>

#include "server/overlay/DrawingBackends.h"
#include "server/overlay/DrawingLayer.h"

#include "ManualClock.h"
#include "VirtualScreen.h"
#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ro = renderer;
namespace sp = sentrava::platform;

TEST(XReadback, TheDrawnWindowReadsBackThroughTheXServer) {
  x11test::VirtualScreen screen(640, 480, 24);
  ASSERT_TRUE(screen.started()) << screen.failure();
  auto display = sp::X11Display::open(screen.display());
  ASSERT_TRUE(display);

  // A picture of four colours, drawn by the GDI and the Direct3D back ends into two layers.
  std::vector<uint32_t> pixels(64 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      pixels[size_t(y) * 64 + x] =
          (x < 32 ? 0xC02010u : 0x20C040u) + (y < 16 ? 0 : 0x000080u) + uint32_t(x);
  sp::Canvas window(400, 300);
  testclock::ManualClock clock;
  std::vector<std::unique_ptr<ro::DrawingLayer>> layers;
  for (int which = 0; which < 2; ++which) {
    ro::LayerOptions options;
    options.clock = &clock;
    options.rateMeterThread = false;
    options.backends = [which](sp::MonotonicClock& c) {
      std::vector<std::unique_ptr<ro::DrawingBackend>> made;
      if (which == 0)
        made.push_back(std::make_unique<ro::GdiBackend>(c));
      else
        made.push_back(std::make_unique<ro::Direct3D9Backend>(c));
      return made;
    };
    layers.push_back(
        std::make_unique<ro::DrawingLayer>(which, which * 200, 0, 200, 300, false, options));
    auto frame = std::make_shared<ro::LayerFrame>();
    frame->pixels = reinterpret_cast<uint8_t*>(pixels.data());
    frame->width = frame->stride = 64;
    frame->height = 32;
    frame->totalLength = uint32_t(pixels.size() * 4);
    layers.back()->submitFrame(frame);
  }
  // Two rounds, as the controller's ticks paint them: a layer's first picture clears the window.
  const Rect client(0, 0, 400, 300);
  for (int round = 0; round < 2; ++round)
    for (auto& layer : layers)
      ASSERT_FALSE(layer->paint(client, ro::layerRect(*layer, client), 40, &window, false));

  Display* x = display->get();
  const int screenNumber = DefaultScreen(x);
  ::Window shown = XCreateSimpleWindow(x, display->root(), 0, 0, 400, 300, 0, 0, 0);
  XMapWindow(x, shown);
  XSync(x, False);
  sp::PixelView view = window.view();
  XImage* image = XCreateImage(x, DefaultVisual(x, screenNumber), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(view.pixels), 400, 300, 32, 400 * 4);
  ASSERT_NE(nullptr, image);
  GC gc = XCreateGC(x, shown, 0, nullptr);
  XPutImage(x, shown, gc, image, 0, 0, 0, 0, 400, 300);
  XSync(x, False);
  XImage* read = XGetImage(x, shown, 0, 0, 400, 300, AllPlanes, ZPixmap);
  ASSERT_NE(nullptr, read);
  int differing = 0, coloured = 0;
  for (int y = 0; y < 300; ++y)
    for (int px = 0; px < 400; ++px) {
      const unsigned long got = XGetPixel(read, px, y) & 0xFFFFFF;
      if (got != (window.at(px, y) & 0xFFFFFF)) ++differing;
      if (got != 0) ++coloured;
    }
  EXPECT_EQ(0, differing);
  EXPECT_EQ(2 * 200 * 100, coloured);  // both pictures, each 200 x 100 in its layer
  XDestroyImage(read);
  image->data = nullptr;  // the canvas's pixels are not Xlib's to free
  XDestroyImage(image);
  XFreeGC(x, gc);
  XDestroyWindow(x, shown);
  XSync(x, False);
}
