// The browser layer over headless Chromium: the process, the UI thread's loop, and browsers
// whose calls become DevTools protocol commands and whose events come back as handler calls.
//
// Threads: the pipe's reader thread receives every answer and event; it decodes screencast
// frames (PNG) itself and posts everything else, and every handler call, to the UI thread.
// Commands may be sent from any thread (the pipe serialises them).

#include "platform/cef/CefApp.h"
#include "platform/cef/NetError.h"

#include "DevToolsPipe.h"
#include "Keys.h"
#include "TaskLoop.h"

#include "common/Log.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "platform/Png.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace cef {

namespace {

using detail::DevToolsPipe;

constexpr char kDefaultBrowserProgram[] = "/usr/bin/chromium";
constexpr int kShutdownGraceMs = 2000;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool unbase64(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return false;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return true;
}

const std::string* stringAt(const json::Object& object, std::string_view name) {
  const json::Element* e = object.find(name);
  return e && e->isString() ? &e->asString() : nullptr;
}
const json::Object* objectAt(const json::Object& object, std::string_view name) {
  const json::Element* e = object.find(name);
  return e && e->isObject() ? &e->asObject() : nullptr;
}
double numberAt(const json::Object& object, std::string_view name, double otherwise = 0) {
  const json::Element* e = object.find(name);
  return e && e->isNumber() ? e->asNumber() : otherwise;
}

int devToolsModifiers(uint32_t flags) {
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN) m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) m |= 8;
  return m;
}
int devToolsButtons(uint32_t flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) b |= 4;
  return b;
}
const char* buttonName(MouseButtonType type) {
  switch (type) {
    case MBT_LEFT: return "left";
    case MBT_MIDDLE: return "middle";
    case MBT_RIGHT: return "right";
  }
  return "none";
}

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  FrameImpl(std::weak_ptr<BrowserImpl> browser, std::string id, bool main)
      : browser_(std::move(browser)), id_(std::move(id)), main_(main) {}
  bool IsValid() const override { return !browser_.expired(); }
  bool IsMain() const override { return main_; }
  CefString GetIdentifier() const override { return id_; }
  CefString GetURL() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  CefString GetSecurityOrigin() const override {
    std::lock_guard lock(mutex_);
    return origin_;
  }
  void LoadURL(const CefString& url) override;
  void LoadString(const CefString& html, const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
  CefRefPtr<CefBrowser> GetBrowser() override;

  void committed(const std::string& url, const std::string& origin) {
    std::lock_guard lock(mutex_);
    url_ = url;
    origin_ = origin;
  }
  void setId(const std::string& id) { id_ = id; }

 private:
  std::weak_ptr<BrowserImpl> browser_;
  std::string id_;
  bool main_;
  mutable std::mutex mutex_;
  std::string url_;
  std::string origin_;
};

// A JavaScript context of a frame, as the page functions see it.
class ContextImpl : public CefV8Context {
 public:
  ContextImpl(std::weak_ptr<BrowserImpl> browser, CefRefPtr<CefFrame> frame)
      : browser_(std::move(browser)), frame_(std::move(frame)) {}
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

 private:
  std::weak_ptr<BrowserImpl> browser_;
  CefRefPtr<CefFrame> frame_;
};

struct PageFunction {
  std::string objectName, functionName, bindingName;
  CefRefPtr<CefV8Handler> handler;
};

// The process-wide state of the layer.
struct Layer {
  detail::TaskLoop loop;
  std::mutex mutex;  // guards the maps below and `running`
  bool running = false;
  std::unique_ptr<DevToolsPipe> pipe;
  CefRefPtr<CefApp> app;
  CefSettings settings;
  std::map<std::string, std::shared_ptr<BrowserImpl>> bySession;
  std::map<std::string, std::shared_ptr<BrowserImpl>> byTarget;
  std::vector<PageFunction> pageFunctions;
  std::string bindingNonce;
  int nextBrowserId = 1;
  CefRefPtr<CefV8Context> currentContext;  // UI thread only
};

Layer& layer() {
  static Layer* instance = new Layer;  // lives to the end of the process (threads may post late)
  return *instance;
}

DevToolsPipe* pipe() { return layer().pipe.get(); }

void postToUi(std::function<void()> task) { layer().loop.post(std::move(task)); }

class BrowserImpl : public CefBrowser,
                    public CefBrowserHost,
                    public std::enable_shared_from_this<BrowserImpl> {
 public:
  BrowserImpl(int id, CefWindowInfo windowInfo, CefRefPtr<CefClient> client, bool popup)
      : id_(id), windowInfo_(std::move(windowInfo)), client_(std::move(client)), popup_(popup) {}

  void attach(const std::string& targetId, const std::string& sessionId) {
    targetId_ = targetId;
    sessionId_ = sessionId;
    mainFrame_ = std::make_shared<FrameImpl>(weak_from_this(), targetId, true);
  }
  const std::string& sessionId() const { return sessionId_; }
  const std::string& targetId() const { return targetId_; }
  CefRefPtr<CefClient> client() const { return client_; }

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return shared_from_this(); }
  int GetIdentifier() const override { return id_; }
  bool IsPopup() const override { return popup_; }
  bool IsSame(const CefRefPtr<CefBrowser>& other) const override {
    return other && other->GetIdentifier() == id_;
  }
  CefRefPtr<CefFrame> GetMainFrame() override { return mainFrame_; }
  bool HasDocument() const override { return !mainFrame_->GetURL().empty(); }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return shared_from_this(); }
  uint32_t GetWindowHandle() override { return windowInfo_.parent_window; }

  void CloseBrowser(bool) override {
    auto self = shared_from_this();
    postToUi([self] {
      if (self->closing_) return;
      self->closing_ = true;
      if (auto life = self->client_->GetLifeSpanHandler()) life->DoClose(self);
      json::Object params;
      params.insert("targetId", self->targetId_);
      SV_LOG(HI, "cef", "browser %d: closing", self->id_);
      if (!pipe() || !pipe()->send("Target.closeTarget", std::move(params),
                                   {}, [self](const json::Object* result, const std::string& error) {
                                     // Chromium answers success even where it then keeps a target
                                     // that was still loading: the answer closes the browser.
                                     if (result) postToUi([self] { self->closed(); });
                                     else SV_LOG(WRN, "cef", "close refused: %s", error.c_str());
                                   }))
        self->closed();
    });
  }

  void WasResized() override {
    auto self = shared_from_this();
    postToUi([self] { self->applyMetrics(); });
  }
  void WasHidden(bool hidden) override {
    auto self = shared_from_this();
    postToUi([self, hidden] {
      if (self->hidden_ == hidden) return;
      self->hidden_ = hidden;
      if (hidden)
        self->command("Page.stopScreencast", json::Object());
      else
        self->startScreencast();
    });
  }
  void NotifyMoveOrResizeStarted() override {}
  void Invalidate(PaintElementType type) override {
    if (type != PET_VIEW) return;  // headless Chromium shows no popup widgets
    auto self = shared_from_this();
    postToUi([self] { self->paintLast(); });
  }

  void SendKeyEvent(const CefKeyEvent& event) override {
    json::Object params;
    const char* type = event.type == KEYEVENT_CHAR      ? "char"
                       : event.type == KEYEVENT_KEYUP   ? "keyUp"
                       : event.type == KEYEVENT_KEYDOWN ? "keyDown"
                                                        : "rawKeyDown";
    params.insert("type", type);
    params.insert("modifiers", devToolsModifiers(event.modifiers));
    params.insert("windowsVirtualKeyCode", event.windows_key_code);
    params.insert("nativeVirtualKeyCode", static_cast<double>(event.native_key_code & 0xFFFFFFFF));
    params.insert("isSystemKey", event.is_system_key != 0);
    bool keypad = event.modifiers & EVENTFLAG_IS_KEY_PAD;
    params.insert("isKeypad", keypad);
    if (event.type == KEYEVENT_CHAR) {
      std::string text = utf8(event.character);
      params.insert("text", text);
      params.insert("key", text);
      params.insert("unmodifiedText", event.unmodified_character ? utf8(event.unmodified_character) : text);
    } else {
      detail::KeyNames names = detail::keyNames(event.windows_key_code,
                                                event.modifiers & EVENTFLAG_SHIFT_DOWN, keypad);
      if (!names.key.empty()) params.insert("key", names.key);
      if (!names.code.empty()) params.insert("code", names.code);
      if (event.modifiers & EVENTFLAG_IS_LEFT) params.insert("location", 1);
      else if (event.modifiers & EVENTFLAG_IS_RIGHT) params.insert("location", 2);
      else if (keypad) params.insert("location", 3);
    }
    command("Input.dispatchKeyEvent", std::move(params));
    if (event.type == KEYEVENT_RAWKEYDOWN) {
      auto self = shared_from_this();
      postToUi([self, event] {
        if (auto keyboard = self->client_->GetKeyboardHandler()) keyboard->OnKeyEvent(self, event);
      });
    }
  }

  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                           int clickCount) override {
    json::Object params = mouseParams(mouseUp ? "mouseReleased" : "mousePressed", event);
    params.insert("button", buttonName(type));
    params.insert("clickCount", clickCount);
    command("Input.dispatchMouseEvent", std::move(params));
  }
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override {
    if (mouseLeave) return;  // the protocol has no leave; the next move says where it is
    json::Object params = mouseParams("mouseMoved", event);
    command("Input.dispatchMouseEvent", std::move(params));
  }
  void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override {
    json::Object params = mouseParams("mouseWheel", event);
    // The window's wheel counts up away from the user; the page's deltas count down.
    params.insert("deltaX", -deltaX);
    params.insert("deltaY", -deltaY);
    command("Input.dispatchMouseEvent", std::move(params));
  }
  void SendFocusEvent(bool setFocus) override {
    json::Object params;
    params.insert("enabled", setFocus);
    command("Emulation.setFocusEmulationEnabled", std::move(params));
  }
  void SendCaptureLostEvent() override {}
  void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&,
                    const CefPoint&) override {
    SV_LOG(MIL, "cef", "developer tools asked for; headless Chromium has no window for them");
  }
  void CloseDevTools() override {}
  void SetFocus(bool focus) override { SendFocusEvent(focus); }

  std::string EvaluateForTest(const std::string& expression, int timeoutMs) override {
    if (layer().loop.currentlyOn()) return std::string();
    struct Wait {
      std::mutex mutex;
      std::condition_variable done;
      bool answered = false;
      std::string value;
    };
    auto wait = std::make_shared<Wait>();
    json::Object params;
    params.insert("expression", expression);
    params.insert("returnByValue", true);
    params.insert("awaitPromise", true);
    if (!pipe() || !pipe()->send("Runtime.evaluate", std::move(params), sessionId_,
                                 [wait](const json::Object* result, const std::string&) {
                                   std::lock_guard lock(wait->mutex);
                                   if (result)
                                     if (const json::Object* r = objectAt(*result, "result"))
                                       if (const json::Element* v = r->find("value"))
                                         wait->value = json::write(*v);
                                   wait->answered = true;
                                   wait->done.notify_all();
                                 }))
      return std::string();
    std::unique_lock lock(wait->mutex);
    wait->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return wait->answered; });
    return wait->value;
  }

  std::string PaintTraceForTest() override {
    char line[256];
    snprintf(line, sizeof line,
             "frames %d, screenshots %s asked %d answered %d refused %d, decoded %d dropped %d "
             "of another shape %d, painted %d, sizes %s",
             trace_.frames.load(), screenshots_ ? "on" : "off", trace_.shotsAsked.load(),
             trace_.shotsAnswered.load(), trace_.shotsRefused.load(), trace_.decoded.load(),
             trace_.dropped.load(), trace_.wrongShape.load(), trace_.painted.load(),
             trace_.sizesText().c_str());
    return line;
  }

  // --- from the layer ------------------------------------------------------------------------

  void command(const std::string& method, json::Object params, DevToolsPipe::Reply reply = nullptr) {
    if (pipe()) pipe()->send(method, std::move(params), sessionId_, std::move(reply));
  }

  // A command of the renderer's set-up: navigations wait for its answer; `taken` runs when
  // Chromium answered it with a result.
  void setUpCommand(const std::string& method, json::Object params,
                    std::function<void()> taken = nullptr) {
    uint64_t generation;
    {
      std::lock_guard lock(setUpMutex_);
      generation = setUpGeneration_;
      ++setUpPending_;
    }
    std::weak_ptr<BrowserImpl> weak = weak_from_this();
    if (!pipe() || !pipe()->send(method, std::move(params), sessionId_,
                                 [weak, generation, taken](const json::Object* result,
                                                           const std::string&) {
                                   if (result && taken) taken();
                                   if (auto self = weak.lock()) self->setUpAnswered(generation);
                                 }))
      setUpAnswered(generation);
  }

  // One command of a set-up answered (an error too: the renderer took what it could); at the
  // last one the held navigation goes.
  void setUpAnswered(uint64_t generation) {
    std::optional<std::string> held;
    {
      std::lock_guard lock(setUpMutex_);
      if (generation != setUpGeneration_ || setUpPending_ == 0 || --setUpPending_ > 0) return;
      held.swap(heldUrl_);
    }
    if (held) sendNavigation(*held);
  }

  void sendNavigation(const std::string& url);

  // On the UI thread, once attached: the page's settings and the creation's address, then the
  // creation is announced. The address goes first: a page the client loads once it heard of
  // the browser comes after it and replaces it, as the creation's address is the first page.
  void setUp(const std::string& url) {
    setUpRenderer();
    if (!url.empty()) mainFrame_->LoadURL(url);
    auto self = shared_from_this();
    if (auto life = client_->GetLifeSpanHandler()) life->OnAfterCreated(self);
    if (auto app = layer().app)
      if (auto render = app->GetRenderProcessHandler()) render->OnBrowserCreated(self);
    applyMetrics();
    startScreencast();
  }

  // What the session sets in the page's renderer. A renderer started after a crash has none
  // of it (no contexts reported, no binding, no document script: the page functions were
  // gone), so it is set again when Chromium reports the target reloaded.
  // Navigations wait until the renderer has answered all of it: a navigation's commit reaches
  // the renderer on another road than the session's commands, and a page that committed
  // first had no page functions.
  void setUpRenderer() {
    uint64_t generation;
    {
      std::lock_guard lock(setUpMutex_);
      generation = ++setUpGeneration_;
      setUpPending_ = 1;  // until every command is out
    }
    setUpCommand("Page.enable", json::Object());
    setUpCommand("Runtime.enable", json::Object());
    setUpCommand("Inspector.enable", json::Object());
    json::Object focus;
    focus.insert("enabled", true);
    setUpCommand("Emulation.setFocusEmulationEnabled", std::move(focus));
    if (windowInfo_.transparent_painting_enabled) {
      json::Object color{{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}};
      json::Object params;
      params.insert("color", std::move(color));
      setUpCommand("Emulation.setDefaultBackgroundColorOverride", std::move(params));
    }
    installPageFunctions();
    setUpAnswered(generation);
  }

  // Any thread: the main frame's navigation, held while the renderer's set-up is unanswered.
  void navigate(const std::string& url) {
    {
      std::lock_guard lock(setUpMutex_);
      if (setUpPending_ > 0) {
        heldUrl_ = url;  // a later navigation replaces an earlier one, as in the browser
        return;
      }
    }
    sendNavigation(url);
  }

  void installPageFunctions();

  void applyMetrics() {
    auto render = client_->GetRenderHandler();
    if (!render) return;
    auto self = shared_from_this();
    CefRect view;
    if (!render->GetViewRect(self, view) || view.isEmpty()) return;
    CefScreenInfo screen;
    render->GetScreenInfo(self, screen);
    json::Object params;
    params.insert("width", view.width);
    params.insert("height", view.height);
    params.insert("deviceScaleFactor", static_cast<double>(screen.device_scale_factor));
    params.insert("mobile", false);
    viewWidth_ = view.width;
    viewHeight_ = view.height;
    command("Emulation.setDeviceMetricsOverride", std::move(params));
  }

  void startScreencast() {
    json::Object params;
    params.insert("format", "png");
    params.insert("everyNthFrame", 1);
    command("Page.startScreencast", std::move(params));
  }

  // On the reader thread: a frame of the screencast, decoded and posted as a paint.
  void screencastFrame(const json::Object& params) {
    ++trace_.frames;
    json::Object ack;
    ack.insert("sessionId", numberAt(params, "sessionId"));
    command("Page.screencastFrameAck", std::move(ack));
    if (screenshots_) {
      askScreenshot();
      return;
    }
    if (const std::string* data = stringAt(params, "data")) decoded(*data, true);
  }

  // The view as a screenshot of the size the metrics set, painted when it comes.
  void askScreenshot() {
    json::Object shot;
    shot.insert("format", "png");
    shot.insert("fromSurface", true);
    if (int width = viewWidth_, height = viewHeight_; width > 0 && height > 0) {
      json::Object clip{{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}};
      shot.insert("clip", std::move(clip));
    }
    auto self = shared_from_this();
    ++trace_.shotsAsked;
    command("Page.captureScreenshot", std::move(shot),
            [self](const json::Object* result, const std::string&) {
              const std::string* data = result ? stringAt(*result, "data") : nullptr;
              ++(data ? self->trace_.shotsAnswered : self->trace_.shotsRefused);
              if (data) self->decoded(*data, false);
            });
  }

  // True when a picture has the shape of the view the metrics set (any scale; a pixel of
  // rounding), or no metrics were set yet.
  bool viewShaped(int width, int height) const {
    int64_t viewWidth = viewWidth_, viewHeight = viewHeight_;
    if (viewWidth <= 0 || viewHeight <= 0) return true;
    int64_t skew =
        static_cast<int64_t>(width) * viewHeight - static_cast<int64_t>(height) * viewWidth;
    return width > 0 && height > 0 && std::abs(skew) <= std::max(viewWidth, viewHeight);
  }

  void decoded(const std::string& data, bool fromScreencast) {
    std::string png;
    auto pixels = std::make_shared<std::vector<uint32_t>>();
    int width = 0, height = 0;
    if (!unbase64(data, png) ||
        !sentrava::platform::readPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(),
                                     *pixels, width, height)) {
      SV_LOG(WRN, "cef", "browser %d: a frame that does not decode was dropped", id_);
      ++trace_.dropped;
      return;
    }
    ++trace_.decoded;
    if (!viewShaped(width, height)) {
      // Chromium now and then lays the page out at the shape of its own headless window
      // (780 x 580 unless told) fitted into the view, not at the metrics' size (1108 x 700
      // for a 1300 x 700 view), and sends no frame after that while the page stays: painted,
      // such a frame left the window a picture of the wrong size until the page changed. A
      // frame of an old size after a resize is one too. It is not painted; the metrics are
      // set again and the view asked as a screenshot of the metrics' size. A screenshot of
      // another shape is dropped without asking again.
      ++trace_.wrongShape;
      SV_LOG(HI, "cef", "browser %d: a %dx%d frame of a %dx%d view was dropped", id_, width, height,
             viewWidth_.load(), viewHeight_.load());
      if (fromScreencast) {
        auto self = shared_from_this();
        postToUi([self] { self->applyMetrics(); });
        askScreenshot();
      }
      return;
    }
    if (fromScreencast && !probed_) {
      probed_ = true;
      // The first page is blank on a transparent background: a frame without a single clear
      // pixel means the screencast loses the alpha, and screenshots carry the frames instead.
      bool opaque = true;
      for (uint32_t p : *pixels)
        if ((p >> 24) != 0xFF) {
          opaque = false;
          break;
        }
      if (opaque && windowInfo_.transparent_painting_enabled) {
        SV_LOG(MIL, "cef", "browser %d: the screencast has no alpha; painting from screenshots", id_);
        screenshots_ = true;
      }
    }
    auto self = shared_from_this();
    postToUi([self, pixels, width, height] {
      self->last_ = pixels;
      self->lastWidth_ = width;
      self->lastHeight_ = height;
      self->paintLast();
    });
  }

  void paintLast() {
    if (!last_ || closed_) return;
    if (auto render = client_->GetRenderHandler()) {
      ++trace_.painted;
      trace_.paintedSize(lastWidth_, lastHeight_);
      render->OnPaint(shared_from_this(), PET_VIEW, RectList{CefRect(0, 0, lastWidth_, lastHeight_)},
                      last_->data(), lastWidth_, lastHeight_);
    }
  }

  void closed() {
    if (closed_) return;
    closed_ = true;
    SV_LOG(HI, "cef", "browser %d: closed", id_);
    auto self = shared_from_this();
    if (auto app = layer().app)
      if (auto render = app->GetRenderProcessHandler()) render->OnBrowserDestroyed(self);
    if (auto life = client_->GetLifeSpanHandler()) life->OnBeforeClose(self);
    std::lock_guard lock(layer().mutex);
    layer().bySession.erase(sessionId_);
    layer().byTarget.erase(targetId_);
  }

  // On the reader thread, in the protocol's order, as the events come: the page's renderer
  // died, or a new one came after a crash. Marked there rather than on the UI thread: a
  // navigation asked for from another thread after Chromium reported the new renderer but
  // before the UI thread had sent it the set-up went out at once, ahead of the set-up.
  void rendererGone() {
    std::optional<std::string> held;
    {
      // The set-up sent to the dead renderer is answered with errors and set again on the
      // next one; a navigation held for it goes now (a navigation starts the new renderer).
      std::lock_guard lock(setUpMutex_);
      ++setUpGeneration_;
      setUpPending_ = 0;
      held.swap(heldUrl_);
    }
    if (held) sendNavigation(*held);
  }
  void rendererBack() {
    // Navigations wait from now on, until the new renderer has answered the set-up that the
    // UI thread sends it (`reloadedAfterCrash`).
    std::lock_guard lock(setUpMutex_);
    ++setUpGeneration_;
    setUpPending_ = 1;
  }

  void crashed() {
    contextsCleared(sessionId_);  // the renderer took its contexts along
    if (auto request = client_->GetRequestHandler())
      request->OnRenderProcessTerminated(shared_from_this(), TS_PROCESS_CRASHED);
    startScreencast();
  }

  void reloadedAfterCrash() {
    SV_LOG(MIL, "cef", "browser %d: a new renderer after a crash; the page's set-up again", id_);
    setUpRenderer();
    applyMetrics();
  }

  void titleChanged(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    if (auto display = client_->GetDisplayHandler()) display->OnTitleChange(shared_from_this(), title);
  }

  void navigated(const json::Object& frame) {
    const std::string* url = stringAt(frame, "url");
    const std::string* origin = stringAt(frame, "securityOrigin");
    if (!url) return;
    std::string full = *url;
    if (const std::string* fragment = stringAt(frame, "urlFragment")) full += *fragment;
    if (!frame.find("parentId")) {
      mainFrame_->committed(full, origin ? *origin : std::string());
      return;
    }
    const std::string* id = stringAt(frame, "id");
    if (!id) return;
    auto& child = frames_[*id];
    if (!child) child = std::make_shared<FrameImpl>(weak_from_this(), *id, false);
    child->committed(full, origin ? *origin : std::string());
  }

  // A JavaScript context was made (its frame and origin) or dropped.
  void contextCreated(const std::string& sessionId, const json::Object& context) {
    const json::Object* aux = objectAt(context, "auxData");
    if (!aux) return;
    const json::Element* isDefault = aux->find("isDefault");
    if (!isDefault || !isDefault->isBoolean() || !isDefault->asBoolean()) return;
    const std::string* frameId = stringAt(*aux, "frameId");
    if (!frameId) return;
    CefRefPtr<FrameImpl> frame = frameFor(*frameId);
    const std::string* origin = stringAt(context, "origin");
    if (origin && frame != mainFrame_) frame->committed(frame->GetURL(), *origin);
    auto self = shared_from_this();
    auto v8 = std::make_shared<ContextImpl>(weak_from_this(), frame);
    contexts_[contextKey(sessionId, static_cast<int>(numberAt(context, "id")))] = v8;
    if (auto app = layer().app)
      if (auto render = app->GetRenderProcessHandler()) render->OnContextCreated(self, frame, v8);
  }
  void contextDestroyed(const std::string& sessionId, int id) {
    auto found = contexts_.find(contextKey(sessionId, id));
    if (found == contexts_.end()) return;
    auto v8 = found->second;
    contexts_.erase(found);
    if (auto app = layer().app)
      if (auto render = app->GetRenderProcessHandler())
        render->OnContextReleased(shared_from_this(), v8->GetFrame(), v8);
  }
  void contextsCleared(const std::string& sessionId) {
    for (auto it = contexts_.begin(); it != contexts_.end();)
      it = it->first.rfind(sessionId + "/", 0) == 0 ? contexts_.erase(it) : std::next(it);
  }
  CefRefPtr<CefV8Context> contextOf(const std::string& sessionId, int id) {
    auto found = contexts_.find(contextKey(sessionId, id));
    return found == contexts_.end() ? nullptr : found->second;
  }

  CefRefPtr<FrameImpl> frameFor(const std::string& frameId) {
    if (frameId == targetId_) return mainFrame_;
    auto& child = frames_[frameId];
    if (!child) child = std::make_shared<FrameImpl>(weak_from_this(), frameId, false);
    return child;
  }

  // A sub-frame in a process of its own: its session gets the page's set-up too.
  void attachChild(const std::string& childSession, const std::string& frameId) {
    {
      std::lock_guard lock(layer().mutex);
      layer().bySession[childSession] = shared_from_this();
    }
    frameFor(frameId);
    auto send = [&](const char* method, json::Object params) {
      if (pipe()) pipe()->send(method, std::move(params), childSession);
    };
    // The document scripts of a frame's own target need its page domain.
    send("Page.enable", json::Object());
    send("Runtime.enable", json::Object());
    for (const PageFunction& f : layer().pageFunctions) {
      json::Object binding;
      binding.insert("name", f.bindingName);
      send("Runtime.addBinding", std::move(binding));
      json::Object script;
      script.insert("source", pageFunctionSource(f));
      send("Page.addScriptToEvaluateOnNewDocument", std::move(script));
    }
    json::Object autoAttach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
    send("Target.setAutoAttach", std::move(autoAttach));
    send("Runtime.runIfWaitingForDebugger", json::Object());
  }

  static std::string pageFunctionSource(const PageFunction& f);

 private:
  static std::string contextKey(const std::string& session, int id) {
    return session + "/" + std::to_string(id);
  }
  static std::string utf8(char16_t c) {
    std::string out;
    uint32_t u = c;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
  }
  json::Object mouseParams(const char* type, const CefMouseEvent& event) {
    json::Object params;
    params.insert("type", type);
    params.insert("x", event.x);
    params.insert("y", event.y);
    params.insert("modifiers", devToolsModifiers(event.modifiers));
    params.insert("buttons", devToolsButtons(event.modifiers));
    return params;
  }

  int id_;
  CefWindowInfo windowInfo_;
  CefRefPtr<CefClient> client_;
  bool popup_;
  std::string targetId_;
  std::string sessionId_;
  CefRefPtr<FrameImpl> mainFrame_;
  std::map<std::string, CefRefPtr<FrameImpl>> frames_;                  // UI thread
  std::map<std::string, CefRefPtr<CefV8Context>> contexts_;             // UI thread
  bool closing_ = false, closed_ = false, hidden_ = false;              // UI thread
  std::atomic<bool> probed_{false}, screenshots_{false};                // reader thread
  std::atomic<int> viewWidth_{0}, viewHeight_{0};  // the view the metrics set, in logical pixels
  struct PaintTrace {
    std::atomic<int> frames{0}, shotsAsked{0}, shotsAnswered{0}, shotsRefused{0}, decoded{0},
        dropped{0}, wrongShape{0}, painted{0};
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> sizes;  // the painted sizes in turn, with repeats

    void paintedSize(int width, int height) {
      std::string size = std::to_string(width) + "x" + std::to_string(height);
      std::lock_guard lock(mutex);
      if (!sizes.empty() && sizes.back().first == size)
        ++sizes.back().second;
      else if (sizes.size() < 16)
        sizes.emplace_back(size, 1);
    }
    std::string sizesText() {
      std::lock_guard lock(mutex);
      std::string text;
      for (const auto& [size, times] : sizes)
        text += (text.empty() ? "" : " ") + size + (times > 1 ? "*" + std::to_string(times) : "");
      return text.empty() ? "none" : text;
    }
  } trace_;                // read by PaintTraceForTest
  std::mutex setUpMutex_;  // guards the three below
  uint64_t setUpGeneration_ = 0;
  int setUpPending_ = 0;  // set-up commands not yet answered
  std::optional<std::string> heldUrl_;
  std::atomic<bool> autoAttachTaken_{false};  // Chromium answered the session's auto-attach
  std::shared_ptr<std::vector<uint32_t>> last_;                         // UI thread
  int lastWidth_ = 0, lastHeight_ = 0;
  std::string title_;
};

// The page-side definition of a page function: an object holding a function that hands its
// arguments, each with its kind, to the binding as one JSON text.
std::string BrowserImpl::pageFunctionSource(const PageFunction& f) {
  std::string object = json::write(json::Element(f.objectName));
  std::string function = json::write(json::Element(f.functionName));
  std::string binding = json::write(json::Element(f.bindingName));
  return "(function(){var b=globalThis[" + binding + "];if(typeof b!=='function')return;"
         "delete globalThis[" + binding + "];"
         "var o={};o[" + function + "]=function(){var a=[];"
         "for(var i=0;i<arguments.length;i++){var v=arguments[i],t=typeof v;"
         "a.push({t:t,v:(t==='string'||t==='number'||t==='boolean')?v:null});}"
         "b(JSON.stringify(a));};"
         "globalThis[" + object + "]=o;})();";
}

void BrowserImpl::installPageFunctions() {
  for (const PageFunction& f : layer().pageFunctions) {
    json::Object binding;
    binding.insert("name", f.bindingName);
    setUpCommand("Runtime.addBinding", std::move(binding));
    json::Object script;
    script.insert("source", pageFunctionSource(f));
    setUpCommand("Page.addScriptToEvaluateOnNewDocument", std::move(script));
  }
  // The auto-attach is the browser's, not the renderer's: Chromium keeps it across renderers
  // and attaches the frames of a new renderer by it. Asked again, it detached the frames it
  // had attached, and they loaded without the page functions (a page that began loading
  // before the set-up after a crash went out), so once Chromium took it, it is not sent again.
  if (!layer().pageFunctions.empty() && !autoAttachTaken_) {
    json::Object autoAttach{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
    std::weak_ptr<BrowserImpl> weak = weak_from_this();
    setUpCommand("Target.setAutoAttach", std::move(autoAttach), [weak] {
      if (auto self = weak.lock()) self->autoAttachTaken_ = true;
    });
  }
}

void FrameImpl::LoadURL(const CefString& url) {
  if (auto browser = browser_.lock()) browser->navigate(url);
}

void BrowserImpl::sendNavigation(const std::string& url) {
  json::Object params;
  params.insert("url", url);
  std::weak_ptr<BrowserImpl> weak = weak_from_this();
  command("Page.navigate", std::move(params),
          [weak, url](const json::Object* result, const std::string& error) {
            std::string text = error;
            if (result)
              if (const std::string* e = stringAt(*result, "errorText")) text = *e;
            if (text.empty() || text == "no result") return;
            postToUi([weak, url, text] {
              auto self = weak.lock();
              if (!self) return;
              if (auto load = self->client()->GetLoadHandler())
                load->OnLoadError(self, self->GetMainFrame(), netErrorCode(text), text, url);
            });
          });
}

void FrameImpl::LoadString(const CefString& html, const CefString& url) {
  SV_LOG(HI, "cef", "showing a page of its own in place of %s", url.c_str());
  LoadURL("data:text/html;charset=utf-8;base64," + base64(html));
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString&, int) {
  auto browser = browser_.lock();
  if (!browser) return;
  json::Object params;
  params.insert("expression", code);
  browser->command("Runtime.evaluate", std::move(params));
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_.lock(); }

CefRefPtr<CefBrowser> ContextImpl::GetBrowser() { return browser_.lock(); }

bool ContextImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  auto browser = browser_.lock();
  if (!browser || target != PID_BROWSER) return false;
  CefRefPtr<CefFrame> frame = frame_;
  postToUi([browser, frame, message] {
    browser->client()->OnProcessMessageReceived(browser, frame, PID_RENDERER, message);
  });
  return true;
}

std::shared_ptr<BrowserImpl> browserOfSession(const std::string& sessionId) {
  std::lock_guard lock(layer().mutex);
  auto found = layer().bySession.find(sessionId);
  return found == layer().bySession.end() ? nullptr : found->second;
}
std::shared_ptr<BrowserImpl> browserOfTarget(const std::string& targetId) {
  std::lock_guard lock(layer().mutex);
  auto found = layer().byTarget.find(targetId);
  return found == layer().byTarget.end() ? nullptr : found->second;
}

// A page function was called: its arguments as values, its context current.
void bindingCalled(const std::shared_ptr<BrowserImpl>& browser, const std::string& sessionId,
                   const json::Object& params) {
  const std::string* name = stringAt(params, "name");
  const std::string* payload = stringAt(params, "payload");
  if (!name || !payload) return;
  const PageFunction* function = nullptr;
  for (const PageFunction& f : layer().pageFunctions)
    if (f.bindingName == *name) function = &f;
  if (!function) return;
  CefRefPtr<CefV8Context> context =
      browser->contextOf(sessionId, static_cast<int>(numberAt(params, "executionContextId", -1)));
  if (!context) return;
  CefV8ValueList arguments;
  try {
    json::Element list = json::read(*payload);
    if (!list.isArray()) return;
    for (const json::Element& item : list.asArray()) {
      if (!item.isObject()) return;
      const std::string* type = stringAt(item.asObject(), "t");
      const json::Element* value = item.asObject().find("v");
      if (!type || !value) return;
      if (*type == "string" && value->isString())
        arguments.push_back(CefV8Value::CreateString(value->asString()));
      else if (*type == "number" && value->isNumber())
        arguments.push_back(CefV8Value::CreateNumber(value->asNumber()));
      else if (*type == "boolean" && value->isBoolean())
        arguments.push_back(CefV8Value::CreateBool(value->asBoolean()));
      else
        arguments.push_back(CefV8Value::CreateObject());
    }
  } catch (const std::exception&) {
    SV_LOG(WRN, "cef", "a page function's call that does not parse was dropped");
    return;
  }
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  layer().currentContext = context;
  function->handler->Execute(function->functionName, CefV8Value::CreateObject(), arguments, retval,
                             exception);
  layer().currentContext = nullptr;
}

// Every event of the protocol, on the reader thread.
void onEvent(const std::string& method, const json::Object& params, const std::string& sessionId) {
  if (method == "Page.screencastFrame") {
    if (auto browser = browserOfSession(sessionId)) browser->screencastFrame(params);
    return;
  }
  if (method == "Inspector.targetCrashed" || method == "Inspector.targetReloadedAfterCrash")
    if (auto browser = browserOfSession(sessionId); browser && sessionId == browser->sessionId()) {
      if (method == "Inspector.targetCrashed")
        browser->rendererGone();
      else
        browser->rendererBack();
    }
  auto shared = std::make_shared<json::Object>(params);
  postToUi([method, shared, sessionId] {
    const json::Object& p = *shared;
    if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
      const std::string* target = stringAt(p, "targetId");
      if (target)
        if (auto browser = browserOfTarget(*target)) browser->closed();
      return;
    }
    if (method == "Target.targetInfoChanged") {
      if (const json::Object* info = objectAt(p, "targetInfo"))
        if (const std::string* target = stringAt(*info, "targetId"))
          if (auto browser = browserOfTarget(*target))
            if (const std::string* title = stringAt(*info, "title")) browser->titleChanged(*title);
      return;
    }
    if (method == "Target.targetCreated") {
      const json::Object* info = objectAt(p, "targetInfo");
      const std::string* opener = info ? stringAt(*info, "openerId") : nullptr;
      const std::string* target = info ? stringAt(*info, "targetId") : nullptr;
      if (!opener || !target) return;
      auto browser = browserOfTarget(*opener);
      if (!browser) return;
      const std::string* url = stringAt(*info, "url");
      if (auto life = browser->client()->GetLifeSpanHandler())
        life->OnBeforePopup(browser, browser->GetMainFrame(), url ? *url : std::string(), "",
                            CefWindowInfo());
      SV_LOG(HI, "cef", "browser %d: popup %s closed", browser->GetIdentifier(),
             url ? url->c_str() : "");
      json::Object close;
      close.insert("targetId", *target);
      if (pipe()) pipe()->send("Target.closeTarget", std::move(close));
      return;
    }
    auto browser = browserOfSession(sessionId);
    if (!browser) return;
    if (method == "Target.attachedToTarget") {
      const json::Object* info = objectAt(p, "targetInfo");
      const std::string* child = stringAt(p, "sessionId");
      const std::string* type = info ? stringAt(*info, "type") : nullptr;
      const std::string* target = info ? stringAt(*info, "targetId") : nullptr;
      if (child && type && target && *type == "iframe") browser->attachChild(*child, *target);
      else if (child && pipe()) pipe()->send("Runtime.runIfWaitingForDebugger", json::Object(), *child);
    } else if (method == "Page.frameNavigated") {
      if (const json::Object* frame = objectAt(p, "frame")) browser->navigated(*frame);
    } else if (method == "Runtime.executionContextCreated") {
      if (const json::Object* context = objectAt(p, "context")) browser->contextCreated(sessionId, *context);
    } else if (method == "Runtime.executionContextDestroyed") {
      browser->contextDestroyed(sessionId, static_cast<int>(numberAt(p, "executionContextId", -1)));
    } else if (method == "Runtime.executionContextsCleared") {
      browser->contextsCleared(sessionId);
    } else if (method == "Runtime.bindingCalled") {
      bindingCalled(browser, sessionId, p);
    } else if (method == "Inspector.targetCrashed") {
      if (sessionId == browser->sessionId()) browser->crashed();
    } else if (method == "Inspector.targetReloadedAfterCrash") {
      if (sessionId == browser->sessionId()) browser->reloadedAfterCrash();
    }
  });
}

bool isRoot() { return geteuid() == 0; }

}  // namespace

std::vector<std::string> cef_browser_arguments(const CefSettings& settings) {
  std::vector<std::string> args = {
      "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
      "--hide-scrollbars", "--mute-audio", "--no-default-browser-check",
      "--user-data-dir=" + settings.cache_path};
  if (isRoot()) args.push_back("--no-sandbox");
  if (settings.log_severity == LOGSEVERITY_DISABLE) {
    args.push_back("--disable-logging");
    args.push_back("--log-level=3");
  } else {
    args.push_back("--enable-logging=stderr");
    // Chromium's levels: 0 info, 1 warning, 2 error, 3 fatal.
    int level = settings.log_severity <= LOGSEVERITY_INFO ? 0 : settings.log_severity - 2;
    args.push_back("--log-level=" + std::to_string(level));
    if (settings.log_severity == LOGSEVERITY_VERBOSE) args.push_back("--v=1");
  }
  args.push_back("about:blank");
  return args;
}

int cef_execute_process(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }

bool cef_initialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> app,
                    void*) {
  Layer& l = layer();
  {
    std::lock_guard lock(l.mutex);
    if (l.running) return false;
  }
  l.loop.reset();
  l.loop.bindToCurrentThread();
  l.settings = settings;
  l.app = app;
  if (app) {
    CefSchemeRegistrar registrar;
    app->OnRegisterCustomSchemes(registrar);
  }
  auto commandLine = std::make_shared<CefCommandLine>();
  for (const std::string& a : cef_browser_arguments(settings)) {
    if (a.rfind("--", 0) == 0) {
      size_t equals = a.find('=');
      if (equals == std::string::npos)
        commandLine->AppendSwitch(a.substr(2));
      else
        commandLine->AppendSwitchWithValue(a.substr(2, equals - 2), a.substr(equals + 1));
    }
  }
  if (app) app->OnBeforeCommandLineProcessing("", commandLine);
  std::vector<std::string> arguments = commandLine->arguments();
  arguments.push_back("about:blank");
  if (isRoot())
    SV_LOG(MIL, "cef", "running as root: Chromium starts without its sandbox (--no-sandbox)");
  else
    SV_LOG(HI, "cef", "Chromium starts with its sandbox");
  CefRefPtr<CefBrowserProcessHandler> browserHandler = app ? app->GetBrowserProcessHandler() : nullptr;
  if (browserHandler) browserHandler->OnBeforeChildProcessLaunch(commandLine);
  auto pipe = std::make_unique<DevToolsPipe>();
  std::string program = settings.browser_program.empty() ? kDefaultBrowserProgram : settings.browser_program;
  if (int error = pipe->start(program, arguments, onEvent, [] {
        SV_LOG(MIL, "cef", "the DevTools pipe closed");
      })) {
    SV_LOG(ERR, "cef", "Chromium (%s) does not start: error %d", program.c_str(), error);
    return false;
  }
  {
    std::lock_guard lock(l.mutex);
    l.pipe = std::move(pipe);
    l.running = true;
    l.bindingNonce = std::to_string(getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(&l) & 0xFFFF);
  }
  l.pipe->send("Target.setDiscoverTargets", json::Object{{"discover", true}});
  // The render side starts in this process; the browser side is ready when Chromium answers.
  if (app)
    if (auto render = app->GetRenderProcessHandler()) {
      render->OnRenderThreadCreated(std::make_shared<CefListValue>());
      render->OnWebKitInitialized();
    }
  l.pipe->send("Browser.getVersion", json::Object(), {},
               [browserHandler](const json::Object* result, const std::string&) {
                 if (!result || !browserHandler) return;
                 postToUi([browserHandler] { browserHandler->OnContextInitialized(); });
               });
  return true;
}

void cef_run_message_loop() { layer().loop.run(); }

void cef_quit_message_loop() { layer().loop.quit(); }

void cef_shutdown() {
  Layer& l = layer();
  std::unique_ptr<DevToolsPipe> pipe;
  {
    std::lock_guard lock(l.mutex);
    l.running = false;
    pipe = std::move(l.pipe);
  }
  if (pipe) pipe->stop(kShutdownGraceMs);
  l.loop.runPending();  // what the reader posted last
  std::map<std::string, std::shared_ptr<BrowserImpl>> left;
  {
    std::lock_guard lock(l.mutex);
    left.swap(l.byTarget);
    l.bySession.clear();
    l.pageFunctions.clear();
  }
  l.loop.reset();
  l.app = nullptr;
}

bool cef_post_task(CefThreadId, std::function<void()> task) {
  {
    std::lock_guard lock(layer().mutex);
    if (!layer().running) return false;
  }
  layer().loop.post(std::move(task));
  return true;
}

bool cef_currently_on(CefThreadId) { return layer().loop.currentlyOn(); }

void cef_add_loop_source(int descriptor, std::function<void()> ready) {
  layer().loop.watch(descriptor, std::move(ready));
}
void cef_remove_loop_source(int descriptor) { layer().loop.unwatch(descriptor); }

int cef_browser_process_id() {
  std::lock_guard lock(layer().mutex);
  return layer().pipe ? layer().pipe->pid() : 0;
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return layer().currentContext; }

bool CefRegisterPageFunction(const CefString& objectName, const CefString& functionName,
                             CefRefPtr<CefV8Handler> handler) {
  if (!handler || objectName.empty() || functionName.empty()) return false;
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  PageFunction f{objectName, functionName,
                 "__sentrava_call_" + std::to_string(l.pageFunctions.size()) + "_" + l.bindingNonce,
                 std::move(handler)};
  l.pageFunctions.push_back(std::move(f));
  return true;
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings&) {
  Layer& l = layer();
  int id;
  {
    std::lock_guard lock(l.mutex);
    if (!l.running || !l.pipe || !client) return false;
    id = l.nextBrowserId++;
  }
  auto browser = std::make_shared<BrowserImpl>(id, windowInfo, client, false);
  json::Object create;
  create.insert("url", "about:blank");
  return l.pipe->send(
      "Target.createTarget", std::move(create), {},
      [browser, url](const json::Object* result, const std::string& error) {
        const std::string* target = result ? stringAt(*result, "targetId") : nullptr;
        if (!target) {
          SV_LOG(ERR, "cef", "no browser: %s", error.c_str());
          return;
        }
        std::string targetId = *target;
        json::Object attach;
        attach.insert("targetId", targetId);
        attach.insert("flatten", true);
        if (!pipe()) return;
        pipe()->send("Target.attachToTarget", std::move(attach), {},
                     [browser, url, targetId](const json::Object* attached, const std::string& e) {
                       const std::string* session = attached ? stringAt(*attached, "sessionId") : nullptr;
                       if (!session) {
                         SV_LOG(ERR, "cef", "browser not attached: %s", e.c_str());
                         return;
                       }
                       browser->attach(targetId, *session);
                       {
                         std::lock_guard lock(layer().mutex);
                         layer().bySession[*session] = browser;
                         layer().byTarget[targetId] = browser;
                       }
                       postToUi([browser, url] { browser->setUp(url); });
                     });
      });
}

}  // namespace cef
