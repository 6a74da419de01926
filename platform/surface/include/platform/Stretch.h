#pragma once
// Scaled copies of a rectangle of one picture into a rectangle of another: nearest-neighbour
// sampling (what the layered surfaces and the GDI stand-in draw with) and bilinear filtering
// (the GDI+, Direct3D, Direct2D and DirectDraw stand-ins).
//
// Both map the whole source rectangle onto the whole destination rectangle. Destination
// pixels outside the target are left out; so are, for the nearest sampling, destination
// pixels whose source pixel lies outside the source picture. An empty or reversed rectangle
// draws nothing. Rectangles of any 32-bit extent are safe. The two pictures must not overlap
// (a caller that draws a picture into itself copies it first).

#include "platform/Pixels.h"

#include <cstdint>

namespace sentrava::platform {

// The edges of a rectangle of pixels: columns left .. right - 1, rows top .. bottom - 1.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  PixelRect() = default;
  PixelRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  static PixelRect ofSize(int x, int y, int width, int height) {
    return {x, y, static_cast<int>(int64_t{x} + width), static_cast<int>(int64_t{y} + height)};
  }
  int64_t width() const { return int64_t{right} - left; }
  int64_t height() const { return int64_t{bottom} - top; }
  bool empty() const { return width() <= 0 || height() <= 0; }
  bool operator==(const PixelRect&) const = default;
};

struct StretchOptions {
  // Bits set in every pixel written: 0xFF000000 shows a picture whose fourth byte is to be
  // ignored (32-bit RGB) as opaque.
  uint32_t setBits = 0;
  // The destination upside down: its first row receives what its last row would.
  bool flipRows = false;
};

// Each destination pixel takes the nearest source pixel, as libyuv's ARGBScale samples
// without filtering: a 16.16 step of source / destination, starting half a step in. All four
// bytes are copied (with `setBits` added).
void stretchNearest(const PixelView& target, const PixelRect& destRect,
                    const ConstPixelView& source, const PixelRect& sourceRect,
                    const StretchOptions& options = {});

// Each destination pixel is the bilinear blend of the four source pixels around its centre
// mapped into the source ((x + 0.5) × source / destination − 0.5, in 16.16 fixed point), each
// byte on its own with 8-bit weights, rounded to nearest. Samples are clamped to the source
// rectangle's pixels that lie inside the source picture; when none do, nothing is drawn.
void stretchBilinear(const PixelView& target, const PixelRect& destRect,
                     const ConstPixelView& source, const PixelRect& sourceRect,
                     const StretchOptions& options = {});

// Fills the rectangle's pixels inside the target with one word.
void fillPixels(const PixelView& target, const PixelRect& rect, uint32_t word);

}  // namespace sentrava::platform
