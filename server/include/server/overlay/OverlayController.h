#pragma once
// The overlay controller: the overlay window with its layers, kept with two windows above it
// (the partner window its owner names, the caption popup in practice, and the HTML engine's
// window) as one chain. Three modes: hidden; detached (a managed top-level window the
// controller keeps on top, with a watcher that restacks the chain whenever a foreign window
// comes over it, and which can cover its monitor); attached (a tool popup without frame that
// the owner's Placements move, shape and stack over the video area of a browser window).
// A 20 ms timer repaints the window when something changed, and on every 101st tick anyway.
//
// Threads: the owner's (OverlayInterface), the window thread (every window change, posted as
// closures; WindowThread.h), the timer's (paint) and, in detached mode, the watcher's (10 ms
// passes over the stacking order, each on a window-system connection of its own).

#include "common/MultimediaTimer.h"
#include "common/Rect.h"
#include "platform/OwnWindow.h"
#include "platform/TimerClock.h"
#include "platform/WindowSystem.h"
#include "server/capture/CaptureScheduler.h"
#include "server/overlay/HtmlOverlayWin.h"
#include "server/overlay/OverlayBase.h"
#include "server/overlay/WindowThread.h"

#include <atomic>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class Region;

namespace sentrava::platform {
class DrawTarget;
class Canvas;
}  // namespace sentrava::platform

namespace renderer {

using WindowHandle = sentrava::platform::WindowHandle;

// What the controller tells its owner.
class OverlayOwner {
 public:
  virtual ~OverlayOwner() = default;
  // After setFullscreen: kind 1, code kFullscreenOnCode or kFullscreenOffCode.
  virtual void onLayerEvent(int32_t id, int32_t kind, int32_t code) = 0;
  virtual std::string queryValue(int32_t value) = 0;  // not asked by the controller
  // Entering fullscreen: (layer, -1); leaving: (-1, layer).
  virtual void onFullscreenLayerChanged(int32_t enteredId, int32_t leftId) = 0;
  // 0: the screens changed; 1: an exit key in the HTML overlay; 2: the window was hidden.
  virtual void onWindowEvent(int32_t kind) = 0;
  // The top layer's drawing back end after each paint (with the layer-text switch on).
  virtual void onTopLayerText(std::string text) = 0;
  // The client rectangle on the screen, on every move and resize (shown false) and when
  // the window is shown (shown true).
  virtual void onWindowRect(const Rect& rect, bool shown) = 0;
  // Runs the function (the controller's placement of its windows) when the owner sees fit.
  virtual void runPlacement(const std::function<void()>& function) = 0;
};

// Where the overlay page's messages go.
class OverlayMessageSink {
 public:
  virtual ~OverlayMessageSink() = default;
  virtual void onPageMessage(const std::string& message) = 0;
};

inline constexpr int32_t kFullscreenOnCode = 0x170002;
inline constexpr int32_t kFullscreenOffCode = 0x170003;

// The overlay as its owner drives it.
class OverlayInterface {
 public:
  virtual ~OverlayInterface() = default;
  virtual void init() = 0;
  virtual bool acquireRpcChannel() = 0;
  virtual void releaseRpcChannel() = 0;
  virtual void closeRpcChannel() = 0;
  virtual void createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width,
                                  int32_t height) = 0;
  virtual void raiseLayer(int32_t id) = 0;
  virtual void lowerLayer(int32_t id) = 0;
  virtual void removeLayer(int32_t id) = 0;
  virtual void setFullscreen(int32_t id, bool on) = 0;
  virtual bool isFullscreenLayer(int32_t id) = 0;
  virtual void dropLayerPendingFrames(int32_t id) = 0;
  virtual void clearLayers() = 0;
  virtual void setBlackOnHide(bool on) = 0;
  virtual void resetLayerBackends(int32_t id) = 0;
  virtual void presentFrame(int32_t id, const PictureBuffer& buffer,
                            const PictureDescription& description) = 0;
  virtual int32_t layerDroppedCount(int32_t id) = 0;
  virtual int32_t layerTag(int32_t id) = 0;
  virtual bool setLayerTag(int32_t id, int32_t tag) = 0;
  virtual bool resetLayerFrameRate(int32_t id) = 0;
  virtual bool resetLayerDroppedCount(int32_t id) = 0;
  virtual int32_t layerFrameRate(int32_t id) = 0;
  virtual void callScript(std::string script) = 0;
  virtual int32_t reservedQuery1() { return 0; }
  virtual int32_t reservedQuery2() { return 0; }
  virtual void setUrl(std::string url) = 0;
  virtual bool attach() = 0;
  virtual bool hide(bool keepPage) = 0;
  virtual bool detach() = 0;
  virtual void setMessageSink(std::weak_ptr<OverlayMessageSink> sink) = 0;
  virtual void setOpacity(double value) = 0;
  virtual void setTopmost(bool on) = 0;
  virtual void setResizable(bool on) = 0;
  virtual void applyWindowOptions() = 0;
  virtual void focusHtml() = 0;
  virtual WindowHandle overlayWindow() = 0;
  virtual void setPlacement(std::shared_ptr<::Placement> placement) = 0;
  virtual void setBrowserWindow(WindowHandle window) = 0;
  virtual void reservedAfterBrowserWindow() {}
  // Appends the overlay, partner and HTML windows, in this order.
  virtual void ownWindows(std::vector<WindowHandle>& list) = 0;
  virtual void setPartnerWindow(WindowHandle window) = 0;
  virtual bool isFullscreen() = 0;
  virtual bool addLayerDropped(int32_t id, int32_t n) = 0;
  virtual void setHtmlAttached() = 0;
  virtual void applyAttachedStyles() = 0;
  virtual void* userData() = 0;
  virtual void beforeAttach() {}
  virtual void afterAttach() {}
  virtual void reservedHook() {}
  virtual void onFullscreenChanged() = 0;
  virtual std::shared_ptr<OverlayLayer> makeLayer(int32_t id, int32_t x, int32_t y,
                                                  int32_t width, int32_t height,
                                                  bool percent) = 0;
  virtual void deliverFrame(int32_t id, std::shared_ptr<LayerFrame> frame) = 0;
};

// The companion of a controller whose HTML overlay switch is off: does nothing.
class NullHtmlOverlay : public HtmlOverlayCompanion {
 public:
  uint32_t getHwnd() override { return 0; }
  void setUrl(std::string) override {}
  void showWindow() override {}
  void hideWindow() override {}
  bool setWindowRect(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t) override {
    return true;
  }
  void setRegion(const Region*) override {}
  void callScript(std::string) override {}
  void setFocus() override {}
  void setBrowserHwnd(uint32_t) override {}
  void setAttachedMode(bool, uint32_t) override {}
};

// The window styles the modes are made of (the bits of the system's style words).
namespace winstyle {
inline constexpr uint32_t kCaption = 0x00C00000;
inline constexpr uint32_t kSysMenu = 0x00080000;
inline constexpr uint32_t kThickFrame = 0x00040000;
inline constexpr uint32_t kMinimizeBox = 0x00020000;
inline constexpr uint32_t kMaximizeBox = 0x00010000;
inline constexpr uint32_t kPopup = 0x80000000;
inline constexpr uint32_t kVisible = 0x10000000;
inline constexpr uint32_t kExTopmost = 0x00000008;
inline constexpr uint32_t kExToolWindow = 0x00000080;
inline constexpr uint32_t kExAppWindow = 0x00040000;
inline constexpr uint32_t kExLayered = 0x00080000;
}  // namespace winstyle
namespace swpx {
inline constexpr uint32_t kNoRedraw = 0x0008;
inline constexpr uint32_t kFrameChanged = 0x0020;
inline constexpr uint32_t kNoOwnerZOrder = 0x0200;
}  // namespace swpx

// The configuration keys and the names the controller uses.
namespace overlaynames {
inline constexpr const char* kLayerTextKey = "overlay.layerText";      // "1": on; default "0"
inline constexpr const char* kHtmlOverlayKey = "overlay.htmlOverlay";  // "1": on; default "1"
inline constexpr const char* kWindowClass = "SentravaOverlayWindow";
inline constexpr const char* kWindowTitle = "Sentrava overlay";
inline constexpr const char* kEmptyPage = "about:blank";
inline constexpr const char* kIconFile = "app.ico";
inline constexpr const char* kOldDriverProfile = "Sentrava Pictar64";
inline constexpr const char* kDriverProfileBase = "Sentrava Pictar ";
inline constexpr const char* kCaptureProgram = "Pictar64";
inline constexpr int32_t kRepaintCountdown = 100;
inline constexpr unsigned kTimerPeriodMs = 20;
inline constexpr unsigned kWatcherPeriodMs = 10;
}  // namespace overlaynames

struct OverlayControllerOptions {
  // The window thread runs on a thread of its own, or by hand (tests).
  WindowThread::Mode windowThread = WindowThread::Mode::kOwnThread;
  // The 20 ms timer and the 10 ms watcher run on this clock (null: steady); off, they never
  // run by themselves (tests call tick and watchPass).
  std::shared_ptr<sentrava::platform::TimerClock> clock;
  bool startTimer = true;
  bool startWatcher = true;
  // The overlay window in memory even where a display is set.
  bool inMemory = false;
  // A window-system connection for a thread that talks to the window system (null: the X11
  // one where the overlay window is on a display, none otherwise).
  std::function<std::shared_ptr<sentrava::platform::WindowSystem>()> windowSystem;
  // The HTML overlay companion (null: the switch's choice, HtmlOverlayWin or none).
  std::function<std::shared_ptr<HtmlOverlayCompanion>(std::weak_ptr<HtmlOverlayListener>,
                                                      WindowHandle overlayWindow)>
      companion;
  // The folder of "app.ico" (empty: the server library's).
  std::string programFolder;
  bool driverProfile = true;
  LayerOptions layers;
};

namespace detail {
struct PositionRequest {
  WindowHandle window = 0, insertAfter = 0;
  int x = 0, y = 0, width = 0, height = 0;
  uint32_t flags = 0;
};
}  // namespace detail

class WinRenderer : public OverlayBase,
                    public OverlayInterface,
                    public HtmlOverlayListener,
                    public std::enable_shared_from_this<WinRenderer> {
 public:
  WinRenderer(std::shared_ptr<OverlayOwner> owner, OverlayControllerOptions options = {});
  ~WinRenderer() override;

  // OverlayInterface
  void init() override;
  bool acquireRpcChannel() override;
  void releaseRpcChannel() override;
  void closeRpcChannel() override;
  void createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) override;
  void createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) override;
  void raiseLayer(int32_t id) override;
  void lowerLayer(int32_t id) override;
  void removeLayer(int32_t id) override;
  void setFullscreen(int32_t id, bool on) override;
  bool isFullscreenLayer(int32_t id) override;
  void dropLayerPendingFrames(int32_t id) override;
  void clearLayers() override;
  void setBlackOnHide(bool on) override;
  void resetLayerBackends(int32_t id) override;
  void presentFrame(int32_t id, const PictureBuffer& buffer,
                    const PictureDescription& description) override;
  int32_t layerDroppedCount(int32_t id) override;
  int32_t layerTag(int32_t id) override;
  bool setLayerTag(int32_t id, int32_t tag) override;
  bool resetLayerFrameRate(int32_t id) override;
  bool resetLayerDroppedCount(int32_t id) override;
  int32_t layerFrameRate(int32_t id) override;
  void callScript(std::string script) override;
  void setUrl(std::string url) override;
  bool attach() override;
  bool hide(bool keepPage) override;
  bool detach() override;
  void setMessageSink(std::weak_ptr<OverlayMessageSink> sink) override;
  void setOpacity(double value) override;
  void setTopmost(bool on) override;
  void setResizable(bool on) override;
  void applyWindowOptions() override;
  void focusHtml() override;
  WindowHandle overlayWindow() override;
  void setPlacement(std::shared_ptr<::Placement> placement) override;
  void setBrowserWindow(WindowHandle window) override;
  void ownWindows(std::vector<WindowHandle>& list) override;
  void setPartnerWindow(WindowHandle window) override;
  bool isFullscreen() override;
  bool addLayerDropped(int32_t id, int32_t n) override;
  void setHtmlAttached() override;
  void applyAttachedStyles() override;
  void* userData() override { return this; }
  void onFullscreenChanged() override;
  std::shared_ptr<OverlayLayer> makeLayer(int32_t id, int32_t x, int32_t y, int32_t width,
                                          int32_t height, bool percent) override;
  void deliverFrame(int32_t id, std::shared_ptr<LayerFrame> frame) override;

  // HtmlOverlayListener
  void sendMessageCallback(const std::string& message) override;
  void onKeyDownEvent(uint32_t keyCode, bool isSystemKey, bool shift, bool ctrl,
                      bool alt) override;

  // The timer's tick (paints when dirty, or when the process-wide countdown ran out) and one
  // pass of the watcher; public for the tests that drive them by hand.
  void tick();
  void watchPass();
  // The window procedure.
  int64_t windowProcedure(sentrava::platform::OwnWindow& window,
                          const sentrava::platform::WindowEvent& event);

  // Stacking and placement (all on the window thread but placeWindow, which runs wherever
  // the owner's runPlacement runs it).
  void applyPlacement();
  void placeWindow();
  void restackChain();
  void setRegions(const Region* region);
  // Whether the placement moves, sizes or restacks the window; adds kNoMove, kNoSize and
  // kNoZOrder to `flags` for what stays.
  bool placementFlags(const ::Placement& placement, uint32_t& flags);
  // Over the windows stacked above the overlay window (nearest first) and its rectangle.
  bool chainIntact(const std::vector<sentrava::platform::StackedWindow>& above,
                   const sentrava::platform::WindowRect& own);
  WindowHandle firstForeignWindowAbove(const std::vector<sentrava::platform::StackedWindow>& above,
                                       const sentrava::platform::WindowRect& own);
  // Whether a visible foreign window that meets the overlay window lies above `top`.
  bool foreignWindowAbove(const std::vector<sentrava::platform::StackedWindow>& above,
                          const sentrava::platform::WindowRect& own, WindowHandle top);

  // For tests and the bench.
  WindowThread& windowThread() { return *thread_; }
  sentrava::platform::OwnWindow* window() { return window_.get(); }
  uint32_t style() const { return style_.load(std::memory_order_relaxed); }
  uint32_t exStyle() const { return exStyle_.load(std::memory_order_relaxed); }
  bool isAttached() const { return attached_.load(std::memory_order_relaxed); }
  bool watcherRunning() const { return watcherRunning_.load(std::memory_order_relaxed); }
  bool isDirty() const { return dirty_.load(std::memory_order_relaxed); }
  int paintCount() const { return paints_.load(std::memory_order_relaxed); }
  int regionsApplied() const { return regionsApplied_.load(std::memory_order_relaxed); }
  // Watcher passes that read the stacking order.
  int stackReads() const { return stackReads_.load(std::memory_order_relaxed); }
  bool layerTextSwitch() const { return layerText_; }
  bool htmlOverlaySwitch() const { return htmlOverlay_; }
  std::shared_ptr<HtmlOverlayCompanion> companion();
  // What the last paint drew, premultiplied ARGB (the window's picture).
  std::vector<uint32_t> lastPicture(int& width, int& height);
  // The countdown all controllers of the process share.
  static int32_t repaintCountdown();
  static void setRepaintCountdown(int32_t value);

 private:
  static void onTimer(void* context);
  static void onWatcher(void* context);
  void paint();
  void present();
  bool showOverlay(bool activate);
  bool hideOverlay();
  void onShown(bool shown);
  Rect screenClientRect() const;
  void postStyle(int index, uint32_t value);
  void postPosition(const detail::PositionRequest& request);
  void postOpacity(bool hideAndShow);
  void postRegions(std::shared_ptr<const Region> region);
  void applyStyle(int index, uint32_t value);
  void applyOpacity(bool hideAndShow);
  bool moveWindow(WindowHandle window, WindowHandle insertAfter, int x, int y, int width,
                  int height, uint32_t flags);
  bool isWindowTopmost(WindowHandle window);
  void toggleFullscreenWindow(bool on);
  void stopWatcher();
  void loadIcon();
  void setupDriverProfile();
  uint8_t alpha() const;
  sentrava::platform::WindowSystem* windows();
  RegionWindow* partnerRegionWindow();
  WindowHandle partner() const { return partner_.load(std::memory_order_relaxed); }
  WindowHandle htmlWindow() const { return html_.load(std::memory_order_relaxed); }

  // Base fields.
  std::atomic<bool> fullscreen_{false};
  std::recursive_mutex windowLock_;
  std::atomic<int32_t> fullscreenLayer_{0};
  std::mutex companionLock_;
  std::shared_ptr<HtmlOverlayCompanion> companion_;
  std::weak_ptr<OverlayOwner> owner_;
  std::mutex sinkLock_;
  std::weak_ptr<OverlayMessageSink> sink_;
  std::atomic<bool> resizable_{true}, topmost_{false};
  std::atomic<double> opacity_{1.0};
  std::atomic<bool> attached_{false};
  std::atomic<bool> watcherRunning_{false};

  // Controller fields.
  OverlayControllerOptions options_;
  std::unique_ptr<WindowThread> thread_;
  std::unique_ptr<sentrava::platform::OwnWindow> window_;
  std::atomic<WindowHandle> partner_{0}, html_{0}, browser_{0};
  bool htmlOverlay_ = true;
  bool layerText_ = false;
  MultimediaTimer timer_;
  MultimediaTimer watcher_;
  Rect savedRect_;
  std::atomic<bool> blackOnHide_{false};
  std::recursive_mutex stackLock_;
  std::shared_mutex placementLock_;
  std::shared_ptr<::Placement> placement_;
  std::shared_mutex restackLock_;
  std::shared_ptr<::Placement> restack_;
  std::atomic<uint32_t> style_{winstyle::kPopup};
  std::atomic<uint32_t> exStyle_{winstyle::kExToolWindow};
  // What the other threads read of the window: shown, kept on top, its screen rectangle.
  std::atomic<bool> visible_{false};
  std::atomic<bool> windowTopmost_{false};
  std::atomic<int32_t> windowLeft_{0}, windowTop_{0}, windowWidth_{100}, windowHeight_{100};
  // The window thread's window-system connection, the watcher's, and the partner's region.
  std::shared_ptr<sentrava::platform::WindowSystem> windows_;
  std::shared_ptr<sentrava::platform::WindowSystem> watcherWindows_;
  // What the watcher's last pass that found the chain in place saw (the watcher's own).
  struct WatchState {
    bool visible, fullscreen, topmost, windowTopmost;
    WindowHandle html, partner;
    bool operator==(const WatchState&) const = default;
  };
  std::optional<WatchState> quietPass_;
  std::atomic<int> stackReads_{0};
  std::unique_ptr<RegionWindow> overlayRegion_, partnerRegion_;
  WindowHandle partnerRegionFor_ = 0;
  // The painted picture, handed to the window thread to present.
  std::mutex paintLock_;
  std::unique_ptr<sentrava::platform::Canvas> canvas_;
  std::atomic<bool> presentPending_{false};
  std::atomic<int> paints_{0};
  std::atomic<int> regionsApplied_{0};
};

// A controller for the owner, its init run; exceptions of both are swallowed (null when the
// controller itself could not be made).
std::shared_ptr<WinRenderer> createOverlayController(std::shared_ptr<OverlayOwner> owner,
                                                     OverlayControllerOptions options = {});

}  // namespace renderer
