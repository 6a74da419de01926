#pragma once
// The overlay's host window object: the browser's render handler (view size, screen place,
// scale, paints handed to the painter) and the window procedure that turns the window's
// events into the browser's input.

#include "htmlengine/OverlayPainter.h"
#include "htmlengine/WindowInput.h"
#include "platform/OwnWindow.h"
#include "platform/cef/CefHandlers.h"

#include <atomic>
#include <memory>

namespace htmlengine {

class ClientHandler;

// How the host window reaches the engine's main browser and its client.
class MainBrowserSource {
 public:
  virtual ~MainBrowserSource() = default;
  virtual cef::CefRefPtr<cef::CefBrowser> getBrowser() = 0;
  virtual std::shared_ptr<ClientHandler> clientHandler() = 0;
};

class HtmlOverlayWindow : public cef::CefRenderHandler,
                          public std::enable_shared_from_this<HtmlOverlayWindow> {
 public:
  explicit HtmlOverlayWindow(MainBrowserSource* browserSource);
  ~HtmlOverlayWindow() override;

  // Makes the window (hidden, a tool popup owned by `owner`) at `rect`. `inMemory` keeps it
  // off the display even where one is set.
  bool create(sentrava::platform::WindowHandle owner, const sentrava::platform::WindowRect& rect,
              const std::string& className, bool inMemory = false);

  // The render handler.
  bool GetRootScreenRect(cef::CefRefPtr<cef::CefBrowser>, cef::CefRect& rect) override;
  bool GetViewRect(cef::CefRefPtr<cef::CefBrowser>, cef::CefRect& rect) override;
  bool GetScreenPoint(cef::CefRefPtr<cef::CefBrowser>, int viewX, int viewY, int& screenX,
                      int& screenY) override;
  bool GetScreenInfo(cef::CefRefPtr<cef::CefBrowser>, cef::CefScreenInfo& info) override;
  void OnPopupShow(cef::CefRefPtr<cef::CefBrowser> browser, bool show) override;
  void OnPopupSize(cef::CefRefPtr<cef::CefBrowser> browser, const cef::CefRect& rect) override;
  void OnPaint(cef::CefRefPtr<cef::CefBrowser> browser, cef::PaintElementType type,
               const cef::RectList& dirtyRects, const void* buffer, int width, int height) override;
  void OnCursorChange(cef::CefRefPtr<cef::CefBrowser>, int cursor) override;

  void OnBeforeClose(cef::CefRefPtr<cef::CefBrowser> browser);
  bool isFocusPending() const { return focusPending_; }
  void setFocusPending(bool pending) { focusPending_ = pending; }
  bool isPaintedAtCurrentSize() const;
  bool bringToFront();

  // The popup rules of the window procedure.
  bool isOverPopupWidget(int x, int y) const;
  int popupXOffset() const;
  int popupYOffset() const;
  void applyPopupOffset(int& x, int& y) const;
  void setHidden(bool hidden);

  // The window procedure.
  int64_t wndProc(sentrava::platform::OwnWindow& window, const sentrava::platform::WindowEvent& event);

  sentrava::platform::WindowHandle handle() const { return handle_; }
  sentrava::platform::OwnWindow* window() const { return window_.get(); }
  OverlayPainter& painter() { return painter_; }
  const InputState& inputState() const { return input_; }
  void setDoubleClickSettings(const DoubleClickSettings& settings) { doubleClick_ = settings; }
  std::pair<int, int> presentedSize() const { return {presentedWidth_, presentedHeight_}; }

 private:
  void clickToFocus();
  void destroyWindow();

  OverlayPainter painter_;
  MainBrowserSource* browserSource_;
  std::unique_ptr<sentrava::platform::OwnWindow> window_;
  std::atomic<sentrava::platform::WindowHandle> handle_{0};
  bool lastPaintHadContent_ = true;
  bool paintingPopup_ = false;
  bool hidden_ = false;
  // Written by the server link's thread (setFocus), read on the UI thread at each paint.
  std::atomic<bool> focusPending_{false};
  int presentedWidth_ = 0;
  int presentedHeight_ = 0;
  InputState input_;
  DoubleClickSettings doubleClick_;
  std::shared_ptr<HtmlOverlayWindow> windowReference_;  // the window's reference on the object
};

}  // namespace htmlengine
