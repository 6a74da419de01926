#include "server/overlay/DrawingBackends.h"

namespace d2d = sentrava::platform::d2d;
namespace sp = sentrava::platform;
using sentrava::platform::gfx::failed;
using sentrava::platform::gfx::Ref;

namespace renderer {
namespace {

const d2d::PixelFormat kIgnoredAlpha{d2d::kFormatB8G8R8A8, d2d::kAlphaIgnore};

}  // namespace

Direct2DBackend::Direct2DBackend(sp::MonotonicClock& clock) : DrawingBackend(clock) {
  d2d::Factory* factory = nullptr;
  if (failed(d2d::d2d1CreateFactory(d2d::kFactorySingleThreaded, &factory, d2d::kDebugLevelNone)) ||
      !factory)
    return;  // every draw fails
  factory_ = Ref<d2d::Factory>::adopt(factory);
  factory_->reloadSystemMetrics();
  float dpiX = 96, dpiY = 96;
  factory_->getDesktopDpi(&dpiX, &dpiY);
  scaleX_ = 96.0f / dpiX;
  scaleY_ = 96.0f / dpiY;
}

Direct2DBackend::~Direct2DBackend() = default;

int Direct2DBackend::draw(sp::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
                          const DrawRect& sourceRect, const DrawRect& destRect,
                          const LayerFrame& picture) {
  if (!factory_) return 1;
  timingValid_ = true;
  const d2d::SizeU size{static_cast<uint32_t>(widthOf(windowRect)),
                        static_cast<uint32_t>(heightOf(windowRect))};
  if (target_ && window != targetWindow_) {
    bitmap_.reset();
    target_.reset();
  }
  if (!target_) {
    timingValid_ = false;
    d2d::RenderTargetProperties properties;
    properties.type = d2d::kRenderTargetDefault;
    properties.pixelFormat = kIgnoredAlpha;
    if (failed(factory_->createHwndRenderTarget(
            properties, {window, size, d2d::kPresentImmediately}, &target_)))
      return 1;
    targetWindow_ = window;
  } else if (!(size == d2d::SizeU{targetWidth_, targetHeight_})) {
    timingValid_ = false;
    if (failed(target_->resize(size))) return 1;
  }
  targetWidth_ = size.width;
  targetHeight_ = size.height;
  target_->beginDraw();
  const d2d::SizeU pictureSize{static_cast<uint32_t>(picture.width),
                               static_cast<uint32_t>(picture.height)};
  if (bitmap_ && bitmap_->getPixelSize() == pictureSize) {
    if (failed(bitmap_->copyFromMemory(nullptr, picture.pixels, picture.rowBytes()))) {
      target_->endDraw();
      return 1;
    }
  } else {
    timingValid_ = false;
    bitmap_.reset();
    if (failed(target_->createBitmap(pictureSize, picture.pixels, picture.rowBytes(),
                                     {kIgnoredAlpha, 96, 96}, &bitmap_))) {
      target_->endDraw();
      return 1;
    }
  }
  const d2d::RectF source{float(sourceRect.x), float(sourceRect.y),
                          float(int64_t{sourceRect.x} + sourceRect.width),
                          float(int64_t{sourceRect.y} + sourceRect.height)};
  const Rect to = placedIn(targetRect, destRect);
  const d2d::RectF dest{float(to.left) * scaleX_, float(to.top) * scaleY_,
                        float(to.right) * scaleX_, float(to.bottom) * scaleY_};
  if (!liesInside(lastDest_, destRect)) {
    timingValid_ = false;
    target_->clear({0, 0, 0, 1});
  }
  target_->drawBitmap(bitmap_.get(), dest, 1.0f, d2d::kInterpolationLinear, &source);
  const d2d::Result ended = target_->endDraw();
  if (ended == d2d::kRecreateTarget) {
    bitmap_.reset();
    target_.reset();
    recreate_ = true;
    return 1;
  }
  if (failed(ended)) return 1;
  lastSource_ = sourceRect;
  lastDest_ = destRect;
  return 0;
}

bool Direct2DBackend::isUsable(bool fullscreen) {
  if (recreate_) {
    clearBan();
    recreate_ = false;
    return true;
  }
  return DrawingBackend::isUsable(fullscreen);
}

}  // namespace renderer
