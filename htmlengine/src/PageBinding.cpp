// The page's JavaScript binding: `__svdrm.SendJsonRpcMessage(text)` in every JavaScript
// context sends one string to the browser side as "ClientRenderer.SendJsonRpcMessage", whose
// client passes it on to the server when the sending frame's origin may speak (the client's
// check). Answers come back through the page's own `__svIm`.
#include "htmlengine/EngineApp.h"

#include "common/Log.h"

namespace htmlengine {

namespace {

constexpr char kObjectName[] = "__svdrm";
constexpr char kFunctionName[] = "SendJsonRpcMessage";
constexpr char kMessageName[] = "ClientRenderer.SendJsonRpcMessage";

// The function's handler: exactly one string argument is sent; anything else is not handled
// (nothing is sent, the call yields undefined).
class JsonRpcBridgeHandler : public cef::CefV8Handler {
 public:
  bool Execute(const cef::CefString& name, cef::CefRefPtr<cef::CefV8Value>,
               const cef::CefV8ValueList& arguments, cef::CefRefPtr<cef::CefV8Value>&,
               cef::CefString&) override {
    if (name != kFunctionName) return false;
    if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsString()) return false;
    cef::CefRefPtr<cef::CefV8Context> context = cef::CefV8Context::GetCurrentContext();
    if (!context) return false;
    auto message = cef::CefProcessMessage::Create(kMessageName);
    message->GetArgumentList()->SetString(0, arguments[0]->GetStringValue());
    return context->SendProcessMessage(cef::PID_BROWSER, message);
  }
};

// The engine's one render delegate. The layer installs a registered page function in every
// context of every frame from the next document on, so the function is registered once, when
// the render side starts, rather than set on each context's global object.
class PageBindingDelegate : public EngineApp::RenderProcessDelegate {
 public:
  void onWebKitInitialized(cef::CefRefPtr<EngineApp>) override {
    if (!cef::CefRegisterPageFunction(kObjectName, kFunctionName,
                                      std::make_shared<JsonRpcBridgeHandler>()))
      SV_LOG(ERR, "HtmlOverlay", "the page binding could not be installed");
  }
};

}  // namespace

EngineApp::RenderDelegates EngineApp::makeRenderDelegates() {
  return {std::make_shared<PageBindingDelegate>()};
}

}  // namespace htmlengine
