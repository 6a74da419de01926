#pragma once
// The capture scheduler: what the window capture does whatever way it captures a window. A
// worker thread watches the browser window, captures its pixels now and then, finds the
// video rectangle in them and tells its owner, through CaptureListener, where the overlay must
// go (a Placement). The scheduler holds the settings, the timers and the rule of when a
// capture is due, the six-state cycle it runs with the owner (who asks the page for the
// video element's geometry), the worker loop, the choice among the finder's candidates, and
// the mapping between page coordinates and window pixels. BrowserWindowCapture supplies the
// window work (the pure virtual operations).
//
// Geometries are RegionRecords (value: valid; first: the full rectangle; second: the visible
// one; bytes: the four border flags). Every wait and timer is on the process clock
// (platform::processClock, a test's ManualClock under testclock::ProcessClockScope).

#include "common/Rect.h"
#include "common/Region.h"
#include "common/RegionRecord.h"
#include "platform/Condition.h"
#include "platform/RecursiveLock.h"
#include "platform/WindowHandle.h"
#include "server/capture/VideoRectFinder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One way to know the browser window: a class-name substring and a title substring.
struct WindowSearchEntry {
  std::string className;
  std::string title;
};

// window = page × zoom + offset, per coordinate.
struct PageMapping {
  Rect offset;
  float zoom = 0;
};

// Where the overlay's windows must be.
struct Placement {
  Rect rectangle;                 // on the screen
  std::unique_ptr<Region> region;  // the visible part, in the overlay's own coordinates
  int32_t insertAfter = 0;        // the first foreign window above that overlaps; -1: none
  int32_t firstVisible = 0;       // the first visible window above the browser window
  uint8_t visible = 0;
  uint8_t flag = 1;
  int32_t value = 0;
};
// Whether two placements differ in value, visibility, insert-after or first visible window,
// rectangle or region.
bool placementsDiffer(const Placement& a, const Placement& b);

struct CaptureSettings {
  bool enabled = false;
  bool hasBrowserName = false;
  std::string browserName;
  int32_t key1[3] = {0, 0, 0};  // red, green, blue
  int32_t key2[3] = {0, 0, 0};
  // Four pairs of option bytes: force region, (unused), synchronized, use the capture program.
  uint8_t options[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  // An option is on when the settings are enabled and both bytes of its pair are non-zero.
  bool option(int pair) const { return enabled && options[pair][0] && options[pair][1]; }
};

class CaptureListener {
 public:
  virtual ~CaptureListener();
  // The scheduler wants to capture: the owner answers with captureGeometryReady.
  virtual void prepareCapture() = 0;
  // A video rectangle was found: the owner answers with confirmCapture.
  virtual void prepareConfirm() = 0;
  virtual void placementChanged(std::shared_ptr<Placement> placement) = 0;
  virtual void targetWindowFound(sentrava::platform::WindowHandle window) = 0;
};

// A stopwatch on the process clock: now in microseconds, elapsed in milliseconds.
class PerfTimer {
 public:
  PerfTimer();
  uint64_t now() const;
  double elapsed() const;
  void restart();

 private:
  uint64_t start_;
};

// The settings' keys and defaults.
namespace capturenames {
inline constexpr const char* kAverageCaptureTimeFactor = "AverageCaptureTimeFactor";
inline constexpr const char* kWaitAfterZoom = "WaitAfterZoom";
inline constexpr const char* kWaitAfterMove = "WaitAfterMove";
inline constexpr const char* kWaitAfterScroll = "WaitAfterScroll";
inline constexpr const char* kWaitAfterResize = "WaitAfterResize";
inline constexpr uint32_t kDisabledCode = 0xF70012;  // start while disabled: (1, 23, code)
}  // namespace capturenames

class CaptureScheduler {
 public:
  using WindowHandle = sentrava::platform::WindowHandle;

  explicit CaptureScheduler(std::weak_ptr<CaptureListener> listener);
  virtual ~CaptureScheduler();
  CaptureScheduler(const CaptureScheduler&) = delete;
  CaptureScheduler& operator=(const CaptureScheduler&) = delete;

  // The owner's answers (any thread).
  virtual void captureGeometryReady(const RegionRecord& page, int32_t scrollX, int32_t scrollY);
  virtual void confirmCapture(bool ok);
  virtual void updatePageGeometry(const RegionRecord& page, int32_t scrollX, int32_t scrollY);
  // Applies the settings, makes a new finder and starts the worker, and returns at once (the
  // worker waits for the browser window). Disabled settings: MoxStatusExceptionWrapper with
  // (1, 23, 0xF70012), nothing started.
  virtual void start(const CaptureSettings& settings, const std::vector<WindowHandle>& ownWindows);
  // Ends the worker (and a wait for the browser window) and joins it.
  virtual void stop(bool reset);
  virtual void setMonitorMode(int32_t ignored, bool on);
  virtual void onDisplayChange(int32_t kind) = 0;
  virtual void runLocked(const std::function<void()>& function) = 0;

  // The cycle.
  void setState(int32_t state);
  int32_t state() const;
  virtual void requestCapture();
  virtual void requestConfirm();
  virtual bool captureDue();
  virtual void markCaptured();
  virtual bool capturedAreaUsable();
  // A mapping of zoom 0 when the page's visible height is not positive or the zoom is not a
  // finite number: the step then takes it as out of state.
  virtual PageMapping computeMapping(const RegionRecord& found, const RegionRecord& page);
  virtual std::shared_ptr<RegionRecord> composeResult(std::shared_ptr<RegionRecord> found,
                                                      std::shared_ptr<RegionRecord> page,
                                                      std::shared_ptr<PageMapping> mapping);
  virtual bool pickVideoRect(std::vector<RegionRecord> candidates);
  virtual bool isAcceptable(const RegionRecord& candidate);
  // One step of the cycle; the composed result.
  std::shared_ptr<RegionRecord> step(bool active);

  bool isRunning() const { return running_; }
  bool isSynchronized() const { return synchronized_; }
  std::shared_ptr<RegionRecord> foundGeometry() const { return found_; }
  void setFoundGeometry(std::shared_ptr<RegionRecord> found) { found_ = std::move(found); }
  std::shared_ptr<RegionRecord> pageGeometry() const;
  std::shared_ptr<RegionRecord> pageGeometryAtCapture() const;
  std::shared_ptr<PageMapping> pageMapping() const { return pageMapping_; }
  const std::vector<double>& captureTimes() const { return history_; }

 protected:
  // The window work, numbered as the design's table of operations.
  virtual void waitForTarget() = 0;                                       // 9
  virtual void startWorker(const std::vector<WindowHandle>& ownWindows);  // 10
  virtual void newPlacement() = 0;                                        // 11
  virtual void raisePriority() = 0;                                       // 12
  virtual bool analyse() = 0;                                             // 13
  virtual void rememberTarget() = 0;                                      // 14
  virtual void findTarget() = 0;                                          // 15
  virtual bool targetChanged() = 0;                                       // 16
  virtual void monitorPlacement() = 0;                                    // 17
  virtual bool queryTarget(bool& exists, bool& visible, bool& titleMatches, Rect& window) = 0;
  virtual void resetCapture();                                            // 19
  virtual void hidePlacement() = 0;                                       // 20
  virtual void updatePlacement(const RegionRecord& result, const Rect& window) = 0;  // 21
  virtual void afterStep() {}                                             // 22
  virtual void endRun() = 0;                                              // 23
  virtual bool placementChanged() = 0;                                    // 24
  virtual bool restackNeeded() = 0;                                       // 25

  // The worker's loop.
  void run();
  // Sleeps up to `milliseconds` of the process clock; false when the worker is being stopped.
  bool pause(int milliseconds);
  std::shared_ptr<CaptureListener> lockListener() const { return listener_.lock(); }
  void addCaptureTime(double milliseconds);

  std::atomic<bool> monitorMode_{false};
  std::weak_ptr<CaptureListener> listener_;
  std::shared_ptr<VideoRectFinder> finder_;
  std::atomic<bool> running_{false};
  std::thread worker_;
  std::string browserName_;
  std::list<WindowSearchEntry> searchList_;
  KeyColor key1_, key2_;
  bool forceRegion_ = false;
  std::shared_ptr<RegionRecord> pageGeometry_;
  mutable std::mutex pageGeometryLock_;
  std::shared_ptr<RegionRecord> pageAtCapture_;
  mutable std::mutex pageAtCaptureLock_;
  std::shared_ptr<RegionRecord> found_;
  int32_t scrollX_ = 0, scrollY_ = 0;
  int32_t state_ = 0;
  mutable std::recursive_mutex stateLock_;
  PerfTimer lastCaptureTimer_, inStateTimer_, idleTimer_, captureDurationTimer_, zoomTimer_,
      moveTimer_, resizeTimer_, scrollTimer_;
  std::shared_ptr<PageMapping> pageMapping_;
  bool lastFound_ = false;  // the result of the last analysis
  bool synchronized_ = false;
  std::vector<double> history_;  // the last 10 capture durations, oldest overwritten first
  size_t historyNext_ = 0;
  int32_t averageCaptureTimeFactor_, waitAfterZoom_, waitAfterMove_, waitAfterScroll_,
      waitAfterResize_;
  int32_t lostCounter_ = 0, noChangeCounter_ = 0;
  bool lost_ = false, sleepNext_ = false;
  std::shared_ptr<Placement> current_, previous_;

 private:
  sentrava::platform::RecursiveLock pauseLock_;
  sentrava::platform::Condition pauseWake_;
  bool stopping_ = false;  // under pauseLock_
};
