#include "platform/DrawTarget.h"

#include <algorithm>

namespace sentrava::platform {

bool PixelTarget::alphaBlend(int x, int y, const ConstPixelView& source) {
  if (view_.empty()) return false;
  blendOver(view_, x, y, source);
  return true;
}

Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * height_) {}

PixelView Canvas::view() { return {pixels_.data(), width_, height_, width_}; }
ConstPixelView Canvas::view() const { return {pixels_.data(), width_, height_, width_}; }

bool Canvas::alphaBlend(int x, int y, const ConstPixelView& source) {
  blendOver(view(), x, y, source);
  return true;
}

}  // namespace sentrava::platform
