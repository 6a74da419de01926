#pragma once
// The client of a browser and its handlers. Every method has the framework's default (false,
// nothing); a client overrides what it handles. The layer calls them on the UI thread.

#include "platform/cef/CefBrowser.h"

namespace cef {

class CefRenderHandler {
 public:
  virtual ~CefRenderHandler() = default;
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect&) { return false; }
  virtual bool GetViewRect(CefRefPtr<CefBrowser>, CefRect&) { return false; }
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser>, int, int, int&, int&) { return false; }
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo&) { return false; }
  virtual void OnPopupShow(CefRefPtr<CefBrowser>, bool) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) {}
  // `buffer` holds width x height premultiplied BGRA pixels, rows top-down, width x 4 bytes each.
  virtual void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
                       int) {}
  virtual void OnCursorChange(CefRefPtr<CefBrowser>, int) {}
  virtual bool StartDragging(CefRefPtr<CefBrowser>) { return false; }
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser>, int) {}
  virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser>, double, double) {}
};

class CefLifeSpanHandler {
 public:
  virtual ~CefLifeSpanHandler() = default;
  // True cancels the popup (the layer closes its target either way: headless Chromium shows
  // no popup windows).
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                             const CefString&, const CefWindowInfo&) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
  virtual bool RunModal(CefRefPtr<CefBrowser>) { return false; }
  virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CefLoadHandler {
 public:
  virtual ~CefLoadHandler() = default;
  // Error codes are the network layer's: -3 aborted, -105 name not resolved, ...
  virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const CefString&,
                           const CefString&) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) {}
};

class CefKeyboardHandler {
 public:
  virtual ~CefKeyboardHandler() = default;
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, bool*) { return false; }
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&) { return false; }
};

class CefDisplayHandler {
 public:
  virtual ~CefDisplayHandler() = default;
  virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}
};

class CefJSDialogHandler {
 public:
  virtual ~CefJSDialogHandler() = default;
};

class CefContextMenuHandler {
 public:
  virtual ~CefContextMenuHandler() = default;
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>) {}
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                    CefRefPtr<CefContextMenuParams>, int, uint32_t) {
    return false;
  }
};

class CefRequestHandler {
 public:
  virtual ~CefRequestHandler() = default;
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, bool) {
    return false;
  }
  virtual bool OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString&, int64_t,
                              CefRefPtr<CefRequestCallback>) {
    return false;
  }
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus) {}
};

class CefClient {
 public:
  virtual ~CefClient() = default;
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from a page (the render side); true when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

}  // namespace cef
