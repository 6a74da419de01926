#pragma once
// Reading pixels from the X server, three ways:
//   - a window as it shows on the screen (XGetImage of the window; what its covers hide is
//     undefined);
//   - a window's own content without anything above it (its Composite pixmap: the window is
//     redirected once, the pixmap named each time and read through shared memory);
//   - a rectangle of the root window, which is the screen (XShmGetImage of the root).
// Pictures are 32 bits per pixel, rows top first, in the server's byte order for its visual:
// blue, green, red, then a fourth byte (alpha for a 32-bit visual, undefined otherwise)
// on the little-endian servers this code meets.

#include "platform/X11Display.h"

#include <cstdint>
#include <memory>

namespace sentrava::platform {

struct X11Picture {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes per row
  int depth = 0;  // 32: the fourth byte is (premultiplied) alpha; 24: it is undefined
  bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

class X11PixelReader {
 public:
  explicit X11PixelReader(const X11Display& display);
  ~X11PixelReader();
  X11PixelReader(const X11PixelReader&) = delete;
  X11PixelReader& operator=(const X11PixelReader&) = delete;

  // The rectangle (in the window's own coordinates) of the window as shown. False when the
  // window has gone, is not viewable, or the rectangle leaves it or the screen. A window this
  // reader redirected is given back to the screen first (a redirected window would read as its
  // own content).
  bool readShown(X11Window window, int x, int y, int width, int height);
  // The rectangle of the window's own content, whatever covers it. The window stays
  // redirected (CompositeRedirectAutomatic, so it still shows as before) until another
  // window is read this way or the reader goes.
  bool readContents(X11Window window, int x, int y, int width, int height);
  // A rectangle of the screen.
  bool readScreen(int x, int y, int width, int height);

  // The last picture read; valid until the next read.
  const X11Picture& picture() const { return picture_; }

 private:
  struct SharedImage;
  bool readShared(unsigned long drawable, void* visual, int depth, int x, int y, int width,
                  int height);
  void unredirect();

  const X11Display& display_;
  std::unique_ptr<SharedImage> shared_;
  void* shownImage_ = nullptr;  // the XImage of readShown
  X11Window redirected_ = 0;
  X11Picture picture_;
};

}  // namespace sentrava::platform
