#pragma once
// The five drawing back ends, over the stand-ins of platform/gfx:
//   "D2D"   a Direct2D render target over the window, the picture as a bitmap;
//   "D3D"   a Direct3D 9 device: an offscreen surface, a linear stretch into a render-target
//           texture, one textured quad presented into the layer's rectangle;
//   "GDI+"  a DIB section of the picture drawn scaled at high quality (windows up to 1920
//           pixels wide);
//   "DDraw" the DirectDraw 7 primary surface, clipped to the window, blitted from an
//           offscreen surface (the DirectDraw library and objects shared by the process);
//   "GDI"   StretchDIBits at COLORONCOLOR, which never reports a failure.
// Every back end copies a picture row by row with min(row length, 4 x width) bytes.

#include "platform/Direct2D.h"
#include "platform/Direct3D9.h"
#include "platform/DirectDraw.h"
#include "platform/Gdi.h"
#include "server/overlay/DrawingBackend.h"

#include <mutex>
#include <vector>

namespace renderer {

class Direct2DBackend : public DrawingBackend {
 public:
  explicit Direct2DBackend(sentrava::platform::MonotonicClock& clock);
  ~Direct2DBackend() override;
  int draw(sentrava::platform::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
           const DrawRect& sourceRect, const DrawRect& destRect,
           const LayerFrame& picture) override;
  std::string name() const override { return "D2D"; }
  bool paintsWholeTarget() const override { return true; }
  // After the target had to be given up: usable once, whatever the failures and the ban.
  bool isUsable(bool fullscreen) override;

 private:
  sentrava::platform::gfx::Ref<sentrava::platform::d2d::Factory> factory_;
  sentrava::platform::gfx::Ref<sentrava::platform::d2d::HwndRenderTarget> target_;
  uint32_t targetWidth_ = 0, targetHeight_ = 0;
  // The window the target draws into: a target is bound to its window, so another window (the
  // controller's canvas is made again at every size change) needs a target of its own.
  sentrava::platform::DrawTarget* targetWindow_ = nullptr;
  sentrava::platform::gfx::Ref<sentrava::platform::d2d::Bitmap> bitmap_;
  bool recreate_ = false;
  float scaleX_ = 1, scaleY_ = 1;
};

// VerifyVersionInfoW of the three numbers, each at least the one given (platform/SystemVersion.h).
bool isWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePackMajor);

class Direct3D9Backend : public DrawingBackend {
 public:
  explicit Direct3D9Backend(sentrava::platform::MonotonicClock& clock);
  ~Direct3D9Backend() override;
  int draw(sentrava::platform::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
           const DrawRect& sourceRect, const DrawRect& destRect,
           const LayerFrame& picture) override;
  std::string name() const override { return "D3D"; }
  bool paintsWholeTarget() const override { return true; }
  bool isUsable(bool fullscreen) override;

 private:
  int drawLocked(sentrava::platform::DrawTarget* window, const Rect& targetRect,
                 const DrawRect& sourceRect, const DrawRect& destRect, const LayerFrame& picture);
  void setDeviceStates();
  void releaseResources();
  sentrava::platform::d3d9::PresentParameters presentParameters(
      sentrava::platform::DrawTarget* window, uint32_t width, uint32_t height) const;

  template <class T>
  using Ref = sentrava::platform::gfx::Ref<T>;
  Ref<sentrava::platform::d3d9::Direct3D9> direct3d_;
  Ref<sentrava::platform::d3d9::Device> device_;
  Ref<sentrava::platform::d3d9::SwapChain> swapChain_;
  Ref<sentrava::platform::d3d9::Surface> offscreen_;
  Ref<sentrava::platform::d3d9::Texture> texture_;
  Ref<sentrava::platform::d3d9::VertexBuffer> vertices_;
  Ref<sentrava::platform::d3d9::Surface> textureSurface_;
  sentrava::platform::d3d9::DisplayMode displayMode_;
  sentrava::platform::d3d9::PresentParameters parameters_;
  std::recursive_mutex deviceLock_;
  bool needsReset_ = false;
};

class DirectDrawBackend : public DrawingBackend {
 public:
  explicit DirectDrawBackend(sentrava::platform::MonotonicClock& clock);
  ~DirectDrawBackend() override;
  int draw(sentrava::platform::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
           const DrawRect& sourceRect, const DrawRect& destRect,
           const LayerFrame& picture) override;
  std::string name() const override { return "DDraw"; }
  bool paintsWholeTarget() const override { return true; }
  bool isUsable(bool fullscreen) override;

 private:
  sentrava::platform::gfx::Ref<sentrava::platform::ddraw::Surface7> offscreen_;
};

// The counted start and stop of GDI+ for the process.
void acquireGdiPlus();
void releaseGdiPlus();
// A DIB section of the picture; with reverseRows its first row in memory gets the picture's
// last row (a bottom-up section shown upright). Rows of `rowBytes` are read, min(rowBytes,
// width x bitCount / 8) bytes of each. Null when a size is 0 or the section cannot be made.
sentrava::platform::gdi::DibSection* createDibFromPixels(sentrava::platform::gdi::DeviceContext& dc,
                                                         int width, int height, int bitCount,
                                                         const uint8_t* pixels, bool reverseRows,
                                                         uint32_t rowBytes);
// The bitmap's source rectangle drawn into the destination with GDI+ at high quality: 0
// drawn, 1 failed.
int drawBitmapScaled(sentrava::platform::gdi::DeviceContext& dc, int destX, int destY,
                     int destWidth, int destHeight,
                     const sentrava::platform::gdi::DibSection* bitmap, int srcX, int srcY,
                     int srcWidth, int srcHeight);

class GdiPlusBackend : public DrawingBackend {
 public:
  explicit GdiPlusBackend(sentrava::platform::MonotonicClock& clock);
  ~GdiPlusBackend() override;
  int draw(sentrava::platform::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
           const DrawRect& sourceRect, const DrawRect& destRect,
           const LayerFrame& picture) override;
  std::string name() const override { return "GDI+"; }
  bool paintsWholeTarget() const override { return false; }
  // Its draw times are never averaged: the window is n below 2, else 1.
  void setAveragingWindow(uint32_t n) override {
    DrawingBackend::setAveragingWindow(n < 2 ? n : 1);
  }
  static constexpr int kWidestWindow = 1920;
};

class GdiBackend : public DrawingBackend {
 public:
  explicit GdiBackend(sentrava::platform::MonotonicClock& clock) : DrawingBackend(clock) {}
  int draw(sentrava::platform::DrawTarget* window, const Rect& windowRect, const Rect& targetRect,
           const DrawRect& sourceRect, const DrawRect& destRect,
           const LayerFrame& picture) override;
  std::string name() const override { return "GDI"; }
  bool paintsWholeTarget() const override { return false; }

 private:
  std::vector<uint32_t> aligned_;  // a picture whose rows are not whole words, rearranged
};

}  // namespace renderer
