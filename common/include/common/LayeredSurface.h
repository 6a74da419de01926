#pragma once
// An off-screen 32-bit picture with per-pixel alpha (premultiplied ARGB, see
// platform/Pixels.h) that is painted with a few pixel operations, composed with other
// surfaces and pushed to a layered window in one step.
//
// All drawing operations, create and release take the surface's lock; the size, pixel and
// context accessors do not (those fields change only in create and release). A surface that
// is not created, or whose creation failed, ignores every drawing operation.

#include "common/Rect.h"
#include "platform/DrawTarget.h"
#include "platform/LayeredWindowSink.h"
#include "platform/Pixels.h"

#include <cstdint>
#include <memory>

class LayeredSurfaceImpl;

class LayeredSurface {
 public:
  LayeredSurface();
  ~LayeredSurface();
  LayeredSurface(const LayeredSurface&) = delete;
  LayeredSurface& operator=(const LayeredSurface&) = delete;

  // Releases the current picture and makes a transparent one of the size (a picture of the
  // same size keeps its memory and is made transparent). `compatible` is
  // the context the picture will be shown on (it may be null). False, and nothing created,
  // for a size that is not positive or too large, or when memory runs out.
  bool create(sentrava::platform::DrawTarget* compatible, int width, int height);
  void release();

  // Exchanges the two surfaces' pictures (sizes, pixels and contexts), copying nothing.
  void swap(LayeredSurface& other);

  bool isCreated() const;
  int width() const;
  int height() const;
  // The context that draws into this surface (null when not created).
  sentrava::platform::DrawTarget* dc() const;
  uint32_t* pixels() const;

  void clear();
  void fill(int r, int g, int b, int alpha);
  // The rectangle [x0, min(x1, width)) × [y0, min(y1, height)); nothing unless x0 and y0 lie
  // inside the surface. With `blend` the colour is blended over each pixel.
  void fillRect(int x0, int y0, int x1, int y1, int r, int g, int b, int alpha, bool blend);
  // A frame along the four edges; a thickness of half the size or more fills everything.
  void fillBorder(int r, int g, int b, int alpha, int thickness);
  // Alpha of the rectangle's non-zero pixels from their distance to the key colour.
  void applyColorKeyAlpha(int x0, int y0, int x1, int y1, int r, int g, int b, int maxAlpha);
  void applyTwoColorKeyAlpha(int x0, int y0, int x1, int y1, int r1, int g1, int b1, int maxAlpha1,
                             int r2, int g2, int b2, int maxAlpha2);
  // Copies the other surface's pixels unchanged to (x, y), clipped.
  void copyFrom(int x, int y, const LayeredSurface& other);
  // Draws the source rectangle of the other surface into the destination rectangle of this
  // one, scaled to fit: each destination pixel takes the nearest source pixel (the sampling
  // of libyuv's ARGBScale without filtering; all four bytes copied: platform/Stretch.h's
  // stretchNearest). The mapping is that of the whole rectangles; pixels that fall outside
  // either surface are left out. An empty or reversed rectangle draws nothing. The two
  // surfaces may be one.
  void stretchFrom(const LayeredSurface& source, const Rect& sourceRect, const Rect& destRect);
  // The whole of the other surface onto the whole of this one.
  void stretchAllFrom(const LayeredSurface& source);
  // Composes the other surface over this one at (x, y).
  void drawSurface(int x, int y, const LayeredSurface& other);
  // Composes this surface over the context at (x, y).
  void drawTo(int x, int y, sentrava::platform::DrawTarget* dc);
  // Shows the picture in the layered window, moved to `position` when one is given.
  bool updateLayeredWindow(sentrava::platform::LayeredWindowSink* window,
                           const sentrava::platform::Point* position);

 private:
  std::unique_ptr<LayeredSurfaceImpl> impl_;
};

// The pixel's red, green and blue each times alpha / 255 (rounded), with that alpha.
uint32_t premultiplyPixel(uint32_t pixel, int alpha);
// The colour (premultiplied by its alpha) composed over the pixel.
uint32_t blendPixel(uint32_t pixel, int r, int g, int b, int alpha);
