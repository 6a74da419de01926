#include "htmlengine/ClientHandler.h"

#include "htmlengine/EngineNames.h"
#include "htmlengine/ServerLink.h"

#include "common/Log.h"
#include "rpc/OriginPolicy.h"

#include <atomic>

namespace htmlengine {

namespace {
std::atomic<int> liveBrowserCount{0};

std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

int ClientHandler::liveBrowsers() { return liveBrowserCount; }

ClientHandler::ClientHandler(std::string channelSuffix)
    : firstPageAddress_(kFirstPageAddress), channelSuffix_(std::move(channelSuffix)) {}

ClientHandler::~ClientHandler() {
  serverWatcher_.stop(false);
  closeServerLink();
}

cef::CefRefPtr<cef::CefBrowser> ClientHandler::currentMainBrowser() {
  std::lock_guard lock(browserLock_);
  return mainBrowser_;
}

bool ClientHandler::isMainBrowserClosing() {
  std::lock_guard lock(browserLock_);
  return mainClosing_;
}

void ClientHandler::setRenderTarget(std::shared_ptr<HtmlOverlayWindow> target) {
  if (!cef::cef_currently_on(cef::TID_UI)) {
    auto self = shared_from_this();
    cef::cef_post_task(cef::TID_UI, [self, target] { self->setRenderTarget(target); });
    return;
  }
  renderTarget_ = std::move(target);
}

void ClientHandler::closeEveryBrowser(bool force) {
  if (!cef::cef_currently_on(cef::TID_UI)) {
    auto self = shared_from_this();
    cef::cef_post_task(cef::TID_UI, [self, force] { self->closeEveryBrowser(force); });
    return;
  }
  for (const auto& popup : popupList_) popup->GetHost()->CloseBrowser(force);
  if (auto main = currentMainBrowser()) main->GetHost()->CloseBrowser(force);
}

void ClientHandler::closeOnceCreated() {
  bool now;
  {
    std::lock_guard lock(browserLock_);
    closeWhenCreated_ = !mainBrowser_;
    now = mainBrowser_ != nullptr;
  }
  if (now) closeEveryBrowser(true);
}

void ClientHandler::onServerProcessExit() {
  SV_LOG(MIL, "HtmlOverlay", "the server process has ended; closing the engine");
  closeServerLink();
  closeEveryBrowser(true);
}

void ClientHandler::openDeveloperTools(cef::CefRefPtr<cef::CefBrowser> browser,
                                       const cef::CefPoint* point) {
  cef::CefWindowInfo info;
  info.style = 0x16CF0000;  // overlapped, clipping children and siblings, visible
  info.parent_window = browser->GetHost()->GetWindowHandle();
  info.window_name = "DevTools";
  browser->GetHost()->ShowDevTools(info, shared_from_this(), cef::CefBrowserSettings(),
                                   point ? *point : cef::CefPoint());
}

void ClientHandler::closeDeveloperTools(cef::CefRefPtr<cef::CefBrowser> browser) {
  browser->GetHost()->CloseDevTools();
}

bool ClientHandler::OnProcessMessageReceived(cef::CefRefPtr<cef::CefBrowser>,
                                             cef::CefRefPtr<cef::CefFrame> frame, cef::CefProcessId,
                                             cef::CefRefPtr<cef::CefProcessMessage> message) {
  if (!message || message->GetName() != "ClientRenderer.SendJsonRpcMessage") return false;
  return forwardPageMessage(frame, message->GetArgumentList()->GetString(0));
}

bool ClientHandler::OnBeforePopup(cef::CefRefPtr<cef::CefBrowser>, cef::CefRefPtr<cef::CefFrame>,
                                  const cef::CefString&, const cef::CefString&,
                                  const cef::CefWindowInfo&) {
  return true;  // the overlay browser is windowless: no popup
}

void ClientHandler::OnAfterCreated(cef::CefRefPtr<cef::CefBrowser> browser) {
  bool first, closeNow = false;
  {
    std::lock_guard lock(browserLock_);
    first = !mainBrowser_;
    // Recorded before the watch starts: a server that has already gone is noticed at once,
    // and its close must find this browser.
    if (first) {
      mainBrowser_ = browser;
      mainBrowserId_ = browser->GetIdentifier();
      closeNow = closeWhenCreated_;
    }
  }
  ++liveBrowserCount;
  if (first) {
    std::weak_ptr<ClientHandler> weak = weak_from_this();
    serverWatcher_.setCallback([weak] {
      if (auto self = weak.lock()) self->onServerProcessExit();
    });
    if (serverProcessId_ != 0) serverWatcher_.start(serverProcessId_);
    openServerLink();
    if (closeNow) {
      SV_LOG(MIL, "HtmlOverlay", "the host window was closed before the browser came; closing it");
      closeEveryBrowser(true);
    }
  } else if (browser->IsPopup()) {
    popupList_.push_back(browser);
    cef::cef_post_task(cef::TID_UI, [browser] { browser->GetHost()->SetFocus(true); });
  }
}

bool ClientHandler::DoClose(cef::CefRefPtr<cef::CefBrowser> browser) {
  std::lock_guard lock(browserLock_);
  if (mainBrowserId_ == browser->GetIdentifier()) mainClosing_ = true;
  return false;
}

void ClientHandler::OnBeforeClose(cef::CefRefPtr<cef::CefBrowser> browser) {
  bool main;
  {
    std::lock_guard lock(browserLock_);
    main = browser->GetIdentifier() == mainBrowserId_;
    if (main) mainBrowser_ = nullptr;
  }
  if (main) {
    if (renderTarget_) {
      renderTarget_->OnBeforeClose(browser);
      renderTarget_ = nullptr;
    }
  } else if (browser->IsPopup()) {
    for (auto it = popupList_.begin(); it != popupList_.end(); ++it)
      if ((*it)->IsSame(browser)) {
        popupList_.erase(it);
        break;
      }
  }
  if (--liveBrowserCount == 0) {
    serverWatcher_.stop(false);
    closeServerLink();
    if (quit_) quit_();
  }
}

std::string ClientHandler::errorPage(const std::string& failedUrl, const std::string& errorText,
                                     int errorCode) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + escapeHtml(failedUrl) +
         " with error " + escapeHtml(errorText) + " (" + std::to_string(errorCode) +
         ").</h2></body></html>";
}

void ClientHandler::OnLoadError(cef::CefRefPtr<cef::CefBrowser>, cef::CefRefPtr<cef::CefFrame> frame,
                                int errorCode, const cef::CefString& errorText,
                                const cef::CefString& failedUrl) {
  if (errorCode == -3) return;  // aborted
  SV_LOG(WRN, "HtmlOverlay", "loading %s failed: %s (%d)", failedUrl.c_str(), errorText.c_str(),
         errorCode);
  // Shown as a data: page (an opaque origin), never under the failed address.
  frame->LoadString(errorPage(failedUrl, errorText, errorCode), failedUrl);
}

bool ClientHandler::OnKeyEvent(cef::CefRefPtr<cef::CefBrowser>, const cef::CefKeyEvent& event) {
  if (event.type != cef::KEYEVENT_RAWKEYDOWN) return true;
  return sendKeyDownToServer(event.windows_key_code, event.is_system_key,
                             event.modifiers & cef::EVENTFLAG_SHIFT_DOWN,
                             event.modifiers & cef::EVENTFLAG_CONTROL_DOWN,
                             event.modifiers & cef::EVENTFLAG_ALT_DOWN);
}

void ClientHandler::OnBeforeContextMenu(cef::CefRefPtr<cef::CefBrowser>, cef::CefRefPtr<cef::CefFrame>,
                                        cef::CefRefPtr<cef::CefContextMenuParams> params,
                                        cef::CefRefPtr<cef::CefMenuModel> model) {
  if (!(params->GetTypeFlags() & (cef::CM_TYPEFLAG_PAGE | cef::CM_TYPEFLAG_FRAME))) return;
  if (model->GetCount() > 0) model->AddSeparator();
  model->AddItem(kShowDevTools, "&Show DevTools");
  model->AddItem(kCloseDevTools, "Close DevTools");
  model->AddSeparator();
  model->AddItem(kInspectElement, "Inspect Element");
}

bool ClientHandler::OnContextMenuCommand(cef::CefRefPtr<cef::CefBrowser> browser,
                                         cef::CefRefPtr<cef::CefFrame>,
                                         cef::CefRefPtr<cef::CefContextMenuParams> params,
                                         int commandId, uint32_t) {
  switch (commandId) {
    case kShowDevTools:
      openDeveloperTools(browser, nullptr);
      return true;
    case kCloseDevTools:
      closeDeveloperTools(browser);
      return true;
    case kInspectElement: {
      cef::CefPoint point{params->GetXCoord(), params->GetYCoord()};
      openDeveloperTools(browser, &point);
      return true;
    }
    default:
      return false;
  }
}

void ClientHandler::OnTitleChange(cef::CefRefPtr<cef::CefBrowser> browser, const cef::CefString& title) {
  uint32_t handle = browser->GetHost()->GetWindowHandle();
  if (auto* window = sentrava::platform::findOwnWindow(handle)) window->setTitle(title);
}

bool ClientHandler::OnQuotaRequest(cef::CefRefPtr<cef::CefBrowser>, const cef::CefString&,
                                   int64_t newSize, cef::CefRefPtr<cef::CefRequestCallback> callback) {
  callback->Continue(newSize <= kQuotaLimit);
  return true;
}

void ClientHandler::OnRenderProcessTerminated(cef::CefRefPtr<cef::CefBrowser> browser,
                                              cef::TerminationStatus status) {
  SV_LOG(WRN, "HtmlOverlay", "the page's renderer ended (%d); showing the first page", status);
  browser->GetMainFrame()->LoadURL(firstPageAddress_);
  ++rendererRestarts_;
}

bool ClientHandler::GetRootScreenRect(cef::CefRefPtr<cef::CefBrowser> b, cef::CefRect& r) {
  return renderTarget_ && renderTarget_->GetRootScreenRect(b, r);
}
bool ClientHandler::GetViewRect(cef::CefRefPtr<cef::CefBrowser> b, cef::CefRect& r) {
  return renderTarget_ && renderTarget_->GetViewRect(b, r);
}
bool ClientHandler::GetScreenPoint(cef::CefRefPtr<cef::CefBrowser> b, int x, int y, int& sx, int& sy) {
  return renderTarget_ && renderTarget_->GetScreenPoint(b, x, y, sx, sy);
}
bool ClientHandler::GetScreenInfo(cef::CefRefPtr<cef::CefBrowser> b, cef::CefScreenInfo& info) {
  return renderTarget_ && renderTarget_->GetScreenInfo(b, info);
}
void ClientHandler::OnPopupShow(cef::CefRefPtr<cef::CefBrowser> b, bool show) {
  if (renderTarget_) renderTarget_->OnPopupShow(b, show);
}
void ClientHandler::OnPopupSize(cef::CefRefPtr<cef::CefBrowser> b, const cef::CefRect& rect) {
  if (renderTarget_) renderTarget_->OnPopupSize(b, rect);
}
void ClientHandler::OnPaint(cef::CefRefPtr<cef::CefBrowser> b, cef::PaintElementType type,
                            const cef::RectList& dirty, const void* buffer, int width, int height) {
  if (renderTarget_) renderTarget_->OnPaint(b, type, dirty, buffer, width, height);
}
void ClientHandler::OnCursorChange(cef::CefRefPtr<cef::CefBrowser> b, int cursor) {
  if (renderTarget_) renderTarget_->OnCursorChange(b, cursor);
}
bool ClientHandler::StartDragging(cef::CefRefPtr<cef::CefBrowser> b) {
  return renderTarget_ && renderTarget_->StartDragging(b);
}
void ClientHandler::UpdateDragCursor(cef::CefRefPtr<cef::CefBrowser> b, int operation) {
  if (renderTarget_) renderTarget_->UpdateDragCursor(b, operation);
}

}  // namespace htmlengine
