#pragma once
// Stand-ins around the overlay controller: an owner and an HTML companion that record what
// they are told, and the options of a controller driven by hand over in-memory windows.

#include "server/overlay/DrawingBackend.h"
#include "server/overlay/OverlayController.h"

#include "common/Region.h"
#include "platform/FakeWindowSystem.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace overlaytest {

namespace ro = renderer;
namespace sp = sentrava::platform;

// Calls as text, in order ("layerEvent 3 1 1507330").
class CallLog {
 public:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct FakeOwner : ro::OverlayOwner {
  void onLayerEvent(int32_t id, int32_t kind, int32_t code) override {
    log.note("layerEvent " + std::to_string(id) + " " + std::to_string(kind) + " " +
             std::to_string(code));
  }
  std::string queryValue(int32_t) override { return "true"; }
  void onFullscreenLayerChanged(int32_t entered, int32_t left) override {
    log.note("fullscreenLayer " + std::to_string(entered) + " " + std::to_string(left));
  }
  void onWindowEvent(int32_t kind) override { log.note("windowEvent " + std::to_string(kind)); }
  void onTopLayerText(std::string text) override { log.note("text " + text); }
  void onWindowRect(const Rect& r, bool shown) override {
    lastRect = r;
    if (shown) log.note("shown");
  }
  void runPlacement(const std::function<void()>& function) override {
    log.note("placement");
    if (beforePlacement) beforePlacement();
    if (runsPlacements) function();
  }
  CallLog log;
  Rect lastRect;
  bool runsPlacements = true;
  std::function<void()> beforePlacement;
};

struct FakeCompanion : ro::HtmlOverlayCompanion {
  uint32_t getHwnd() override { return window; }
  void setUrl(std::string url) override { log.note("setUrl " + url); }
  void showWindow() override { log.note("showWindow"); }
  void hideWindow() override { log.note("hideWindow"); }
  bool setWindowRect(int32_t, int32_t, int32_t, int32_t, uint32_t insertAfter,
                     uint32_t flags) override {
    if (!(flags & sp::swp::kNoZOrder)) {
      log.note("stack " + std::to_string(insertAfter));
      if (windows && window) windows->setPosition(window, insertAfter, 0, 0, 0, 0, flags);
    }
    return acceptsStacking;
  }
  void setRegion(const Region* region) override {
    log.note(region ? "region " + std::to_string(region->rects().size()) : "region none");
  }
  void callScript(std::string script) override { log.note("script " + script); }
  void setFocus() override { log.note("focus"); }
  void setBrowserHwnd(uint32_t w) override { log.note("browser " + std::to_string(w)); }
  void setAttachedMode(bool attached, uint32_t) override {
    log.note(attached ? "attachedMode" : "detachedMode");
  }
  CallLog log;
  uint32_t window = 0;
  bool acceptsStacking = true;
  // Moves the companion's window where the window system knows it.
  std::shared_ptr<sp::WindowSystem> windows;
};

// A controller by hand: no thread, no timers, in-memory windows over `windows`.
inline ro::OverlayControllerOptions handDriven(std::shared_ptr<sp::WindowSystem> windows,
                                               std::shared_ptr<FakeCompanion> companion) {
  ro::OverlayControllerOptions o;
  o.windowThread = ro::WindowThread::Mode::kByHand;
  o.startTimer = false;
  o.startWatcher = false;
  o.inMemory = true;
  o.driverProfile = false;
  o.programFolder = "/nonexistent";
  o.windowSystem = [windows] { return windows; };
  o.companion = [companion](std::weak_ptr<ro::HtmlOverlayListener>, ro::WindowHandle) {
    return companion;
  };
  o.layers.rateMeterThread = false;
  o.layers.backends = [](sp::MonotonicClock&) {
    return std::vector<std::unique_ptr<ro::DrawingBackend>>();
  };
  return o;
}

}  // namespace overlaytest
