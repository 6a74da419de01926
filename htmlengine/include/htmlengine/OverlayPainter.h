#pragma once
// The painter of the overlay's host window: keeps the browser's view picture in a surface
// with per-pixel alpha, draws popup widgets into it at their place, scales it when the
// window's monitor has another DPI than the system, and pushes it to the window. It also
// converts between the window's device pixels and the browser's logical units.

#include "common/LayeredSurface.h"
#include "platform/cef/CefBrowser.h"
#include "platform/LayeredWindowSink.h"
#include "platform/WindowHandle.h"

#include <utility>

namespace htmlengine {

class OverlayPainter {
 public:
  OverlayPainter() = default;
  virtual ~OverlayPainter();
  OverlayPainter(const OverlayPainter&) = delete;
  OverlayPainter& operator=(const OverlayPainter&) = delete;

  // The window pushed to, and its handle (for its monitor's DPI).
  virtual void setWindow(sentrava::platform::LayeredWindowSink* sink,
                         sentrava::platform::WindowHandle handle);
  virtual void initialize() { initialized_ = true; }
  virtual void cleanup() { surface_.release(); }
  // Pushes the scaled surface when there is one, else the view surface; the size pushed, or
  // (0, 0) before the first view picture.
  virtual std::pair<int, int> render();
  virtual void onPopupShow(bool show);
  virtual void onPopupSize(const cef::CefRect& rect);
  // Copies a picture of the browser; true when it changed the view (a new size, or a copied
  // pixel that is not 0).
  virtual bool onPaint(cef::CefRefPtr<cef::CefBrowser> browser, cef::PaintElementType type,
                       const cef::RectList& dirtyRects, const void* buffer, int width, int height);
  int viewWidth() const { return viewWidth_; }
  int viewHeight() const { return viewHeight_; }
  const cef::CefRect& popupRect() const { return popupRect_; }
  const cef::CefRect& reportedPopupRect() const { return reportedPopupRect_; }
  cef::CefRect getPopupRectInWebView(const cef::CefRect& rect) const;
  void clearPopupRects();
  float systemScale() const;
  float monitorScale() const;
  float scaleRatio() const { return monitorScale() / systemScale(); }
  void toDevice(int& x, int& y) const;
  void toLogical(int& x, int& y) const;

  bool initialized() const { return initialized_; }
  const LayeredSurface& surface() const { return surface_; }
  const LayeredSurface& scaledSurface() const { return scaledSurface_; }
  // The system DPI is read once per process; tests that change it read it again.
  static void forgetSystemDpi();

 private:
  bool copyRect(const uint32_t* buffer, int bufferRowLength, int sourceX, int sourceY, int x, int y,
                int w, int h);

  bool initialized_ = false;
  int viewWidth_ = 0;
  int viewHeight_ = 0;
  cef::CefRect popupRect_;
  cef::CefRect reportedPopupRect_;
  LayeredSurface surface_;
  LayeredSurface scaledSurface_;
  sentrava::platform::LayeredWindowSink* sink_ = nullptr;
  sentrava::platform::WindowHandle window_ = 0;
};

}  // namespace htmlengine
