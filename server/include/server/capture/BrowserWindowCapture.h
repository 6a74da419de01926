#pragma once
// The browser window capture: the window work of the capture scheduler. It finds the browser
// window that shows the page (by the search list it is made with), watches whether it exists,
// is shown and still shows the page, captures its pixels (as shown, as drawn whatever covers
// it, from the screen, or through the capture program), finds the video rectangle in them and
// turns the result into the overlay's Placement: a screen rectangle, a clipping region, and
// where the overlay must sit among the windows above the browser's.
//
// Everything runs on the scheduler's worker thread except start, stop and the owner's calls.
// The window system is the X11 one unless another is given (the tests' in-memory one).

#include "common/LayeredSurface.h"
#include "platform/WindowSystem.h"
#include "server/capture/CaptureScheduler.h"
#include "server/capture/PictarManager.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capturenames {
// The switch that always captures through the capture program (where a capture path is
// chosen by it), default false.
inline constexpr const char* kUseCaptureProgramKey = "WindowCapture.useCaptureProgram";
inline constexpr int kTitleCharacters = 99;  // of a 100-character buffer
inline constexpr int kSearchPauseMs = 500;
inline constexpr int kPrintRuleAnalyses = 50;
inline constexpr int kEdgeMargin = 10;
inline constexpr int kRightTrim = 5;
}  // namespace capturenames

// A capture made in this process: the capture surface's pixels, no insets.
class InProcessCaptureResult final : public Pictar::CaptureResult {
 public:
  InProcessCaptureResult(int32_t width, int32_t height, const uint32_t* pixels)
      : width_(width), height_(height), pixels_(pixels) {}
  int32_t getLeftInset() const override { return 0; }
  int32_t getTopInset() const override { return 0; }
  int32_t getRightInset() const override { return 0; }
  int32_t getBottomInset() const override { return 0; }
  int32_t getWidth() const override { return width_; }
  int32_t getHeight() const override { return height_; }
  int32_t getRowPixels() const override { return width_; }
  const uint32_t* getPixels() const override { return pixels_; }

 private:
  int32_t width_, height_;
  const uint32_t* pixels_;
};

// How a window is captured.
enum CaptureMode : int {
  kCaptureShown = 0,     // as it shows (or as drawn, when the print rule says so)
  kCapturePrinted = 1,   // as drawn, whatever covers it
  kCaptureScreen = 2,    // from the screen at its rectangle
  kCaptureProgram = 3,   // through the capture program
};

class BrowserWindowCapture : public CaptureScheduler,
                             public std::enable_shared_from_this<BrowserWindowCapture> {
 public:
  BrowserWindowCapture(std::weak_ptr<CaptureListener> listener,
                       std::list<WindowSearchEntry> searchList,
                       std::shared_ptr<sentrava::platform::WindowSystem> windows);
  ~BrowserWindowCapture() override;

  void start(const CaptureSettings& settings, const std::vector<WindowHandle>& ownWindows) override;
  void stop(bool reset) override;
  void onDisplayChange(int32_t kind) override;
  void runLocked(const std::function<void()>& function) override;

  // The window work, reachable for the tests.
  std::shared_ptr<Pictar::CaptureResult> captureWindow(WindowHandle window, int mode);
  bool shouldUsePrintWindow(const Rect& window);
  // The runs of exactly colour a or b (low 24 bits) of each row of `area` (right and bottom
  // exclusive) as a region relative to the area's corner; null when nothing else lies there.
  static std::unique_ptr<Region> keyColorRegion(const uint32_t* pixels, int32_t rowLength,
                                                const Rect& area, const KeyColor& a,
                                                const KeyColor& b);
  // The Z-order walk from the target up: whether a restack is needed; the first foreign
  // window that meets the overlay and the first visible window above are kept.
  bool findWindowAbove(WindowHandle target);
  bool titleMatches();
  bool analyse() override;
  void findTarget() override;
  bool queryTarget(bool& exists, bool& visible, bool& titleMatches, Rect& window) override;
  void updatePlacement(const RegionRecord& result, const Rect& window) override;
  void hidePlacement() override;
  void monitorPlacement() override;
  void newPlacement() override;
  bool capturedAreaUsable() override;
  bool placementChanged() override;
  bool restackNeeded() override { return restackNeeded_; }

  WindowHandle target() const { return target_; }
  WindowHandle childWindow() const { return child_; }
  const std::string& matchedTitle() const { return matchedTitle_; }
  std::shared_ptr<Placement> currentPlacement() const { return current_; }
  WindowHandle foundAbove() const { return foundAbove_; }
  WindowHandle firstVisibleAbove() const { return firstVisible_; }
  const Region* keyRegion() const { return keyColorRegion_.get(); }
  const Rect& foundRect() const { return foundRect_; }
  void setCaptureProgram(Pictar::PictarSettings settings) { pictarSettings_ = std::move(settings); }
  std::shared_ptr<Pictar::PictarManager> captureClient() const { return captureClient_; }
  // For the tests of the area check: what the last analysis left.
  void setCaptureState(const Rect& found, const Rect& insets, int32_t width, int32_t height);
  void setOwnWindows(const std::vector<WindowHandle>& windows) { ownWindows_ = windows; }

 protected:
  void waitForTarget() override;
  void startWorker(const std::vector<WindowHandle>& ownWindows) override;
  void raisePriority() override;
  void rememberTarget() override { previousTarget_ = target_; }
  bool targetChanged() override { return target_ != 0 && target_ != previousTarget_; }
  void resetCapture() override;
  void endRun() override;

 private:
  WindowHandle overlayWindow() const { return ownWindows_.empty() ? 0 : ownWindows_[0]; }
  bool isOwn(WindowHandle window) const;

  std::shared_ptr<sentrava::platform::WindowSystem> windows_;
  WindowHandle target_ = 0, child_ = 0, previousTarget_ = 0;
  std::vector<WindowHandle> ownWindows_;  // overlay, partner, HTML overlay
  LayeredSurface captureSurface_;
  std::shared_ptr<Pictar::PictarManager> captureClient_;
  Pictar::PictarSettings pictarSettings_;
  bool useCaptureProgram_ = false;
  std::unique_ptr<Region> keyColorRegion_;
  Rect foundRect_, insets_;
  int32_t captureWidth_ = 0, captureHeight_ = 0;
  std::string matchedTitle_;
  int32_t systemFlag_ = 0;  // the optional system query has no counterpart here
  bool isExplorer_ = false;
  float scaleX_ = 1.0f, scaleY_ = 1.0f;
  bool restackNeeded_ = false;
  std::mutex windowStateLock_;
  bool severalMonitors_ = false, configurationSwitch_ = false, serverOption_ = false;
  Rect previousWindowRect_;
  int32_t edgeCounters_[4] = {0, 0, 0, 0};  // left, right, top, bottom
  bool edgeFlags_[4] = {false, false, false, false};
  int32_t awareness_ = 0;
  WindowHandle foundAbove_ = 0, firstVisible_ = 0;
};

// More than one monitor.
bool hasSeveralMonitors(sentrava::platform::WindowSystem& windows);

// A window capture for the listener over the window system (the X11 one when none is given).
std::shared_ptr<BrowserWindowCapture> createWindowCapture(
    std::shared_ptr<CaptureListener> listener, std::list<WindowSearchEntry> searchList = {},
    std::shared_ptr<sentrava::platform::WindowSystem> windows = nullptr);
