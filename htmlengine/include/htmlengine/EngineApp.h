#pragma once
// The engine's application object: supplies the browser-process and render-process handlers
// and passes each process event on to its delegates (the page binding is one), and registers
// the schemes whose cookies the browser keeps.

#include "platform/cef/CefApp.h"

#include <vector>

namespace htmlengine {

class EngineApp : public cef::CefApp,
                  public cef::CefBrowserProcessHandler,
                  public cef::CefRenderProcessHandler,
                  public std::enable_shared_from_this<EngineApp> {
 public:
  class BrowserProcessDelegate {
   public:
    virtual ~BrowserProcessDelegate() = default;
    virtual void onContextInitialized(cef::CefRefPtr<EngineApp>) {}
    virtual void onBeforeChildProcessLaunch(cef::CefRefPtr<EngineApp>,
                                            cef::CefRefPtr<cef::CefCommandLine>) {}
    virtual void onRenderProcessThreadCreated(cef::CefRefPtr<EngineApp>,
                                              cef::CefRefPtr<cef::CefListValue>) {}
  };
  class RenderProcessDelegate {
   public:
    virtual ~RenderProcessDelegate() = default;
    virtual void onRenderThreadCreated(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefListValue>) {}
    virtual void onWebKitInitialized(cef::CefRefPtr<EngineApp>) {}
    virtual void onBrowserCreated(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>) {}
    virtual void onBrowserDestroyed(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>) {}
    virtual cef::CefRefPtr<cef::CefLoadHandler> getLoadHandler(cef::CefRefPtr<EngineApp>) {
      return nullptr;
    }
    virtual bool onBeforeNavigation(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>,
                                    cef::CefRefPtr<cef::CefFrame>, const cef::CefString&, int,
                                    bool) {
      return false;
    }
    virtual void onContextCreated(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>,
                                  cef::CefRefPtr<cef::CefFrame>, cef::CefRefPtr<cef::CefV8Context>) {}
    virtual void onContextReleased(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>,
                                   cef::CefRefPtr<cef::CefFrame>, cef::CefRefPtr<cef::CefV8Context>) {}
    virtual void onUncaughtException(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>,
                                     cef::CefRefPtr<cef::CefFrame>, cef::CefRefPtr<cef::CefV8Context>,
                                     const cef::CefString&) {}
    virtual void onFocusedNodeChanged(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>,
                                      cef::CefRefPtr<cef::CefFrame>) {}
    virtual bool onProcessMessageReceived(cef::CefRefPtr<EngineApp>, cef::CefRefPtr<cef::CefBrowser>,
                                          cef::CefProcessId, cef::CefRefPtr<cef::CefProcessMessage>) {
      return false;
    }
  };
  using BrowserDelegates = std::vector<cef::CefRefPtr<BrowserProcessDelegate>>;
  using RenderDelegates = std::vector<cef::CefRefPtr<RenderProcessDelegate>>;

  // CefApp
  void OnBeforeCommandLineProcessing(const cef::CefString&, cef::CefRefPtr<cef::CefCommandLine>) override {}
  void OnRegisterCustomSchemes(cef::CefSchemeRegistrar& registrar) override;
  cef::CefRefPtr<cef::CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return shared_from_this();
  }
  cef::CefRefPtr<cef::CefRenderProcessHandler> GetRenderProcessHandler() override {
    return shared_from_this();
  }
  // Browser process
  void OnContextInitialized() override;
  void OnBeforeChildProcessLaunch(cef::CefRefPtr<cef::CefCommandLine> commandLine) override;
  void OnRenderProcessThreadCreated(cef::CefRefPtr<cef::CefListValue> extraInfo) override;
  // Render process
  void OnRenderThreadCreated(cef::CefRefPtr<cef::CefListValue> extraInfo) override;
  void OnWebKitInitialized() override;
  void OnBrowserCreated(cef::CefRefPtr<cef::CefBrowser> browser) override;
  void OnBrowserDestroyed(cef::CefRefPtr<cef::CefBrowser> browser) override;
  cef::CefRefPtr<cef::CefLoadHandler> GetLoadHandler() override;
  bool OnBeforeNavigation(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                          const cef::CefString& url, int type, bool redirect) override;
  void OnContextCreated(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                        cef::CefRefPtr<cef::CefV8Context> context) override;
  void OnContextReleased(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                         cef::CefRefPtr<cef::CefV8Context> context) override;
  void OnUncaughtException(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame,
                           cef::CefRefPtr<cef::CefV8Context> context, const cef::CefString& exception) override;
  void OnFocusedNodeChanged(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefRefPtr<cef::CefFrame> frame) override;
  bool OnProcessMessageReceived(cef::CefRefPtr<cef::CefBrowser> browser, cef::CefProcessId source,
                                cef::CefRefPtr<cef::CefProcessMessage> message) override;

  const std::vector<cef::CefString>& cookieSchemes() const { return cookieSchemes_; }
  const RenderDelegates& renderDelegates() const { return renderDelegates_; }
  // The render delegates a render thread gets (the page binding); tests may replace them.
  static RenderDelegates makeRenderDelegates();

 private:
  template <class F>
  void eachRender(F f) {
    RenderDelegates delegates = renderDelegates_;
    for (const auto& d : delegates) f(*d);
  }

  BrowserDelegates browserDelegates_;
  RenderDelegates renderDelegates_;
  std::vector<cef::CefString> cookieSchemes_;
};

}  // namespace htmlengine
