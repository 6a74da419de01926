#include "htmlengine/HtmlOverlayWindow.h"

#include "htmlengine/ClientHandler.h"

#include "common/Log.h"

namespace htmlengine {

namespace sp = sentrava::platform;
namespace wm = sentrava::platform::wm;

HtmlOverlayWindow::HtmlOverlayWindow(MainBrowserSource* browserSource)
    : browserSource_(browserSource) {}

HtmlOverlayWindow::~HtmlOverlayWindow() { destroyWindow(); }

bool HtmlOverlayWindow::create(sp::WindowHandle owner, const sp::WindowRect& rect,
                               const std::string& className, bool inMemory) {
  sp::OwnWindowOptions options;
  options.className = className;
  options.owner = owner;
  options.rect = rect;
  options.inMemory = inMemory;
  std::weak_ptr<HtmlOverlayWindow> weak = weak_from_this();
  auto window = sp::OwnWindow::create(
      options, [weak](sp::OwnWindow& w, const sp::WindowEvent& event) -> int64_t {
        auto self = weak.lock();
        return self ? self->wndProc(w, event) : 1;
      });
  if (!window) return false;
  handle_ = window->handle();
  window_ = std::move(window);
  painter_.setWindow(window_.get(), handle_);
  if (int fd = window_->descriptor(); fd >= 0) {
    sp::OwnWindow* raw = window_.get();
    cef::cef_add_loop_source(fd, [weak, raw] {
      if (auto self = weak.lock(); self && self->window_.get() == raw) raw->processPending();
    });
  }
  return true;
}

bool HtmlOverlayWindow::GetRootScreenRect(cef::CefRefPtr<cef::CefBrowser>, cef::CefRect& rect) {
  if (!window_) return false;
  sp::WindowRect r = window_->bounds();
  int left = r.left, top = r.top, right = r.right, bottom = r.bottom;
  painter_.toLogical(left, top);
  painter_.toLogical(right, bottom);
  rect = cef::CefRect(left, top, right - left, bottom - top);
  return true;
}

bool HtmlOverlayWindow::GetViewRect(cef::CefRefPtr<cef::CefBrowser>, cef::CefRect& rect) {
  if (!window_) return false;
  sp::WindowRect client = window_->clientRect();
  int width = client.width(), height = client.height();
  painter_.toLogical(width, height);
  rect = cef::CefRect(0, 0, width, height);
  return true;
}

bool HtmlOverlayWindow::GetScreenPoint(cef::CefRefPtr<cef::CefBrowser>, int viewX, int viewY,
                                       int& screenX, int& screenY) {
  if (!window_) return false;
  painter_.toDevice(viewX, viewY);
  sp::WindowRect r = window_->bounds();
  screenX = r.left + viewX;
  screenY = r.top + viewY;
  return true;
}

bool HtmlOverlayWindow::GetScreenInfo(cef::CefRefPtr<cef::CefBrowser>, cef::CefScreenInfo& info) {
  info.device_scale_factor = painter_.systemScale();
  return true;
}

void HtmlOverlayWindow::OnPopupShow(cef::CefRefPtr<cef::CefBrowser> browser, bool show) {
  if (!show) {
    painter_.clearPopupRects();
    if (browser) browser->GetHost()->Invalidate(cef::PET_VIEW);
  }
  painter_.onPopupShow(show);
}

void HtmlOverlayWindow::OnPopupSize(cef::CefRefPtr<cef::CefBrowser>, const cef::CefRect& rect) {
  painter_.onPopupSize(rect);
}

void HtmlOverlayWindow::OnPaint(cef::CefRefPtr<cef::CefBrowser> browser, cef::PaintElementType type,
                                const cef::RectList& dirtyRects, const void* buffer, int width,
                                int height) {
  if (paintingPopup_) {
    painter_.onPaint(browser, type, dirtyRects, buffer, width, height);
    return;
  }
  bool changed = painter_.onPaint(browser, type, dirtyRects, buffer, width, height);
  const cef::CefRect& popup = painter_.popupRect();
  if (type == cef::PET_VIEW && popup.width > 0 && popup.height > 0 && browser) {
    paintingPopup_ = true;
    browser->GetHost()->Invalidate(cef::PET_POPUP);
    paintingPopup_ = false;
  }
  if (lastPaintHadContent_ || changed) {
    auto [w, h] = painter_.render();
    presentedWidth_ = w;
    presentedHeight_ = h;
  }
  lastPaintHadContent_ = changed;
  if (isFocusPending()) {
    setFocusPending(false);
    bringToFront();
  }
}

void HtmlOverlayWindow::OnCursorChange(cef::CefRefPtr<cef::CefBrowser>, int cursor) {
  if (window_) window_->setCursor(cursor);
}

void HtmlOverlayWindow::OnBeforeClose(cef::CefRefPtr<cef::CefBrowser>) { destroyWindow(); }

void HtmlOverlayWindow::destroyWindow() {
  if (!window_) return;
  if (int fd = window_->descriptor(); fd >= 0) cef::cef_remove_loop_source(fd);
  painter_.setWindow(nullptr, 0);  // a paint still on its way finds no window
  auto window = std::move(window_);
  window.reset();  // its kDestroy unbinds this object
}

bool HtmlOverlayWindow::isPaintedAtCurrentSize() const {
  if (!window_) return false;
  sp::WindowRect client = window_->clientRect();
  return presentedWidth_ == client.width() && presentedHeight_ == client.height();
}

bool HtmlOverlayWindow::bringToFront() {
  std::shared_ptr<ClientHandler> handler = browserSource_ ? browserSource_->clientHandler() : nullptr;
  if (!handler || !window_ || handler->getHostWindow() != handle_) return false;
  if (window_->isForeground() || window_->bringToFront()) return true;
  if (window_->isVisible()) clickToFocus();
  return window_->bringToFront();
}

// A click at the window's centre (of its region's box when it has one: the region lives in
// the server's hands here, so the window rectangle is used), through the window system's test
// input, marked so that the window procedure drops it; the pointer goes back where it was.
void HtmlOverlayWindow::clickToFocus() {
  if (!window_) return;
  int cursorX = 0, cursorY = 0;
  if (!window_->cursorPosition(cursorX, cursorY)) return;
  sp::WindowRect r = window_->bounds();
  window_->syntheticClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, cursorX, cursorY);
}

bool HtmlOverlayWindow::isOverPopupWidget(int x, int y) const {
  const cef::CefRect& r = painter_.popupRect();
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}
int HtmlOverlayWindow::popupXOffset() const {
  return painter_.reportedPopupRect().x - painter_.popupRect().x;
}
int HtmlOverlayWindow::popupYOffset() const {
  return painter_.reportedPopupRect().y - painter_.popupRect().y;
}
void HtmlOverlayWindow::applyPopupOffset(int& x, int& y) const {
  if (!isOverPopupWidget(x, y)) return;
  x += popupXOffset();
  y += popupYOffset();
}

void HtmlOverlayWindow::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  cef::CefRefPtr<cef::CefBrowser> browser = browserSource_ ? browserSource_->getBrowser() : nullptr;
  if (!browser) return;
  browser->GetHost()->WasHidden(hidden);
  hidden_ = hidden;
}

int64_t HtmlOverlayWindow::wndProc(sp::OwnWindow& window, const sp::WindowEvent& event) {
  const uint32_t message = event.message;
  // The window's own synthetic click never reaches the page.
  if ((message == wm::kMouseMove || message == wm::kLButtonDown || message == wm::kLButtonUp) &&
      event.extraInfo == sp::kSyntheticClickMark)
    return 0;
  if (message == wm::kCreate) {
    windowReference_ = shared_from_this();
    return 0;
  }
  if (!windowReference_) return 1;  // not bound (yet, or any more)
  cef::CefRefPtr<cef::CefBrowser> browser = browserSource_ ? browserSource_->getBrowser() : nullptr;
  cef::CefRefPtr<cef::CefBrowserHost> host = browser ? browser->GetHost() : nullptr;

  bool cancel = false;
  int x = 0, y = 0;
  const bool clickMessage = message == wm::kLButtonDown || message == wm::kRButtonDown ||
                            message == wm::kMButtonDown || message == wm::kMouseMove ||
                            message == wm::kMouseLeave;
  if (clickMessage) {
    x = sp::pointX(event.lParam);
    y = sp::pointY(event.lParam);
    painter_.toLogical(x, y);
    cancel = cancelsPreviousClick(input_, x, y, event.time, doubleClick_);
    if (message == wm::kMouseMove || message == wm::kMouseLeave) forgetClickOnMove(input_, cancel);
  }
  const sp::KeyboardState& keys = window.keyboard();

  switch (message) {
    case wm::kDestroy:
      handle_ = 0;
      windowReference_.reset();  // last: the object may go with it
      return 0;
    case wm::kEraseBackground:
      return 0;
    case wm::kPaint:
      if (host) host->Invalidate(cef::PET_VIEW);
      return 0;
    case wm::kClose: {
      std::shared_ptr<ClientHandler> handler = browserSource_ ? browserSource_->clientHandler() : nullptr;
      if (handler && !handler->isMainBrowserClosing() && host) {
        host->CloseBrowser(false);
        return 0;
      }
      // Closed before the main browser exists: it is closed as soon as it comes, so that the
      // engine still ends (else it stayed without a window).
      if (handler && !host) handler->closeOnceCreated();
      // Default processing: the window goes (after this event has been handled).
      std::weak_ptr<HtmlOverlayWindow> weak = weak_from_this();
      if (!cef::cef_post_task(cef::TID_UI, [weak] {
            if (auto self = weak.lock()) self->destroyWindow();
          }))
        SV_LOG(WRN, "HtmlOverlay", "host window close with the loop stopped");
      return 0;
    }
    case wm::kSize:
      setHidden(event.wParam == sp::kSizeMinimized);
      if (host) host->WasResized();
      return 0;
    case wm::kMove:
    case wm::kMoving:
      if (host) host->NotifyMoveOrResizeStarted();
      return 0;
    case wm::kSetFocus:
      if (host) host->SendFocusEvent(true);
      if (browserSource_)
        if (auto handler = browserSource_->clientHandler()) handler->raiseRelatedWindow();
      return 0;
    case wm::kKillFocus:
      if (host) host->SendFocusEvent(false);
      return 0;
    case wm::kCancelMode:
    case wm::kCaptureChanged:
      if (host) host->SendCaptureLostEvent();
      return 0;
    case wm::kMouseMove: {
      input_.mouseTracking = true;
      if (host) {
        cef::CefMouseEvent mouse;
        mouse.x = x;
        mouse.y = y;
        applyPopupOffset(mouse.x, mouse.y);
        mouse.modifiers = mouseModifiers(event.wParam, keys);
        host->SendMouseMoveEvent(mouse, false);
      }
      return 0;
    }
    case wm::kLButtonDown:
    case wm::kRButtonDown:
    case wm::kMButtonDown: {
      window.setCapture();
      window.bringToFront();
      cef::MouseButtonType button = message == wm::kLButtonDown   ? cef::MBT_LEFT
                                    : message == wm::kRButtonDown ? cef::MBT_RIGHT
                                                                  : cef::MBT_MIDDLE;
      int count = countClick(input_, button, x, y, event.time, cancel);
      if (host) {
        input_.lastMouseDownOnView = !isOverPopupWidget(x, y);
        cef::CefMouseEvent mouse;
        mouse.x = x;
        mouse.y = y;
        applyPopupOffset(mouse.x, mouse.y);
        mouse.modifiers = mouseModifiers(event.wParam, keys);
        host->SendMouseClickEvent(mouse, button, false, count);
      }
      return 0;
    }
    case wm::kLButtonUp:
    case wm::kRButtonUp:
    case wm::kMButtonUp: {
      if (window.hasCapture()) window.releaseCapture();
      x = sp::pointX(event.lParam);
      y = sp::pointY(event.lParam);
      painter_.toLogical(x, y);
      cef::MouseButtonType button = message == wm::kLButtonUp   ? cef::MBT_LEFT
                                    : message == wm::kRButtonUp ? cef::MBT_RIGHT
                                                                : cef::MBT_MIDDLE;
      if (host) {
        if (input_.lastMouseDownOnView && isOverPopupWidget(x, y) &&
            (popupXOffset() != 0 || popupYOffset() != 0))
          return 0;
        cef::CefMouseEvent mouse;
        mouse.x = x;
        mouse.y = y;
        applyPopupOffset(mouse.x, mouse.y);
        mouse.modifiers = mouseModifiers(event.wParam, keys);
        host->SendMouseClickEvent(mouse, button, true, input_.lastClickCount);
      }
      return 0;
    }
    case wm::kMouseWheel: {
      if (!host) return 0;
      int screenX = sp::pointX(event.lParam), screenY = sp::pointY(event.lParam);
      sp::WindowRect r = window.bounds();
      if (screenX < r.left || screenX >= r.right || screenY < r.top || screenY >= r.bottom)
        return 0;  // over another window
      int wx = screenX - r.left, wy = screenY - r.top;
      painter_.toLogical(wx, wy);
      cef::CefMouseEvent mouse;
      mouse.x = wx;
      mouse.y = wy;
      applyPopupOffset(mouse.x, mouse.y);
      mouse.modifiers = mouseModifiers(event.wParam, keys);
      int delta = sp::wheelDelta(event.wParam);
      if (keys.shift)
        host->SendMouseWheelEvent(mouse, delta, 0);
      else
        host->SendMouseWheelEvent(mouse, 0, delta);
      return 0;
    }
    case wm::kMouseLeave: {
      input_.mouseTracking = false;
      if (host) {
        int cx = 0, cy = 0;
        if (window.cursorPosition(cx, cy)) {
          sp::WindowRect r = window.bounds();
          cx -= r.left;
          cy -= r.top;
        }
        painter_.toLogical(cx, cy);
        cef::CefMouseEvent mouse;
        mouse.x = cx;
        mouse.y = cy;
        mouse.modifiers = mouseModifiers(event.wParam, keys);
        host->SendMouseMoveEvent(mouse, true);
      }
      return 0;
    }
    default:
      if (isKeyMessage(message)) {
        if (host) host->SendKeyEvent(keyEventOf(event, keys));
      }
      return 0;
  }
}

}  // namespace htmlengine
