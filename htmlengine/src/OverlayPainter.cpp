#include "htmlengine/OverlayPainter.h"

#include "common/WindowsHelpers.h"

#include <algorithm>
#include <atomic>

namespace htmlengine {

namespace {
constexpr uint32_t kAlphaBit = 1u << 24;  // the lowest bit of the alpha byte
std::atomic<int> systemDpiRead{0};        // 0: not yet known

float scaleOf(unsigned dpi) {
  float s = static_cast<float>(dpi) / 96.0f;
  return s <= 1.25f ? 1.0f : s;
}
}  // namespace

OverlayPainter::~OverlayPainter() {
  surface_.release();
}

void OverlayPainter::forgetSystemDpi() { systemDpiRead = 0; }

void OverlayPainter::setWindow(sentrava::platform::LayeredWindowSink* sink,
                               sentrava::platform::WindowHandle handle) {
  sink_ = sink;
  window_ = handle;
}

std::pair<int, int> OverlayPainter::render() {
  if (viewWidth_ == 0 || viewHeight_ == 0) return {0, 0};
  LayeredSurface& shown = scaledSurface_.isCreated() ? scaledSurface_ : surface_;
  if (sink_) shown.updateLayeredWindow(sink_, nullptr);
  return {shown.width(), shown.height()};
}

void OverlayPainter::onPopupShow(bool show) {
  if (!show) clearPopupRects();
}

void OverlayPainter::onPopupSize(const cef::CefRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  reportedPopupRect_ = rect;
  popupRect_ = getPopupRectInWebView(rect);
}

cef::CefRect OverlayPainter::getPopupRectInWebView(const cef::CefRect& rect) const {
  cef::CefRect r = rect;
  if (r.x < 0) r.x = 0;
  if (r.y < 0) r.y = 0;
  if (r.x + r.width > viewWidth_) r.x = viewWidth_ - r.width;
  if (r.y + r.height > viewHeight_) r.y = viewHeight_ - r.height;
  if (r.x < 0) r.x = 0;
  if (r.y < 0) r.y = 0;
  return r;
}

void OverlayPainter::clearPopupRects() {
  popupRect_ = cef::CefRect();
  reportedPopupRect_ = cef::CefRect();
}

float OverlayPainter::systemScale() const {
  int dpi = systemDpiRead;
  if (dpi == 0) {
    unsigned x = 0, y = 0;
    if (systemDpi(&x, &y) && x > 0) {
      systemDpiRead = static_cast<int>(x);
      dpi = static_cast<int>(x);
    } else {
      dpi = 96;  // for this call only
    }
  }
  return scaleOf(static_cast<unsigned>(dpi));
}

float OverlayPainter::monitorScale() const {
  unsigned x = 0, y = 0;
  if (!monitorDpi(window_, &x, &y)) return systemScale();
  return scaleOf(x);
}

void OverlayPainter::toDevice(int& x, int& y) const {
  float s = monitorScale();
  x = static_cast<int>(static_cast<float>(x) * s);
  y = static_cast<int>(static_cast<float>(y) * s);
}

void OverlayPainter::toLogical(int& x, int& y) const {
  float s = monitorScale();
  x = static_cast<int>(static_cast<float>(x) / s);
  y = static_cast<int>(static_cast<float>(y) / s);
}

// Copies w x h pixels row by row into the view surface (row length viewWidth) and sets the
// alpha bit of each; true when a copied source pixel was not 0. The rectangle is clipped to
// both pictures.
bool OverlayPainter::copyRect(const uint32_t* buffer, int bufferRowLength, int sourceX, int sourceY,
                              int x, int y, int w, int h) {
  uint32_t* target = surface_.pixels();
  if (!target || !buffer) return false;
  w = std::min({w, viewWidth_ - x, surface_.width() - x});
  h = std::min({h, viewHeight_ - y, surface_.height() - y});
  if (w <= 0 || h <= 0 || x < 0 || y < 0) return false;
  bool content = false;
  for (int row = 0; row < h; ++row) {
    const uint32_t* from = buffer + static_cast<size_t>(sourceY + row) * bufferRowLength + sourceX;
    uint32_t* to = target + static_cast<size_t>(y + row) * viewWidth_ + x;
    for (int i = 0; i < w; ++i) {
      uint32_t p = from[i];
      content |= p != 0;
      to[i] = p | kAlphaBit;
    }
  }
  return content;
}

bool OverlayPainter::onPaint(cef::CefRefPtr<cef::CefBrowser>, cef::PaintElementType type,
                             const cef::RectList& dirtyRects, const void* buffer, int width,
                             int height) {
  if (!initialized_) initialize();
  float ratio = scaleRatio();
  const auto* pixels = static_cast<const uint32_t*>(buffer);
  bool changed = false;
  if (type == cef::PET_VIEW) {
    changed = width != viewWidth_ || height != viewHeight_;
    viewWidth_ = width;
    viewHeight_ = height;
    if (ratio == 1.0f) {
      scaledSurface_.release();
    } else {
      int sw = static_cast<int>(static_cast<float>(width) * ratio);
      int sh = static_cast<int>(static_cast<float>(height) * ratio);
      if (!scaledSurface_.isCreated() || scaledSurface_.width() != sw || scaledSurface_.height() != sh)
        scaledSurface_.create(nullptr, sw, sh);
    }
    bool full = changed || (dirtyRects.size() == 1 &&
                            dirtyRects[0] == cef::CefRect(0, 0, viewWidth_, viewHeight_));
    if (full) {
      // A picture of the same size goes over the last one, every pixel written once.
      if (!pixels || !surface_.isCreated() || surface_.width() != viewWidth_ ||
          surface_.height() != viewHeight_)
        surface_.create(nullptr, viewWidth_, viewHeight_);
      if (uint32_t* target = surface_.pixels(); target && pixels) {
        size_t count = static_cast<size_t>(viewWidth_) * viewHeight_;
        uint32_t any = 0;
        for (size_t i = 0; i < count; ++i) {
          any |= pixels[i];
          target[i] = pixels[i] | kAlphaBit;
        }
        changed = changed || any != 0;
      }
    } else {
      for (const cef::CefRect& r : dirtyRects)
        changed = copyRect(pixels, viewWidth_, r.x, r.y, r.x, r.y, r.width, r.height) || changed;
    }
  } else if (type == cef::PET_POPUP && popupRect_.width > 0 && popupRect_.height > 0 &&
             surface_.isCreated()) {
    // A popup picture before the first view picture has no surface to go into: ignored.
    int x = popupRect_.x, y = popupRect_.y;
    int sourceX = std::max(0, -x), sourceY = std::max(0, -y);
    x = std::max(0, x);
    y = std::max(0, y);
    int w = width, h = height;
    if (x + w > viewWidth_) w = viewWidth_ - x;
    if (y + h > viewHeight_) h = viewHeight_ - y;
    changed = copyRect(pixels, width, sourceX, sourceY, x, y, w, h);
  }
  if (ratio != 1.0f) scaledSurface_.stretchAllFrom(surface_);
  return changed;
}

}  // namespace htmlengine
