#include "platform/ForeignWindowRegion.h"

#include "X11Shape.h"

namespace sentrava::platform {

ForeignWindowRegion::ForeignWindowRegion(WindowHandle window, std::string display, bool input)
    : window_(window), displayName_(std::move(display)), input_(input) {}

ForeignWindowRegion::~ForeignWindowRegion() = default;

OwnWindow::Shape shapeOf(const Region* region) {
  if (!region) return std::nullopt;
  std::vector<WindowRect> rects;
  rects.reserve(region->rects().size());
  for (const Rect& r : region->rects()) rects.push_back({r.left, r.top, r.right, r.bottom});
  return rects;
}

bool ForeignWindowRegion::applyRegion(std::unique_ptr<Region> region, bool) {
  if (window_ == kNoWindow) return false;
  if (!display_) display_ = X11Display::open(displayName_);
  return display_ && detail::applyX11Shape(*display_, window_, shapeOf(region.get()), input_);
}

OwnWindowRegion::OwnWindowRegion(OwnWindow* window) : window_(window) {}

bool OwnWindowRegion::applyRegion(std::unique_ptr<Region> region, bool) {
  return window_ && window_->setShape(shapeOf(region.get()));
}

}  // namespace sentrava::platform
