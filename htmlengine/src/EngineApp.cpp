#include "htmlengine/EngineApp.h"

namespace htmlengine {

void EngineApp::OnRegisterCustomSchemes(cef::CefSchemeRegistrar&) {
  cookieSchemes_.push_back("http");
  cookieSchemes_.push_back("https");
}

void EngineApp::OnContextInitialized() {
  browserDelegates_.push_back(std::make_shared<BrowserProcessDelegate>());
  cef::cef_cookie_manager_get_global_manager()->SetSupportedSchemes(cookieSchemes_);
  auto self = shared_from_this();
  for (const auto& d : BrowserDelegates(browserDelegates_)) d->onContextInitialized(self);
}

void EngineApp::OnBeforeChildProcessLaunch(cef::CefRefPtr<cef::CefCommandLine> commandLine) {
  auto self = shared_from_this();
  for (const auto& d : BrowserDelegates(browserDelegates_))
    d->onBeforeChildProcessLaunch(self, commandLine);
}

void EngineApp::OnRenderProcessThreadCreated(cef::CefRefPtr<cef::CefListValue> extraInfo) {
  auto self = shared_from_this();
  for (const auto& d : BrowserDelegates(browserDelegates_))
    d->onRenderProcessThreadCreated(self, extraInfo);
}

void EngineApp::OnRenderThreadCreated(cef::CefRefPtr<cef::CefListValue> extraInfo) {
  renderDelegates_ = makeRenderDelegates();
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onRenderThreadCreated(self, extraInfo); });
}

void EngineApp::OnWebKitInitialized() {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onWebKitInitialized(self); });
}

void EngineApp::OnBrowserCreated(cef::CefRefPtr<cef::CefBrowser> browser) {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onBrowserCreated(self, browser); });
}

void EngineApp::OnBrowserDestroyed(cef::CefRefPtr<cef::CefBrowser> browser) {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onBrowserDestroyed(self, browser); });
}

cef::CefRefPtr<cef::CefLoadHandler> EngineApp::GetLoadHandler() {
  auto self = shared_from_this();
  for (const auto& d : RenderDelegates(renderDelegates_))
    if (auto handler = d->getLoadHandler(self)) return handler;
  return nullptr;
}

bool EngineApp::OnBeforeNavigation(cef::CefRefPtr<cef::CefBrowser> browser,
                                   cef::CefRefPtr<cef::CefFrame> frame, const cef::CefString& url,
                                   int type, bool redirect) {
  auto self = shared_from_this();
  for (const auto& d : RenderDelegates(renderDelegates_))
    if (d->onBeforeNavigation(self, browser, frame, url, type, redirect)) return true;
  return false;
}

void EngineApp::OnContextCreated(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                                 cef::CefRefPtr<cef::CefV8Context> context) {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onContextCreated(self, browser, frame, context); });
}

void EngineApp::OnContextReleased(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                                  cef::CefRefPtr<cef::CefV8Context> context) {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onContextReleased(self, browser, frame, context); });
}

void EngineApp::OnUncaughtException(cef::CefRefPtr<cef::CefBrowser> browser,
                                    cef::CefRefPtr<cef::CefFrame> frame,
                                    cef::CefRefPtr<cef::CefV8Context> context,
                                    const cef::CefString& exception) {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) {
    d.onUncaughtException(self, browser, frame, context, exception);
  });
}

void EngineApp::OnFocusedNodeChanged(cef::CefRefPtr<cef::CefBrowser> browser,
                                     cef::CefRefPtr<cef::CefFrame> frame) {
  auto self = shared_from_this();
  eachRender([&](RenderProcessDelegate& d) { d.onFocusedNodeChanged(self, browser, frame); });
}

bool EngineApp::OnProcessMessageReceived(cef::CefRefPtr<cef::CefBrowser> browser,
                                         cef::CefProcessId source,
                                         cef::CefRefPtr<cef::CefProcessMessage> message) {
  auto self = shared_from_this();
  for (const auto& d : RenderDelegates(renderDelegates_))
    if (d->onProcessMessageReceived(self, browser, source, message)) return true;
  return false;
}

}  // namespace htmlengine
