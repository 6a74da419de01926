#pragma once
// The engine's browser client: tracks the main browser and its popups, forwards the browser's
// rendering to the host window, opens the server link and the watch on the server process
// when the first browser exists, turns page messages and key-downs into calls to the server,
// shows an error page when a load fails, offers the developer tools on the context menu and
// ends the engine when its last browser has closed.

#include "common/ProcessWatcher.h"
#include "htmlengine/HtmlOverlayWindow.h"
#include "htmlengine/ServerToHtmlOverlayInterface.h"
#include "platform/cef/CefApp.h"

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace TransportLayer {
class OriginPolicy;
}

namespace htmlengine {

// Whether the server may have `url` loaded: http, https and the first page only.
bool isLoadableAddress(const std::string& url);
// The argument a server text becomes in the page's "__svIm(...)": the one JSON value it holds,
// written again with U+2028 and U+2029 escaped; nothing when it is not exactly one value.
std::optional<std::string> scriptArgument(const std::string& text);

class ServerLink;

class ClientHandler : public cef::CefClient,
                      public cef::CefContextMenuHandler,
                      public cef::CefDisplayHandler,
                      public cef::CefJSDialogHandler,
                      public cef::CefKeyboardHandler,
                      public cef::CefLifeSpanHandler,
                      public cef::CefLoadHandler,
                      public cef::CefRenderHandler,
                      public cef::CefRequestHandler,
                      public ServerToHtmlOverlayInterface,
                      public std::enable_shared_from_this<ClientHandler> {
 public:
  static constexpr int kShowDevTools = 26500;
  static constexpr int kCloseDevTools = 26501;
  static constexpr int kInspectElement = 26502;
  static constexpr int64_t kQuotaLimit = 20 * 1024 * 1024;

  explicit ClientHandler(std::string channelSuffix);
  ~ClientHandler() override;

  // What the engine does when its last browser has closed (the start-up code's quitEngine).
  void setQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }
  // The server's process id (0: none, no watch).
  void setServerProcessId(uint32_t pid) { serverProcessId_ = pid; }

  cef::CefRefPtr<cef::CefBrowser> currentMainBrowser();
  bool isMainBrowserClosing();
  std::string getFirstPageAddress() const { return firstPageAddress_; }
  sentrava::platform::WindowHandle getHostWindow() const { return hostWindow_; }
  void setHostWindow(sentrava::platform::WindowHandle window) { hostWindow_ = window; }
  void setRenderTarget(std::shared_ptr<HtmlOverlayWindow> target);
  std::shared_ptr<HtmlOverlayWindow> renderTarget() const { return renderTarget_; }
  void closeEveryBrowser(bool force);
  // The host window was closed before the main browser came: close it when it comes.
  void closeOnceCreated();
  void onServerProcessExit();
  void openDeveloperTools(cef::CefRefPtr<cef::CefBrowser> browser, const cef::CefPoint* point);
  void closeDeveloperTools(cef::CefRefPtr<cef::CefBrowser> browser);
  static int liveBrowsers();
  // How often a renderer has ended abnormally (each time the first page was shown again).
  int rendererRestarts() const { return rendererRestarts_; }

  // The server link (its own file): opened by the first browser, closed at the end.
  void openServerLink();
  void closeServerLink();
  void raiseRelatedWindow();
  // The two calls to the server; false when the link is closed (nothing sent).
  bool sendMessageToServer(const std::string& message);
  bool sendKeyDownToServer(int windowsKeyCode, int isSystemKey, bool shift, bool control, bool alt);
  // A page's JSON-RPC text from `frame`: sent when the link is open and the frame may speak.
  bool forwardPageMessage(cef::CefRefPtr<cef::CefFrame> frame, const std::string& text);
  // The page texts not sent (link closed, or a frame that may not speak) so far.
  int pageMessagesDropped() const { return pageMessagesDropped_; }

  // CefClient
  cef::CefRefPtr<cef::CefContextMenuHandler> GetContextMenuHandler() override { return self<cef::CefContextMenuHandler>(); }
  cef::CefRefPtr<cef::CefDisplayHandler> GetDisplayHandler() override { return self<cef::CefDisplayHandler>(); }
  cef::CefRefPtr<cef::CefJSDialogHandler> GetJSDialogHandler() override { return self<cef::CefJSDialogHandler>(); }
  cef::CefRefPtr<cef::CefKeyboardHandler> GetKeyboardHandler() override { return self<cef::CefKeyboardHandler>(); }
  cef::CefRefPtr<cef::CefLifeSpanHandler> GetLifeSpanHandler() override { return self<cef::CefLifeSpanHandler>(); }
  cef::CefRefPtr<cef::CefLoadHandler> GetLoadHandler() override { return self<cef::CefLoadHandler>(); }
  cef::CefRefPtr<cef::CefRenderHandler> GetRenderHandler() override { return self<cef::CefRenderHandler>(); }
  cef::CefRefPtr<cef::CefRequestHandler> GetRequestHandler() override { return self<cef::CefRequestHandler>(); }
  bool OnProcessMessageReceived(cef::CefRefPtr<cef::CefBrowser> browser,
                                cef::CefRefPtr<cef::CefFrame> frame, cef::CefProcessId source,
                                cef::CefRefPtr<cef::CefProcessMessage> message) override;

  // Life span
  bool OnBeforePopup(cef::CefRefPtr<cef::CefBrowser>, cef::CefRefPtr<cef::CefFrame>,
                     const cef::CefString&, const cef::CefString&,
                     const cef::CefWindowInfo&) override;
  void OnAfterCreated(cef::CefRefPtr<cef::CefBrowser> browser) override;
  bool RunModal(cef::CefRefPtr<cef::CefBrowser>) override { return false; }
  bool DoClose(cef::CefRefPtr<cef::CefBrowser> browser) override;
  void OnBeforeClose(cef::CefRefPtr<cef::CefBrowser> browser) override;
  // Load
  void OnLoadError(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                   int errorCode, const cef::CefString& errorText,
                   const cef::CefString& failedUrl) override;
  // Keyboard
  bool OnPreKeyEvent(cef::CefRefPtr<cef::CefBrowser>, const cef::CefKeyEvent&, bool*) override {
    return false;
  }
  bool OnKeyEvent(cef::CefRefPtr<cef::CefBrowser> browser, const cef::CefKeyEvent& event) override;
  // Context menu
  void OnBeforeContextMenu(cef::CefRefPtr<cef::CefBrowser>, cef::CefRefPtr<cef::CefFrame>,
                           cef::CefRefPtr<cef::CefContextMenuParams> params,
                           cef::CefRefPtr<cef::CefMenuModel> model) override;
  bool OnContextMenuCommand(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame>,
                            cef::CefRefPtr<cef::CefContextMenuParams> params, int commandId,
                            uint32_t) override;
  // Display
  void OnTitleChange(cef::CefRefPtr<cef::CefBrowser> browser, const cef::CefString& title) override;
  // Request
  bool OnBeforeBrowse(cef::CefRefPtr<cef::CefBrowser>, cef::CefRefPtr<cef::CefFrame>,
                      const cef::CefString&, bool) override {
    return false;
  }
  bool OnQuotaRequest(cef::CefRefPtr<cef::CefBrowser>, const cef::CefString&, int64_t newSize,
                      cef::CefRefPtr<cef::CefRequestCallback> callback) override;
  void OnRenderProcessTerminated(cef::CefRefPtr<cef::CefBrowser> browser,
                                 cef::TerminationStatus status) override;
  // Render: passed to the host window object.
  bool GetRootScreenRect(cef::CefRefPtr<cef::CefBrowser> b, cef::CefRect& r) override;
  bool GetViewRect(cef::CefRefPtr<cef::CefBrowser> b, cef::CefRect& r) override;
  bool GetScreenPoint(cef::CefRefPtr<cef::CefBrowser> b, int x, int y, int& sx, int& sy) override;
  bool GetScreenInfo(cef::CefRefPtr<cef::CefBrowser> b, cef::CefScreenInfo& info) override;
  void OnPopupShow(cef::CefRefPtr<cef::CefBrowser> b, bool show) override;
  void OnPopupSize(cef::CefRefPtr<cef::CefBrowser> b, const cef::CefRect& rect) override;
  void OnPaint(cef::CefRefPtr<cef::CefBrowser> b, cef::PaintElementType type,
               const cef::RectList& dirty, const void* buffer, int width, int height) override;
  void OnCursorChange(cef::CefRefPtr<cef::CefBrowser> b, int cursor) override;
  bool StartDragging(cef::CefRefPtr<cef::CefBrowser> b) override;
  void UpdateDragCursor(cef::CefRefPtr<cef::CefBrowser> b, int operation) override;

  // ServerToHtmlOverlayInterface (the server link's file)
  uint32_t getHwnd() override;
  bool setUrl(std::string url) override;
  bool showWindow() override;
  bool hideWindow() override;
  bool setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t insertAfter,
                     uint32_t flags) override;
  bool callScript(std::string script) override;
  bool setFocus() override;
  bool shutdown() override;
  void setBrowserHwnd(int32_t handle) override;
  void setAttachedMode(bool attached, int32_t handle) override;

  // The error page of a failed load (the address and the error text escaped as HTML).
  static std::string errorPage(const std::string& failedUrl, const std::string& errorText,
                               int errorCode);

 private:
  template <class T>
  cef::CefRefPtr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

  std::string firstPageAddress_;
  std::atomic<sentrava::platform::WindowHandle> hostWindow_{0};
  std::mutex browserLock_;
  cef::CefRefPtr<cef::CefBrowser> mainBrowser_;
  int mainBrowserId_ = 0;
  bool mainClosing_ = false;
  bool closeWhenCreated_ = false;
  std::list<cef::CefRefPtr<cef::CefBrowser>> popupList_;
  std::shared_ptr<HtmlOverlayWindow> renderTarget_;
  std::atomic<int32_t> browserWindow_{0};
  std::atomic<bool> attached_{false};
  std::atomic<int32_t> relatedWindow_{0};
  std::string channelSuffix_;
  std::unique_ptr<ServerLink> link_;
  std::unique_ptr<TransportLayer::OriginPolicy> origins_;  // read when the link opens
  std::mutex senderMutex_;
  ProcessWatcher serverWatcher_;
  uint32_t serverProcessId_ = 0;
  std::function<void()> quit_;
  std::atomic<int> rendererRestarts_{0};
  std::atomic<int> pageMessagesDropped_{0};
};

}  // namespace htmlengine
