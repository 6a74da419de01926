#include "server/overlay/DrawingLayer.h"

#include "common/MoxConfig.h"
#include "platform/Gdi.h"
#include "server/overlay/DrawingBackends.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace gdi = sentrava::platform::gdi;
namespace sp = sentrava::platform;

namespace renderer {
namespace {

bool switchOn(const char* key) {
  return MoxConfig::optionalInt(key, 1, INT_MIN, INT_MAX, false) != 0;
}

sp::PixelRect edges(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

void fillBlack(sp::DrawTarget* window, const Rect& rect) {
  gdi::DeviceContext dc = gdi::getDC(window);
  gdi::fillRect(dc, edges(rect), gdi::kBlackBrush);
  gdi::releaseDC(window, dc);
}

int32_t trunc32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(value));
}

}  // namespace

std::vector<std::unique_ptr<DrawingBackend>> createBackends(sp::MonotonicClock& clock) {
  std::vector<std::unique_ptr<DrawingBackend>> made;
  if (switchOn(kEnableD2d)) made.push_back(std::make_unique<Direct2DBackend>(clock));
  if (switchOn(kEnableD3d)) made.push_back(std::make_unique<Direct3D9Backend>(clock));
  if (switchOn(kEnableGdiPlus)) made.push_back(std::make_unique<GdiPlusBackend>(clock));
  if (switchOn(kEnableDirectDraw)) made.push_back(std::make_unique<DirectDrawBackend>(clock));
  if (switchOn(kEnableGdi)) made.push_back(std::make_unique<GdiBackend>(clock));
  return made;
}

Placement placePicture(int32_t tag, int32_t tw, int32_t th, int32_t pw, int32_t ph, int32_t s) {
  Placement p;
  if (tw <= 0 || th <= 0 || ph <= 0 || s <= 0) {  // no shape to keep: all of it, all over
    p.source = {0, 0, pw, ph};
    p.dest = {0, 0, std::max(tw, 0), std::max(th, 0)};
    return p;
  }
  const double width = s, height = ph, targetWidth = tw, targetHeight = th;
  if (tag == 0) {  // fit: the whole picture, its shape kept, bars left black
    p.source = {0, 0, pw, ph};
    const double r = width / height, t = targetWidth / targetHeight;
    if (r > t) {
      const int32_t h = trunc32(targetWidth / r);
      p.dest = {0, static_cast<int32_t>((int64_t{th} - h) / 2), tw, h};
    } else if (r < t) {
      const int32_t w = trunc32(targetHeight * r);
      p.dest = {static_cast<int32_t>((int64_t{tw} - w) / 2), 0, w, th};
    } else {
      p.dest = {0, 0, tw, th};
    }
    return p;
  }
  // fill: the target covered, the picture cropped evenly on two sides
  p.dest = {0, 0, tw, th};
  const double a = height / targetHeight, b = width / targetWidth;
  if (a > b) {
    const int32_t c = trunc32((height - targetHeight * b) * 0.5);
    p.source = {0, c, pw, static_cast<int32_t>(int64_t{ph} - 2 * int64_t{c})};
  } else if (a < b) {
    const int32_t c = trunc32((width - targetWidth * a) * 0.5);
    p.source = {c, 0, static_cast<int32_t>(int64_t{pw} - 2 * int64_t{c}), ph};
  } else {
    p.source = {0, 0, pw, ph};
  }
  return p;
}

DrawingLayer::DrawingLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                           bool percent, const LayerOptions& options)
    : OverlayLayer(id, x, y, width, height, percent, options.rateMeterThread),
      clock_(options.clock ? *options.clock : sp::processClock()),
      backends_(options.backends ? options.backends(clock_) : createBackends(clock_)) {
  for (auto& backend : backends_) backend->setAveragingWindow(24);
}

DrawingLayer::~DrawingLayer() {
  std::lock_guard lock(layerLock_);
  backends_.clear();
  clearFrames();
  std::lock_guard slots(slotLock_);
  shown_.reset();
}

bool DrawingLayer::submitFrame(std::shared_ptr<LayerFrame> picture) {
  std::lock_guard lock(slotLock_);
  if (picture) setPictureValue(picture->pictureValue);
  if (!next_) {
    next_ = std::move(picture);
    return false;
  }
  const bool replaced = newest_ != nullptr;
  if (replaced) addDropped(1);
  newest_ = std::move(picture);
  return replaced;
}

void DrawingLayer::clearFrames() {
  std::lock_guard lock(slotLock_);
  shown_.reset();
  next_.reset();
  newest_.reset();
}

void DrawingLayer::dropPendingFrames() {
  std::lock_guard lock(slotLock_);
  next_.reset();
  newest_.reset();
}

void DrawingLayer::resetBackends() {
  std::lock_guard lock(layerLock_);
  for (auto& backend : backends_) {
    backend->clearFailures();
    backend->clearFailureLevel();
    backend->clearSlowLevel();
    backend->setAveragingWindow(24);
  }
}

std::string DrawingLayer::backendName() {
  std::lock_guard lock(layerLock_);
  return current_ < backends_.size() ? backends_[current_]->name() : std::string();
}

void DrawingLayer::selectBackend(bool fullscreen) {
  size_t chosen = backends_.size() - 1;  // when none is usable, the last
  for (size_t i = 0; i < backends_.size(); ++i)
    if (backends_[i]->isUsable(fullscreen)) {
      chosen = i;
      break;
    }
  if (chosen == current_) return;
  backends_[current_]->setAveragingWindow(6);
  current_ = chosen;
  drawTimes_.reset(backends_[current_]->averagingWindow());
}

void DrawingLayer::rateDraw(int result, double average, double budget) {
  DrawingBackend& b = *backends_[current_];
  if (result != 0) {
    b.clearGoodDraws();
    if (!b.succeededOnce()) b.addFailure();
    if (b.failures() > 1) return;  // not usable any more
    b.raiseFailureLevel();
    // A failure bans at least as long as the last slow ban did.
    const double minutes = std::max(b.lastSlowBan() / 60, std::pow(4.0, b.failureLevel()));
    b.ban(minutes, true);
    return;
  }
  b.markSucceeded();
  // An average of 0 (the window not yet full) is never slow; a budget of 0 makes any other
  // average slow.
  const double ratio = average <= 0 ? 0 : budget > 0 ? average / (budget * 0.8) : HUGE_VAL;
  if (ratio > 1) {  // too slow
    b.raiseSlowLevel();
    b.clearGoodDraws();
    b.ban(std::pow(2.0, b.slowLevel() * std::min(ratio, 3.0)), false);
    return;
  }
  b.addGoodDraw();
  if (b.goodDraws() >= 10000) {
    b.lowerFailureLevel();
    b.lowerSlowLevel();
    b.clearGoodDraws();
  }
}

void DrawingLayer::rotateFrames() {
  std::lock_guard lock(slotLock_);
  if (next_ && next_->valid()) std::swap(shown_, next_);
  std::swap(next_, newest_);
  newest_.reset();
}

bool DrawingLayer::paint(const Rect& windowRect, const Rect& targetRect, double budget,
                         sp::DrawTarget* window, bool fullscreen) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<LayerFrame> picture;
  bool fresh = false;
  {
    std::lock_guard slots(slotLock_);
    fresh = next_ && next_->valid();
    picture = fresh ? next_ : shown_;
  }
  triedAll_ = false;
  if (!picture) {
    fillBlack(window, targetRect);
    rotateFrames();
    return false;
  }
  if (clearOnFirstPicture_) {
    fillBlack(window, windowRect);
    clearOnFirstPicture_ = false;
  }
  if (backends_.empty()) {
    // Nothing can draw: the target stays black and a new picture counts as dropped (once:
    // it is let go).
    fillBlack(window, targetRect);
    if (fresh) addDropped(1);
    rotateFrames();
    return false;
  }
  const int32_t tw = widthOf(targetRect), th = heightOf(targetRect);
  if (tw <= 0 || th <= 0) {
    // A target without an area shows nothing: no back end is asked (an empty surface would
    // fail it), and a new picture counts as dropped.
    if (fresh) addDropped(1);
    rotateFrames();
    return false;
  }
  const Placement place =
      placePicture(tag(), tw, th, picture->width, picture->height, picture->stride);
  std::vector<bool> tried(backends_.size(), false);
  int result = 1;
  for (;;) {
    selectBackend(fullscreen);
    if (tried[current_]) break;  // back to one this call has tried: every usable one failed
    tried[current_] = true;
    DrawingBackend& backend = *backends_[current_];
    const sp::MonotonicTime start = clock_.now();
    result = backend.draw(window, windowRect, targetRect, place.source, place.dest, *picture);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(clock_.now() - start).count();
    if (!backend.paintsWholeTarget()) {
      // What the picture leaves of the target is black.
      const Rect drawn = placedIn(targetRect, place.dest);
      gdi::GdiRegion rest;
      gdi::DeviceContext dc = gdi::getDC(window);
      if (gdi::combineRegionDifference(rest, edges(targetRect), edges(drawn)) != gdi::kRegionError)
        gdi::fillRegion(dc, rest, gdi::kBlackBrush);
      gdi::releaseDC(window, dc);
    }
    if (backend.timingValid()) drawTimes_.add(milliseconds);
    rateDraw(result, drawTimes_.average(), budget);
    if (result == 0) break;
  }
  if (fresh) {
    if (result == 0)
      countShownPicture();
    else
      addDropped(1);
  }
  if (result == 0) rotateFrames();
  triedAll_ = result != 0;
  return result != 0;
}

}  // namespace renderer
