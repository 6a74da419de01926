#include "server/overlay/DrawingBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace renderer {

HiResStopwatch::HiResStopwatch(sentrava::platform::MonotonicClock& clock) : clock_(&clock) {
  restart();
}

uint64_t HiResStopwatch::nowMicroseconds() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(clock_->now()).count());
}

void HiResStopwatch::restart() { start_ = nowMicroseconds(); }

double HiResStopwatch::elapsedSeconds() const {
  return static_cast<double>(nowMicroseconds() - start_) / 1000000.0;
}

DrawTimeAverage::DrawTimeAverage(uint32_t window) { reset(window); }

void DrawTimeAverage::reset(uint32_t window) {
  samples_.assign(std::max<uint32_t>(window, 1), 0.0);
  position_ = 0;
  sum_ = average_ = 0;
  full_ = false;
}

void DrawTimeAverage::add(double milliseconds) {
  sum_ = sum_ - samples_[position_] + milliseconds;
  samples_[position_] = milliseconds;
  if (++position_ == samples_.size()) {
    full_ = true;
    position_ = 0;
  }
  average_ = full_ ? sum_ / static_cast<double>(samples_.size()) : 0;
}

bool liesInside(const DrawRect& inner, const DrawRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         int64_t{inner.x} + inner.width <= int64_t{outer.x} + outer.width &&
         int64_t{inner.y} + inner.height <= int64_t{outer.y} + outer.height;
}

DrawingBackend::DrawingBackend(sentrava::platform::MonotonicClock& clock) : banClock_(clock) {}

DrawingBackend::~DrawingBackend() = default;

bool DrawingBackend::baseUsable() {
  if (failures_ > 1) return false;
  if (banned_ && banLength_ > banClock_.elapsedSeconds()) return false;
  clearBan();
  return true;
}

bool DrawingBackend::isUsable(bool) { return baseUsable(); }

void DrawingBackend::clearBan() {
  banned_ = false;
  banLength_ = 0;
}

void DrawingBackend::resetLevels() { failureLevel_ = slowLevel_ = goodDraws_ = 0; }

void DrawingBackend::ban(double minutes, bool isFailure) {
  banLength_ = minutes * 60;
  if (!isFailure) lastSlowBan_ = banLength_;
  banned_ = true;
  banClock_.restart();
}

void DrawingBackend::copyRows(const LayerFrame& picture, uint8_t* to, int64_t pitch) {
  const uint32_t rowBytes = picture.rowBytes();
  const size_t bytes = std::min<size_t>(rowBytes, size_t(4) * static_cast<size_t>(picture.width));
  for (int32_t row = 0; row < picture.height; ++row)
    std::memcpy(to + row * pitch, picture.pixels + size_t(row) * rowBytes, bytes);
}

}  // namespace renderer
