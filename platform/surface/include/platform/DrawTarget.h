#pragma once
// Where a surface can be drawn: the stand-in of a device context.

#include "platform/Pixels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sentrava::platform {

// Where a surface can be drawn (what a device context is to the system's drawing).
class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  // Composes `source` over the target at (x, y); false when the target cannot draw.
  virtual bool alphaBlend(int x, int y, const ConstPixelView& source) = 0;
  // The target's own pixels, for the drawing interfaces that write them directly (the
  // stand-ins of platform/gfx); empty when the target has none.
  virtual PixelView pixels() { return {}; }
};

// A target over pixels somebody else owns.
class PixelTarget : public DrawTarget {
 public:
  PixelTarget() = default;
  explicit PixelTarget(const PixelView& view) : view_(view) {}
  void reset(const PixelView& view) { view_ = view; }
  const PixelView& view() const { return view_; }
  bool alphaBlend(int x, int y, const ConstPixelView& source) override;
  PixelView pixels() override { return view_; }

 private:
  PixelView view_;
};

// A target that owns its pixels (transparent at first), for instance a screen stand-in.
class Canvas : public DrawTarget {
 public:
  Canvas(int width, int height);
  PixelView view();
  ConstPixelView view() const;
  uint32_t at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool alphaBlend(int x, int y, const ConstPixelView& source) override;
  PixelView pixels() override { return view(); }

 private:
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
};

}  // namespace sentrava::platform
