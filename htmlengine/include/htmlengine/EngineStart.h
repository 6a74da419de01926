#pragma once
// The engine program's start: its command line, the browser layer's settings, the host
// window and the one off-screen browser, the message loop and the end.

#include "htmlengine/ClientHandler.h"
#include "htmlengine/EngineApp.h"
#include "htmlengine/HtmlOverlayWindow.h"

#include <cstdint>
#include <optional>
#include <string>

namespace htmlengine {

struct EngineCommandLine {
  std::optional<std::string> brand;  // absent: the active brand stays
  uint32_t ownerWindow = 0;
  std::string channelSuffix;
};

// The three switches' values (any order; unknown arguments are ignored).
EngineCommandLine parseEngineCommandLine(int argc, const char* const* argv);
// An unsigned decimal number, else 0.
uint32_t parseOwnerWindow(const std::string& text);
// The layer's settings: the profile under the base directory, the log level of
// "enable.cef.logs".
cef::CefSettings engineSettings();
// The settings of the host window's input and scale, read from the configuration: the
// double-click time and rectangle, the screen's and the monitors' DPI.
DoubleClickSettings applyDisplaySettings();

// The host window's place before the server moves it: 1300 x 700 at (100, 100).
inline constexpr sentrava::platform::WindowRect kStartRect{100, 100, 1400, 800};

class Engine : public MainBrowserSource {
 public:
  Engine() = default;
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Logging, the client, the host window (in memory when asked or without a display), the
  // browser requested. Always true (failures show later: no browser, no link).
  bool startEngine(uint32_t ownerWindow, const std::string& channelSuffix, uint32_t serverPid,
                   bool hostInMemory = false);
  // Empties the holder and leaves the message loop.
  void quitEngine();

  cef::CefRefPtr<cef::CefBrowser> getBrowser() override;
  std::shared_ptr<ClientHandler> clientHandler() override;
  std::shared_ptr<HtmlOverlayWindow> hostWindow() const { return hostWindow_; }

 private:
  std::mutex mutex_;
  std::shared_ptr<ClientHandler> engineClientHandler_;
  std::shared_ptr<HtmlOverlayWindow> hostWindow_;
};

// The program: as the browser process, reads the command line (a brand that fails the brand
// check ends it at once with exit code 1), initialises the layer, starts the engine, runs the
// loop until the last browser has closed and answers 0.
int runEngine(int argc, char** argv);

}  // namespace htmlengine
