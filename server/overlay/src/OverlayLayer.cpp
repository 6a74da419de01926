#include "server/overlay/OverlayLayer.h"

#include "common/RateMeter.h"
#include "common/TspBufferPool.h"

#include <cmath>
#include <limits>

namespace renderer {

LayerFrame::~LayerFrame() {
  if (fresh && pixels) freeBufferBlock(pixels);
}

OverlayLayer::OverlayLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                           bool percent, bool rateMeterThread)
    : id_(id),
      x_(x),
      y_(y),
      width_(width),
      height_(height),
      percent_(percent),
      rate_(std::make_unique<RateMeter>(5, rateMeterThread)) {}

OverlayLayer::~OverlayLayer() = default;

void OverlayLayer::addDropped(int32_t n) {
  std::lock_guard lock(droppedLock_);
  dropped_ = static_cast<int32_t>(static_cast<uint32_t>(dropped_) + static_cast<uint32_t>(n));
}

void OverlayLayer::countShownPicture() { rate_->add(1); }

void OverlayLayer::setTag(int32_t n) { tag_ = n; }

int32_t OverlayLayer::droppedCount() {
  std::lock_guard lock(droppedLock_);
  return dropped_;
}

void OverlayLayer::resetDroppedCount() {
  std::lock_guard lock(droppedLock_);
  dropped_ = 0;
}

int OverlayLayer::frameRate() { return rate_->average(); }
void OverlayLayer::resetFrameRate() { rate_->reset(); }
void OverlayLayer::sampleFrameRate() { rate_->sampleOnce(); }

namespace {

// t(v): v + 0.5 truncated toward zero; 0x80000000 for a value outside the 32-bit range.
int32_t rounded(double value) {
  const double shifted = value + 0.5;
  if (!(shifted > -2147483649.0 && shifted < 2147483648.0))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(shifted));
}

int32_t wrapped(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

Rect layerRect(const OverlayLayer& layer, const Rect& client) {
  Rect r;
  if (!layer.percent()) {
    r.left = wrapped(int64_t{client.left} + layer.x());
    r.top = wrapped(int64_t{client.top} + layer.y());
  } else {
    const double sx = (double(client.right) - client.left) / 100.0;
    const double sy = (double(client.bottom) - client.top) / 100.0;
    r.left = wrapped(int64_t{client.left} + rounded(layer.x() * sx));
    r.top = wrapped(int64_t{client.top} + rounded(layer.y() * sy));
    r.right = wrapped(int64_t{r.left} + rounded(layer.width() * sx));
    r.bottom = wrapped(int64_t{r.top} + rounded(layer.height() * sy));
    return r;
  }
  r.right = wrapped(int64_t{r.left} + layer.width());
  r.bottom = wrapped(int64_t{r.top} + layer.height());
  return r;
}

}  // namespace renderer
