#pragma once
// The application object, the process handlers, the page functions, the UI thread's task
// loop and the start and end of the browser layer.
//
// Under the layer runs Debian's Chromium in headless mode, one process tree per
// `cef_initialize`, driven through its DevTools protocol on a pipe (descriptors 3 and 4 of
// the browser process; no TCP port). Chromium runs its own sub-processes, so this program is
// always the browser process; the render side of the framework (JavaScript contexts and their
// functions) is played by the layer in this process over the protocol.

#include "platform/cef/CefHandlers.h"

#include <functional>

namespace cef {

class CefCommandLine {
 public:
  void AppendSwitch(const CefString& name) { arguments_.push_back("--" + name); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) {
    arguments_.push_back("--" + name + "=" + value);
  }
  bool HasSwitch(const CefString& name) const;
  const std::vector<CefString>& arguments() const { return arguments_; }

 private:
  std::vector<CefString> arguments_;
};

class CefSchemeRegistrar {
 public:
  bool AddCustomScheme(const CefString& scheme) {
    schemes.push_back(scheme);
    return true;
  }
  std::vector<CefString> schemes;
};

class CefCookieManager {
 public:
  void SetSupportedSchemes(const std::vector<CefString>& schemes) { schemes_ = schemes; }
  const std::vector<CefString>& supportedSchemes() const { return schemes_; }

 private:
  std::vector<CefString> schemes_;
};
CefRefPtr<CefCookieManager> cef_cookie_manager_get_global_manager();

// JavaScript values as the page functions see their arguments.
class CefV8Value {
 public:
  enum Kind { Undefined, Null, Bool, Number, String, Object };
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  static CefRefPtr<CefV8Value> CreateNumber(double value);
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateObject();
  Kind kind() const { return kind_; }
  bool IsString() const { return kind_ == String; }
  CefString GetStringValue() const { return text_; }
  double GetDoubleValue() const { return number_; }

 private:
  Kind kind_ = Undefined;
  CefString text_;
  double number_ = 0;
};
using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// A JavaScript context: one frame's document (its main world).
class CefV8Context {
 public:
  virtual ~CefV8Context() = default;
  // The context whose page function is being executed (on the UI thread), else null.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  // Sends a message to the browser side: the client's OnProcessMessageReceived (posted).
  virtual bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefV8Handler {
 public:
  virtual ~CefV8Handler() = default;
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

// Installs `objectName`.`functionName` (an object of the global scope holding a function) in
// every JavaScript context of every page of the browsers, sub-frames included, from the next
// document on. A call runs `handler`'s Execute on the UI thread with the calling context
// current; it answers `undefined` to the page. Register before the browsers are created.
bool CefRegisterPageFunction(const CefString& objectName, const CefString& functionName,
                             CefRefPtr<CefV8Handler> handler);

class CefBrowserProcessHandler {
 public:
  virtual ~CefBrowserProcessHandler() = default;
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine>) {}
  virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue>) {}
};

class CefLoadHandler;

class CefRenderProcessHandler {
 public:
  virtual ~CefRenderProcessHandler() = default;
  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue>) {}
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser>) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                  int, bool) {
    return false;
  }
  virtual void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                CefRefPtr<CefV8Context>) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                 CefRefPtr<CefV8Context>) {}
  virtual void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                   CefRefPtr<CefV8Context>, const CefString&) {}
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};

class CefApp {
 public:
  virtual ~CefApp() = default;
  virtual void OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar&) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

struct CefMainArgs {
  int argc = 0;
  char** argv = nullptr;
};

// This program never runs as one of the framework's sub-processes (Chromium starts its own):
// always -1, the browser process.
int cef_execute_process(const CefMainArgs& args, CefRefPtr<CefApp> app, void* sandboxInfo);
// Starts Chromium with the settings (headless, the profile folder, no first-run, no
// background networking, the log level; the sandbox off only when running as root, which is
// logged) and the application's handlers. The calling thread becomes the UI thread. False
// when Chromium cannot be started.
bool cef_initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> app,
                    void* sandboxInfo);
// Runs the UI thread's tasks (and the descriptors added with cef_add_loop_source) until
// cef_quit_message_loop.
void cef_run_message_loop();
void cef_quit_message_loop();
// Closes what is left, ends Chromium (asked first, killed after two seconds) and forgets the
// application. The layer can be initialised again afterwards.
void cef_shutdown();

// Queues the task for the thread; false when the layer does not run.
bool cef_post_task(CefThreadId thread, std::function<void()> task);
bool cef_currently_on(CefThreadId thread);

// Not of the framework: a descriptor the UI thread's loop watches beside its tasks (a
// window's X connection); `ready` runs on the UI thread when it is readable.
void cef_add_loop_source(int descriptor, std::function<void()> ready);
void cef_remove_loop_source(int descriptor);

// The arguments Chromium is started with for these settings (for the logs and tests).
std::vector<std::string> cef_browser_arguments(const CefSettings& settings);
// The process id of the running Chromium, 0 when none.
int cef_browser_process_id();

}  // namespace cef
