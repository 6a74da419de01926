// The server link of the client: the calls the server makes (they arrive on the link's
// receiving thread; what touches the window runs on the UI thread, the caller waiting for its
// answer) and the two calls the engine makes to the server.

#include "htmlengine/ClientHandler.h"

#include "htmlengine/EngineNames.h"
#include "ServerLink.h"

#include "common/Log.h"

#include <condition_variable>

namespace htmlengine {

namespace sp = sentrava::platform;

namespace {

// Runs `work` on the UI thread and answers its result; `otherwise` when the loop does not
// run it within five seconds.
bool onUiThread(std::function<bool()> work, bool otherwise) {
  if (cef::cef_currently_on(cef::TID_UI)) return work();
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    bool value = false;
  };
  auto answer = std::make_shared<Answer>();
  if (!cef::cef_post_task(cef::TID_UI, [answer, work] {
        bool value = work();
        std::lock_guard lock(answer->mutex);
        answer->value = value;
        answer->ready = true;
        answer->done.notify_all();
      }))
    return otherwise;
  std::unique_lock lock(answer->mutex);
  if (!answer->done.wait_for(lock, std::chrono::seconds(5), [&] { return answer->ready; }))
    return otherwise;
  return answer->value;
}

}  // namespace

void ClientHandler::openServerLink() { closeServerLink(); }

void ClientHandler::closeServerLink() {
  std::lock_guard lock(senderMutex_);
  link_.reset();
}

void ClientHandler::raiseRelatedWindow() {
  auto raise = [](int32_t handle) {
    if (handle == 0) return;
    if (auto* window = sp::findOwnWindow(static_cast<sp::WindowHandle>(handle)))
      window->setPosition(sp::kInsertTop, 0, 0, 0, 0,
                          sp::swp::kNoSize | sp::swp::kNoMove | sp::swp::kNoActivate);
  };
  if (!attached_) {
    raise(relatedWindow_);
    return;
  }
  auto* host = sp::findOwnWindow(hostWindow_);
  if (browserWindow_ != 0 && !(host && host->isTopmost())) raise(browserWindow_);
}

bool ClientHandler::sendMessageToServer(const std::string&) {
  std::lock_guard lock(senderMutex_);
  return link_ != nullptr;
}

bool ClientHandler::sendKeyDownToServer(int, int, bool, bool, bool) {
  std::lock_guard lock(senderMutex_);
  return link_ != nullptr;
}

bool ClientHandler::forwardPageMessage(cef::CefRefPtr<cef::CefFrame>, const std::string& text) {
  return sendMessageToServer(text);
}

uint32_t ClientHandler::getHwnd() { return hostWindow_; }

bool ClientHandler::setUrl(std::string url) {
  auto browser = currentMainBrowser();
  if (!browser) return false;
  browser->GetMainFrame()->LoadURL(url);
  return true;
}

bool ClientHandler::showWindow() {
  sp::WindowHandle host = hostWindow_;
  return onUiThread([host] {
    if (auto* window = sp::findOwnWindow(host)) window->show(false);
    return true;
  }, true);
}

bool ClientHandler::hideWindow() {
  sp::WindowHandle host = hostWindow_;
  return onUiThread([host] {
    if (auto* window = sp::findOwnWindow(host)) window->hide();
    return true;
  }, true);
}

bool ClientHandler::setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                  int32_t insertAfter, uint32_t flags) {
  sp::WindowHandle host = hostWindow_;
  return onUiThread([=] {
    auto* window = sp::findOwnWindow(host);
    return window && window->setPosition(static_cast<sp::WindowHandle>(insertAfter), left, top,
                                         right - left, bottom - top, flags | sp::swp::kNoActivate);
  }, false);
}

bool ClientHandler::callScript(std::string script) {
  auto browser = currentMainBrowser();
  if (!browser) return false;
  auto frame = browser->GetMainFrame();
  if (!frame) return false;
  frame->ExecuteJavaScript("__svIm(" + script + ")", frame->GetURL(), 0);
  return true;
}

bool ClientHandler::setFocus() {
  std::shared_ptr<HtmlOverlayWindow> target = renderTarget_;
  if (!target) return false;
  onUiThread([target] {
    if (target->isPaintedAtCurrentSize())
      target->bringToFront();
    else
      target->setFocusPending(true);
    return true;
  }, true);
  return true;
}

bool ClientHandler::shutdown() {
  serverWatcher_.stop(false);
  closeServerLink();
  closeEveryBrowser(true);
  return true;
}

void ClientHandler::setBrowserHwnd(int32_t handle) { browserWindow_ = handle; }

void ClientHandler::setAttachedMode(bool attached, int32_t handle) {
  attached_ = attached;
  relatedWindow_ = handle;
}

}  // namespace htmlengine
