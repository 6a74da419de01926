// The server link of the client: the calls the server makes (they arrive on the link's
// receiving thread; what touches the window runs on the UI thread, the caller waiting for its
// answer) and the two calls the engine makes to the server.

#include "htmlengine/ClientHandler.h"

#include "htmlengine/EngineNames.h"
#include "htmlengine/ServerLink.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "rpc/OriginPolicy.h"

#include <cctype>
#include <condition_variable>
#include <thread>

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

void ClientHandler::openServerLink() {
  closeServerLink();
  if (channelSuffix_.empty()) {
    SV_LOG(WRN, "HtmlOverlay", "no channel suffix given: no server link");
    return;
  }
  try {
    auto link = std::make_unique<ServerLink>(
        channelSuffix_, std::static_pointer_cast<ServerToHtmlOverlayInterface>(shared_from_this()));
    auto origins = std::make_unique<TransportLayer::OriginPolicy>(
        TransportLayer::OriginPolicy::fromSettings());
    std::lock_guard lock(senderMutex_);
    link_ = std::move(link);
    origins_ = std::move(origins);
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    SV_LOG(ERR, "HtmlOverlay", "the server link cannot be opened: %s",
           error.getStatus().toString().c_str());
  }
}

void ClientHandler::closeServerLink() {
  std::unique_ptr<ServerLink> link;
  {
    std::lock_guard lock(senderMutex_);
    link = std::move(link_);
  }
  if (!link) return;
  if (!link->onReceivingThread()) return;  // closed and destroyed here, the threads joined
  // From the server's own call (shutdown): closed now, destroyed on another thread once the
  // call has returned, since its destruction waits for the thread this runs on.
  link->close();
  std::thread([retired = std::shared_ptr<ServerLink>(std::move(link))]() mutable {
    retired.reset();
  }).detach();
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

bool ClientHandler::sendMessageToServer(const std::string& message) {
  std::lock_guard lock(senderMutex_);
  if (!link_) return false;
  link_->sendMessage(message);
  return true;
}

bool ClientHandler::sendKeyDownToServer(int windowsKeyCode, int isSystemKey, bool shift,
                                        bool control, bool alt) {
  std::lock_guard lock(senderMutex_);
  if (!link_) return false;
  link_->sendKeyDown(windowsKeyCode, isSystemKey, shift, control, alt);
  return true;
}

// Only frames whose origin the server's page admission allows may speak to the server;
// opaque origins ("null": data: pages, sandboxed frames) never.
bool ClientHandler::forwardPageMessage(cef::CefRefPtr<cef::CefFrame> frame, const std::string& text) {
  std::string origin = frame ? frame->GetSecurityOrigin() : std::string();
  std::lock_guard lock(senderMutex_);
  if (!link_) {
    ++pageMessagesDropped_;
    return false;
  }
  if (origin.empty() || origin == "null" || !origins_ || !origins_->allows(origin)) {
    SV_LOG(WRN, "HtmlOverlay", "a page message from origin \"%s\" is not allowed; dropped",
           origin.c_str());
    ++pageMessagesDropped_;
    return false;
  }
  link_->sendMessage(text);
  return true;
}

bool isLoadableAddress(const std::string& url) {
  auto startsWith = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return url == kFirstPageAddress || startsWith("http://") || startsWith("https://");
}

std::optional<std::string> scriptArgument(const std::string& text) {
  std::string written;
  try {
    written = json::write(json::read(text));
  } catch (const json::Exception&) {
    return std::nullopt;
  }
  // JSON allows U+2028 and U+2029 unescaped in strings; older script grammars end a line there.
  std::string out;
  out.reserve(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    if (i + 2 < written.size() && static_cast<unsigned char>(written[i]) == 0xE2 &&
        static_cast<unsigned char>(written[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(written[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(written[i + 2]) == 0xA9)) {
      out += written[i + 2] == static_cast<char>(0xA8) ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += written[i];
  }
  return out;
}

uint32_t ClientHandler::getHwnd() { return hostWindow_; }

bool ClientHandler::setUrl(std::string url) {
  if (!isLoadableAddress(url)) {
    SV_LOG(WRN, "HtmlOverlay", "address refused (only http, https and %s are loaded): %s",
           std::string(kFirstPageAddress).c_str(), url.c_str());
    return false;
  }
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
  std::optional<std::string> argument = scriptArgument(script);
  if (!argument) {
    SV_LOG(WRN, "HtmlOverlay", "a script text that is not one JSON value was not run: %.200s",
           script.c_str());
    return false;
  }
  auto browser = currentMainBrowser();
  if (!browser) return false;
  auto frame = browser->GetMainFrame();
  if (!frame) return false;
  frame->ExecuteJavaScript("__svIm(" + *argument + ")", frame->GetURL(), 0);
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
