#pragma once
// The Direct2D stand-in: a factory, render targets over a window (their own pixels, shown in
// the window by EndDraw), bitmaps, Clear and DrawBitmap with linear interpolation. Drawing is
// in device-independent pixels: a target made with a dpi of 0 takes the desktop's, so that
// one DIP is dpi / 96 pixels. B8G8R8A8 with the alpha ignored: what a target shows is opaque.
//
// What a real target does on its own (asking to be made again) comes from the test hooks.

#include "platform/DrawTarget.h"
#include "platform/GfxObject.h"
#include "platform/Stretch.h"

#include <cstdint>
#include <vector>

namespace sentrava::platform::d2d {

using gfx::Result;
inline constexpr Result kOk = gfx::kOk;
inline constexpr Result kRecreateTarget = static_cast<Result>(0x8899000Cu);
inline constexpr Result kWrongState = static_cast<Result>(0x88990001u);
inline constexpr Result kWrongResourceDomain = static_cast<Result>(0x88990015u);

inline constexpr uint32_t kFactorySingleThreaded = 0;
inline constexpr uint32_t kDebugLevelNone = 0;
inline constexpr uint32_t kRenderTargetDefault = 0;
inline constexpr uint32_t kFormatB8G8R8A8 = 87;  // DXGI_FORMAT_B8G8R8A8_UNORM
inline constexpr uint32_t kAlphaIgnore = 3;
inline constexpr uint32_t kPresentImmediately = 2;
inline constexpr uint32_t kInterpolationNearest = 0;
inline constexpr uint32_t kInterpolationLinear = 1;

struct SizeU {
  uint32_t width = 0, height = 0;
  bool operator==(const SizeU&) const = default;
};
struct SizeF {
  float width = 0, height = 0;
  bool operator==(const SizeF&) const = default;
};
struct RectF {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RectF&) const = default;
};
struct ColorF {
  float r = 0, g = 0, b = 0, a = 1;
};
struct PixelFormat {
  uint32_t format = 0, alphaMode = 0;
};
struct RenderTargetProperties {
  uint32_t type = kRenderTargetDefault;
  PixelFormat pixelFormat;
  float dpiX = 0, dpiY = 0;
  uint32_t usage = 0, minLevel = 0;
};
struct HwndRenderTargetProperties {
  DrawTarget* window = nullptr;
  SizeU pixelSize;
  uint32_t presentOptions = 0;
};
struct BitmapProperties {
  PixelFormat pixelFormat;
  float dpiX = 96, dpiY = 96;
};

class HwndRenderTarget;

class Bitmap : public gfx::Counted {
 public:
  SizeF getSize() const;  // in DIPs
  SizeU getPixelSize() const { return size_; }
  // The whole bitmap (no rectangle) or a part of it from memory rows of `pitch` bytes.
  Result copyFromMemory(const PixelRect* destRect, const void* source, uint32_t pitch);

 private:
  friend class HwndRenderTarget;
  Bitmap(const HwndRenderTarget* owner, SizeU size, float dpiX, float dpiY);
  const HwndRenderTarget* owner_;  // the target whose resource it is
  SizeU size_;
  float dpiX_, dpiY_;
  std::vector<uint32_t> words_;
};

class HwndRenderTarget : public gfx::Counted {
 public:
  Result resize(SizeU size);
  SizeU getPixelSize() const { return size_; }
  void getDpi(float* dpiX, float* dpiY) const;
  void beginDraw();
  // A bitmap of this target from memory rows of `pitch` bytes (`source` may be null).
  Result createBitmap(SizeU size, const void* source, uint32_t pitch,
                      const BitmapProperties& properties, gfx::Ref<Bitmap>* bitmap);
  void clear(const ColorF& colour);
  // The bitmap's source rectangle (null: all; in the bitmap's DIPs) into the destination (in
  // DIPs of the target). Failures show at EndDraw.
  void drawBitmap(Bitmap* bitmap, const RectF& dest, float opacity, uint32_t interpolation,
                  const RectF* source);
  // Shows what was drawn since BeginDraw in the window; kRecreateTarget when the target has
  // to be made again (then for good).
  Result endDraw();

 private:
  friend class Factory;
  HwndRenderTarget(const HwndRenderTargetProperties& window, float dpiX, float dpiY);
  ~HwndRenderTarget() override;
  void markDrawn(const PixelRect& rect);

  DrawTarget* window_;
  SizeU size_;
  float dpiX_, dpiY_;
  std::vector<uint32_t> words_;
  bool drawing_ = false;
  bool lost_ = false;
  Result error_ = kOk;
  PixelRect drawn_;  // the bounds of what was drawn since BeginDraw
};

class Factory : public gfx::Counted {
 public:
  Result reloadSystemMetrics();
  void getDesktopDpi(float* dpiX, float* dpiY) const;
  Result createHwndRenderTarget(const RenderTargetProperties& properties,
                                const HwndRenderTargetProperties& window,
                                gfx::Ref<HwndRenderTarget>* target);

 private:
  friend Result d2d1CreateFactory(uint32_t, Factory**, uint32_t);
  Factory() = default;
  float dpiX_ = 96, dpiY_ = 96;
};

// D2D1CreateFactory; fails when the hooks refuse.
Result d2d1CreateFactory(uint32_t type, Factory** factory, uint32_t debugLevel);

// Test hooks: the desktop dpi ReloadSystemMetrics reads, a refused factory, a target asked to
// be made again at its next EndDraw, and what was drawn last (in target pixels).
struct TestHooks {
  float desktopDpiX = 96, desktopDpiY = 96;
  bool refuseFactory = false;
  bool recreateTarget = false;
  int liveTargets = 0;
  int targetsCreated = 0;
  int resizes = 0;
  int clears = 0;
  RectF lastDestination;  // in DIPs, as given
};
TestHooks& testHooks();

}  // namespace sentrava::platform::d2d
