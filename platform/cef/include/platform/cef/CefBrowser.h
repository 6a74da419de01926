#pragma once
// Browsers, their hosts and frames, process messages and the context-menu model of the
// browser layer.

#include "platform/cef/CefTypes.h"

#include <functional>
#include <mutex>

namespace cef {

class CefBrowser;
class CefClient;

// A list of values carried by a process message (texts; other kinds read as empty).
class CefListValue {
 public:
  size_t GetSize() const { return values_.size(); }
  bool SetString(size_t index, const CefString& value);
  CefString GetString(size_t index) const;

 private:
  std::vector<CefString> values_;
};

class CefProcessMessage {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);
  const CefString& GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() { return arguments_; }

 private:
  CefString name_;
  CefRefPtr<CefListValue> arguments_ = std::make_shared<CefListValue>();
};

class CefFrame {
 public:
  virtual ~CefFrame() = default;
  virtual bool IsValid() const = 0;
  virtual bool IsMain() const = 0;
  virtual CefString GetIdentifier() const = 0;
  // The address of the document shown (of the last navigation that was committed).
  virtual CefString GetURL() const = 0;
  // The origin of the frame's document as the browser's security model sees it ("null" for
  // opaque origins: data: pages, sandboxed frames).
  virtual CefString GetSecurityOrigin() const = 0;
  virtual void LoadURL(const CefString& url) = 0;
  // Shows `html` as a page of its own. The layer loads it as a data: address (opaque origin);
  // `url` is only a name for the logs.
  virtual void LoadString(const CefString& html, const CefString& url) = 0;
  // Runs the script in the frame's main world; `scriptUrl` and `startLine` name it.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl,
                                 int startLine) = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

class CefBrowserHost {
 public:
  virtual ~CefBrowserHost() = default;
  // Creates a browser that paints through the client's render handler; the life-span
  // handler's OnAfterCreated follows on the UI thread. False when the layer is not running.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefString& url, const CefBrowserSettings& settings);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void CloseBrowser(bool forceClose) = 0;
  virtual uint32_t GetWindowHandle() = 0;  // the window the browser paints into
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void NotifyMoveOrResizeStarted() = 0;
  virtual void Invalidate(PaintElementType type) = 0;
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                   int clickCount) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void SendFocusEvent(bool setFocus) = 0;
  virtual void SendCaptureLostEvent() = 0;
  // Headless Chromium has no developer-tools window: logged, nothing shown.
  virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspectAt) = 0;
  virtual void CloseDevTools() = 0;
  virtual void SetFocus(bool focus) = 0;

  // Not of the framework: evaluates `expression` in the main frame and answers its value as
  // JSON text, waiting up to `timeoutMs` (empty on failure). For tests and tools; never on
  // the UI thread.
  virtual std::string EvaluateForTest(const std::string& expression, int timeoutMs = 5000) = 0;
  // Not of the framework: how far the frames got, as one line of counts (received from the
  // browser, screenshots asked and answered, decoded, painted, the last size), for a test to
  // say where painting stopped.
  virtual std::string PaintTraceForTest() = 0;
};

class CefBrowser {
 public:
  virtual ~CefBrowser() = default;
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual int GetIdentifier() const = 0;
  virtual bool IsPopup() const = 0;
  virtual bool IsSame(const CefRefPtr<CefBrowser>& other) const = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual bool HasDocument() const = 0;
};

class CefContextMenuParams {
 public:
  uint32_t GetTypeFlags() const { return typeFlags; }
  int GetXCoord() const { return x; }
  int GetYCoord() const { return y; }
  uint32_t typeFlags = CM_TYPEFLAG_PAGE;
  int x = 0, y = 0;
};

class CefMenuModel {
 public:
  struct Item {
    int commandId;  // -1 for a separator
    CefString label;
  };
  size_t GetCount() const { return items_.size(); }
  bool AddSeparator();
  bool AddItem(int commandId, const CefString& label);
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

// Answers a quota request.
class CefRequestCallback {
 public:
  virtual ~CefRequestCallback() = default;
  virtual void Continue(bool allow) = 0;
  virtual void Cancel() = 0;
};

}  // namespace cef
