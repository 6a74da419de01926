#include "platform/Direct2D.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace sentrava::platform::d2d {
namespace {

TestHooks hooks;

constexpr uint32_t kLargestSide = 16384;

int roundedEdge(float value) {
  if (!(value > -1e9f) || !(value < 1e9f)) return value > 0 ? INT_MAX : INT_MIN;  // also a NaN
  return static_cast<int>(std::lround(value));
}

uint32_t colourByte(float value) {
  return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

bool acceptedFormat(const PixelFormat& format) {
  return format.format == kFormatB8G8R8A8 && format.alphaMode == kAlphaIgnore;
}

}  // namespace

TestHooks& testHooks() { return hooks; }

// --- bitmaps --------------------------------------------------------------------------------

Bitmap::Bitmap(const HwndRenderTarget* owner, SizeU size, float dpiX, float dpiY)
    : owner_(owner),
      size_(size),
      dpiX_(dpiX),
      dpiY_(dpiY),
      words_(static_cast<size_t>(size.width) * size.height, 0u) {}

SizeF Bitmap::getSize() const {
  return {static_cast<float>(size_.width) * 96.0f / dpiX_,
          static_cast<float>(size_.height) * 96.0f / dpiY_};
}

Result Bitmap::copyFromMemory(const PixelRect* destRect, const void* source, uint32_t pitch) {
  const PixelRect whole(0, 0, static_cast<int>(size_.width), static_cast<int>(size_.height));
  const PixelRect area = destRect ? *destRect : whole;
  if (!source || area.empty() || area.left < 0 || area.top < 0 || area.right > whole.right ||
      area.bottom > whole.bottom || pitch < area.width() * 4)
    return gfx::kInvalidArgument;
  const auto* from = static_cast<const uint8_t*>(source);
  for (int64_t y = 0; y < area.height(); ++y)
    std::memcpy(words_.data() + static_cast<size_t>(area.top + y) * size_.width + area.left,
                from + static_cast<size_t>(y) * pitch, static_cast<size_t>(area.width()) * 4);
  return kOk;
}

// --- render targets -------------------------------------------------------------------------

HwndRenderTarget::HwndRenderTarget(const HwndRenderTargetProperties& window, float dpiX, float dpiY)
    : window_(window.window),
      size_(window.pixelSize),
      dpiX_(dpiX),
      dpiY_(dpiY),
      words_(static_cast<size_t>(size_.width) * size_.height, 0xFF000000u) {
  ++hooks.liveTargets;
  ++hooks.targetsCreated;
}

HwndRenderTarget::~HwndRenderTarget() { --hooks.liveTargets; }

Result HwndRenderTarget::resize(SizeU size) {
  if (size.width > kLargestSide || size.height > kLargestSide) return gfx::kInvalidArgument;
  size_ = size;
  words_.assign(static_cast<size_t>(size.width) * size.height, 0xFF000000u);
  ++hooks.resizes;
  return kOk;
}

void HwndRenderTarget::getDpi(float* dpiX, float* dpiY) const {
  if (dpiX) *dpiX = dpiX_;
  if (dpiY) *dpiY = dpiY_;
}

void HwndRenderTarget::beginDraw() {
  if (drawing_) {
    error_ = kWrongState;
    return;
  }
  drawing_ = true;
  error_ = kOk;
  drawn_ = PixelRect();
}

Result HwndRenderTarget::createBitmap(SizeU size, const void* source, uint32_t pitch,
                                      const BitmapProperties& properties,
                                      gfx::Ref<Bitmap>* bitmap) {
  if (!bitmap || size.width == 0 || size.height == 0 || size.width > kLargestSide ||
      size.height > kLargestSide || !acceptedFormat(properties.pixelFormat) ||
      !(properties.dpiX > 0) || !(properties.dpiY > 0))
    return gfx::kInvalidArgument;
  auto made = gfx::Ref<Bitmap>::adopt(new (std::nothrow)
                                          Bitmap(this, size, properties.dpiX, properties.dpiY));
  if (!made) return gfx::kOutOfMemory;
  if (source) {
    const Result copied = made->copyFromMemory(nullptr, source, pitch);
    if (gfx::failed(copied)) return copied;
  }
  *bitmap = std::move(made);
  return kOk;
}

void HwndRenderTarget::markDrawn(const PixelRect& rect) {
  const PixelRect clipped(std::max(rect.left, 0), std::max(rect.top, 0),
                          std::min<int64_t>(rect.right, size_.width),
                          std::min<int64_t>(rect.bottom, size_.height));
  if (clipped.empty()) return;
  if (drawn_.empty()) {
    drawn_ = clipped;
    return;
  }
  drawn_ =
      PixelRect(std::min(drawn_.left, clipped.left), std::min(drawn_.top, clipped.top),
                std::max(drawn_.right, clipped.right), std::max(drawn_.bottom, clipped.bottom));
}

void HwndRenderTarget::clear(const ColorF& colour) {
  if (!drawing_) {
    error_ = kWrongState;
    return;
  }
  const uint32_t word =
      0xFF000000u | colourByte(colour.r) << 16 | colourByte(colour.g) << 8 | colourByte(colour.b);
  std::fill(words_.begin(), words_.end(), word);
  markDrawn(PixelRect(0, 0, static_cast<int>(size_.width), static_cast<int>(size_.height)));
  ++hooks.clears;
}

void HwndRenderTarget::drawBitmap(Bitmap* bitmap, const RectF& dest, float, uint32_t interpolation,
                                  const RectF* source) {
  if (!drawing_) {
    error_ = kWrongState;
    return;
  }
  if (!bitmap || bitmap->owner_ != this) {
    error_ = kWrongResourceDomain;
    return;
  }
  hooks.lastDestination = dest;
  const float toPixelsX = dpiX_ / 96.0f, toPixelsY = dpiY_ / 96.0f;
  const PixelRect to(roundedEdge(dest.left * toPixelsX), roundedEdge(dest.top * toPixelsY),
                     roundedEdge(dest.right * toPixelsX), roundedEdge(dest.bottom * toPixelsY));
  const SizeF whole = bitmap->getSize();
  const RectF area = source ? *source : RectF{0, 0, whole.width, whole.height};
  const float fromX = bitmap->dpiX_ / 96.0f, fromY = bitmap->dpiY_ / 96.0f;
  const PixelRect from(roundedEdge(area.left * fromX), roundedEdge(area.top * fromY),
                       roundedEdge(area.right * fromX), roundedEdge(area.bottom * fromY));
  const PixelView target{words_.data(), static_cast<int>(size_.width),
                         static_cast<int>(size_.height), static_cast<int>(size_.width)};
  const ConstPixelView picture(bitmap->words_.data(), static_cast<int>(bitmap->size_.width),
                               static_cast<int>(bitmap->size_.height),
                               static_cast<int>(bitmap->size_.width));
  const StretchOptions opaque{0xFF000000u, false};
  if (interpolation == kInterpolationLinear)
    stretchBilinear(target, to, picture, from, opaque);
  else
    stretchNearest(target, to, picture, from, opaque);
  markDrawn(to);
}

Result HwndRenderTarget::endDraw() {
  if (!drawing_) return kWrongState;
  drawing_ = false;
  if (hooks.recreateTarget) {
    hooks.recreateTarget = false;
    lost_ = true;
  }
  if (lost_) return kRecreateTarget;
  if (gfx::failed(error_)) return error_;
  const PixelView window = window_ ? window_->pixels() : PixelView{};
  if (window.empty()) return kRecreateTarget;  // the window is gone
  if (!drawn_.empty()) {
    const ConstPixelView part(
        words_.data() + static_cast<size_t>(drawn_.top) * size_.width + drawn_.left,
        static_cast<int>(drawn_.width()), static_cast<int>(drawn_.height()),
        static_cast<int>(size_.width));
    copyPixels(window, drawn_.left, drawn_.top, part);
  }
  return kOk;
}

// --- the factory ----------------------------------------------------------------------------

Result d2d1CreateFactory(uint32_t type, Factory** factory, uint32_t) {
  if (!factory) return gfx::kInvalidArgument;
  *factory = nullptr;
  if (type != kFactorySingleThreaded || hooks.refuseFactory) return gfx::kFail;
  *factory = new (std::nothrow) Factory();
  return *factory ? kOk : gfx::kOutOfMemory;
}

Result Factory::reloadSystemMetrics() {
  dpiX_ = hooks.desktopDpiX;
  dpiY_ = hooks.desktopDpiY;
  return kOk;
}

void Factory::getDesktopDpi(float* dpiX, float* dpiY) const {
  if (dpiX) *dpiX = dpiX_;
  if (dpiY) *dpiY = dpiY_;
}

Result Factory::createHwndRenderTarget(const RenderTargetProperties& properties,
                                       const HwndRenderTargetProperties& window,
                                       gfx::Ref<HwndRenderTarget>* target) {
  if (!target || !window.window || !acceptedFormat(properties.pixelFormat) ||
      window.pixelSize.width > kLargestSide || window.pixelSize.height > kLargestSide)
    return gfx::kInvalidArgument;
  const float dpiX = properties.dpiX > 0 ? properties.dpiX : dpiX_;
  const float dpiY = properties.dpiY > 0 ? properties.dpiY : dpiY_;
  *target =
      gfx::Ref<HwndRenderTarget>::adopt(new (std::nothrow) HwndRenderTarget(window, dpiX, dpiY));
  return *target ? kOk : gfx::kOutOfMemory;
}

}  // namespace sentrava::platform::d2d
