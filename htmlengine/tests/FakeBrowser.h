#pragma once
// A browser that records what the host window sends it, for the input and painter tables.

#include "htmlengine/ClientHandler.h"
#include "htmlengine/HtmlOverlayWindow.h"

#include <string>
#include <vector>

namespace enginetest {

struct SentMouse {
  std::string kind;  // "click", "move", "wheel", "leave"
  cef::CefMouseEvent event;
  int button = -1;
  bool up = false;
  int clickCount = 0;
  int deltaX = 0, deltaY = 0;
};

class FakeBrowser : public cef::CefBrowser,
                    public cef::CefBrowserHost,
                    public std::enable_shared_from_this<FakeBrowser> {
 public:
  cef::CefRefPtr<cef::CefBrowserHost> GetHost() override { return shared_from_this(); }
  int GetIdentifier() const override { return 7; }
  bool IsPopup() const override { return false; }
  bool IsSame(const cef::CefRefPtr<cef::CefBrowser>& o) const override { return o && o->GetIdentifier() == 7; }
  cef::CefRefPtr<cef::CefFrame> GetMainFrame() override { return nullptr; }
  bool HasDocument() const override { return true; }
  cef::CefRefPtr<cef::CefBrowser> GetBrowser() override { return shared_from_this(); }
  void CloseBrowser(bool force) override { closes.push_back(force); }
  uint32_t GetWindowHandle() override { return 0; }
  void WasResized() override { ++resized; }
  void WasHidden(bool hidden) override { hiddenCalls.push_back(hidden); }
  void NotifyMoveOrResizeStarted() override {}
  void Invalidate(cef::PaintElementType type) override { invalidated.push_back(type); }
  void SendKeyEvent(const cef::CefKeyEvent& e) override { keys.push_back(e); }
  void SendMouseClickEvent(const cef::CefMouseEvent& e, cef::MouseButtonType b, bool up, int n) override {
    mice.push_back({"click", e, b, up, n});
  }
  void SendMouseMoveEvent(const cef::CefMouseEvent& e, bool leave) override {
    mice.push_back({leave ? "leave" : "move", e});
  }
  void SendMouseWheelEvent(const cef::CefMouseEvent& e, int dx, int dy) override {
    SentMouse m{"wheel", e};
    m.deltaX = dx;
    m.deltaY = dy;
    mice.push_back(m);
  }
  void SendFocusEvent(bool f) override { focus.push_back(f); }
  void SendCaptureLostEvent() override {}
  void ShowDevTools(const cef::CefWindowInfo&, cef::CefRefPtr<cef::CefClient>, const cef::CefBrowserSettings&,
                    const cef::CefPoint&) override {}
  void CloseDevTools() override {}
  void SetFocus(bool) override {}
  std::string EvaluateForTest(const std::string&, int) override { return {}; }
  std::string PaintTraceForTest() override { return {}; }

  std::vector<bool> closes, hiddenCalls, focus;
  std::vector<cef::PaintElementType> invalidated;
  std::vector<cef::CefKeyEvent> keys;
  std::vector<SentMouse> mice;
  int resized = 0;
};

class FakeSource : public htmlengine::MainBrowserSource {
 public:
  cef::CefRefPtr<cef::CefBrowser> getBrowser() override { return browser; }
  std::shared_ptr<htmlengine::ClientHandler> clientHandler() override { return handler; }
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::shared_ptr<htmlengine::ClientHandler> handler;
};

}  // namespace enginetest
