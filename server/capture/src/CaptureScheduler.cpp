#include "server/capture/CaptureScheduler.h"

#include "common/Exceptions.h"
#include "common/MoxConfig.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace sp = sentrava::platform;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

constexpr double kIdleBeforeRequest = 200;  // ms in state 0 before a capture is requested
constexpr double kAnswerWait = 1000;        // ms the owner has to answer
constexpr double kDueCap = 1000;            // the due limit never exceeds this many ms
constexpr size_t kHistory = 10;
constexpr int kLostIterations = 50;
constexpr int kUnchangedIterations = 25;
constexpr int kIdleSleepMs = 10;
constexpr double kRatioTolerance = 0.05;  // of width over height, page against found

bool nonEmpty(const Rect& r) { return r.right - r.left > 0 && r.bottom - r.top > 0; }

int32_t setting(const char* key, int32_t fallback) {
  return MoxConfig::optionalInt(key, fallback, INT_MIN, INT_MAX, false);
}

}  // namespace

CaptureListener::~CaptureListener() = default;

bool placementsDiffer(const Placement& a, const Placement& b) {
  return a.value != b.value || a.visible != b.visible || a.insertAfter != b.insertAfter ||
         a.firstVisible != b.firstVisible || a.rectangle != b.rectangle ||
         !regionsEqual(a.region.get(), b.region.get());
}

PerfTimer::PerfTimer() : start_(now()) {}

uint64_t PerfTimer::now() const {
  return static_cast<uint64_t>(sp::processClock().now().count()) / 1000;
}

double PerfTimer::elapsed() const { return static_cast<double>(now() - start_) / 1000; }

void PerfTimer::restart() { start_ = now(); }

CaptureScheduler::CaptureScheduler(std::weak_ptr<CaptureListener> listener)
    : listener_(std::move(listener)),
      averageCaptureTimeFactor_(setting(capturenames::kAverageCaptureTimeFactor, 3)),
      waitAfterZoom_(setting(capturenames::kWaitAfterZoom, 200)),
      waitAfterMove_(setting(capturenames::kWaitAfterMove, 200)),
      waitAfterScroll_(setting(capturenames::kWaitAfterScroll, 200)),
      waitAfterResize_(setting(capturenames::kWaitAfterResize, 200)) {
  pauseLock_.init();
  pauseWake_.init();
}

CaptureScheduler::~CaptureScheduler() {
  // A subclass stops its worker in its own destructor (the worker calls its operations);
  // this is the last guard.
  running_ = false;
  if (worker_.joinable()) worker_.join();
  pauseWake_.destroy();
  pauseLock_.destroy();
}

// --- the owner's answers ----------------------------------------------------------------------

std::shared_ptr<RegionRecord> CaptureScheduler::pageGeometry() const {
  std::lock_guard lock(pageGeometryLock_);
  return pageGeometry_;
}

std::shared_ptr<RegionRecord> CaptureScheduler::pageGeometryAtCapture() const {
  std::lock_guard lock(pageAtCaptureLock_);
  return pageAtCapture_;
}

void CaptureScheduler::captureGeometryReady(const RegionRecord& page, int32_t scrollX,
                                            int32_t scrollY) {
  std::lock_guard state(stateLock_);
  if (state_ != 1) {
    setState(0);
    return;
  }
  {
    std::lock_guard lock(pageAtCaptureLock_);
    pageAtCapture_ = std::make_shared<RegionRecord>(page);
  }
  {
    std::lock_guard lock(pageGeometryLock_);
    pageGeometry_ = std::make_shared<RegionRecord>(page);
  }
  if (scrollX != scrollX_ || scrollY != scrollY_) {
    scrollX_ = scrollX;
    scrollY_ = scrollY;
    scrollTimer_.restart();
  }
  setState(2);
}

void CaptureScheduler::confirmCapture(bool ok) {
  std::lock_guard state(stateLock_);
  setState(state_ == 3 && ok ? 4 : 0);
}

void CaptureScheduler::updatePageGeometry(const RegionRecord& page, int32_t scrollX,
                                          int32_t scrollY) {
  std::lock_guard state(stateLock_);
  if (state_ >= 2 && state_ <= 4) setState(0);
  {
    std::lock_guard lock(pageGeometryLock_);
    pageGeometry_ = std::make_shared<RegionRecord>(page);
  }
  if (scrollX != scrollX_ || scrollY != scrollY_) {
    scrollX_ = scrollX;
    scrollY_ = scrollY;
    scrollTimer_.restart();
  }
}

void CaptureScheduler::start(const CaptureSettings& settings,
                             const std::vector<WindowHandle>& ownWindows) {
  if (!settings.enabled)
    throw MoxStatusExceptionWrapper(MoxStatus(MoxStatusVal(1, 23, capturenames::kDisabledCode)));
  if (settings.hasBrowserName) browserName_ = settings.browserName;
  key1_.set(settings.key1[0], settings.key1[1], settings.key1[2], 1);
  key2_.set(settings.key2[0], settings.key2[1], settings.key2[2], 1);
  forceRegion_ = settings.option(0);
  synchronized_ = settings.option(2);
  finder_ = std::make_shared<VideoRectFinder>(key1_, key2_);
  pauseLock_.lock();
  stopping_ = false;
  pauseLock_.unlock();
  running_ = true;
  // The worker waits for the browser window itself: a caller's thread never waits on it.
  startWorker(ownWindows);
}

void CaptureScheduler::startWorker(const std::vector<WindowHandle>&) {
  worker_ = std::thread([this] {
    waitForTarget();
    if (running_) run();
  });
}

void CaptureScheduler::stop(bool) {
  running_ = false;
  pauseLock_.lock();
  stopping_ = true;
  pauseWake_.broadcast();
  pauseLock_.unlock();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void CaptureScheduler::setMonitorMode(int32_t, bool on) { monitorMode_ = on; }

bool CaptureScheduler::pause(int milliseconds) {
  sp::MonotonicClock& clock = sp::processClock();
  const sp::MonotonicTime deadline = clock.now() + std::chrono::milliseconds(milliseconds);
  pauseLock_.lock();
  while (!stopping_ && clock.now() < deadline)
    if (pauseWake_.waitUntil(pauseLock_, deadline) == sp::WaitResult::kFailed) break;
  bool going = !stopping_;
  pauseLock_.unlock();
  return going;
}

// --- the cycle --------------------------------------------------------------------------------

void CaptureScheduler::setState(int32_t state) {
  std::lock_guard lock(stateLock_);
  if (state == state_) return;
  state_ = state;
  inStateTimer_.restart();
  if (state == 0) idleTimer_.restart();
}

int32_t CaptureScheduler::state() const {
  std::lock_guard lock(stateLock_);
  return state_;
}

void CaptureScheduler::requestCapture() {
  std::shared_ptr<CaptureListener> listener = lockListener();
  if (!listener) return;
  setState(1);
  listener->prepareCapture();
}

void CaptureScheduler::requestConfirm() {
  std::shared_ptr<CaptureListener> listener = lockListener();
  if (!listener) return;
  setState(3);
  listener->prepareConfirm();
}

void CaptureScheduler::markCaptured() { lastCaptureTimer_.restart(); }

void CaptureScheduler::addCaptureTime(double milliseconds) {
  if (history_.size() < kHistory) {
    history_.push_back(milliseconds);
  } else {
    history_[historyNext_] = milliseconds;
    historyNext_ = (historyNext_ + 1) % kHistory;
  }
}

bool CaptureScheduler::captureDue() {
  double average = 0;
  if (!history_.empty()) {
    for (double d : history_) average += d;
    average /= static_cast<double>(history_.size());
  }
  double limit = std::min(averageCaptureTimeFactor_ * average, kDueCap);
  return lastCaptureTimer_.elapsed() > limit && moveTimer_.elapsed() > waitAfterMove_ &&
         resizeTimer_.elapsed() > waitAfterResize_ && scrollTimer_.elapsed() > waitAfterScroll_ &&
         zoomTimer_.elapsed() > waitAfterZoom_;
}

bool CaptureScheduler::capturedAreaUsable() { return true; }

void CaptureScheduler::resetCapture() {
  lostCounter_ = 0;
  noChangeCounter_ = 0;
  lost_ = false;
  sleepNext_ = false;
}

PageMapping CaptureScheduler::computeMapping(const RegionRecord& found, const RegionRecord& page) {
  PageMapping mapping;
  const int32_t pageHeight = page.second.bottom - page.second.top;
  const int32_t foundHeight = found.second.bottom - found.second.top;
  if (pageHeight <= 0) return mapping;  // no zoom from a page of no height
  float zoom = static_cast<float>(foundHeight) / static_cast<float>(pageHeight);
  if (!std::isfinite(zoom)) return mapping;
  mapping.zoom = zoom;
  mapping.offset = found.second - page.second.scaled(zoom);
  return mapping;
}

std::shared_ptr<RegionRecord> CaptureScheduler::composeResult(std::shared_ptr<RegionRecord> found,
                                                              std::shared_ptr<RegionRecord> page,
                                                              std::shared_ptr<PageMapping> mapping) {
  if (page && mapping) {
    auto result = std::make_shared<RegionRecord>(*page);
    result->value = nonEmpty(page->second);
    result->first = result->first.scaled(mapping->zoom);
    result->second = result->second.scaled(mapping->zoom);
    // The right edge takes the left offset and the bottom edge the bottom offset.
    result->first.left += mapping->offset.left;
    result->first.top += mapping->offset.top;
    result->first.right += mapping->offset.left;
    result->first.bottom += mapping->offset.bottom;
    result->second += mapping->offset;
    return result;
  }
  if (found) return found;
  return std::make_shared<RegionRecord>();
}

bool CaptureScheduler::pickVideoRect(std::vector<RegionRecord> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RegionRecord& a, const RegionRecord& b) {
                     return a.secondArea() < b.secondArea();
                   });
  while (!candidates.empty() && !isAcceptable(candidates.back())) candidates.pop_back();
  if (candidates.empty()) {
    found_.reset();
    return false;
  }
  found_ = std::make_shared<RegionRecord>(candidates.back());
  return true;
}

bool CaptureScheduler::isAcceptable(const RegionRecord& candidate) {
  if (candidate.byteSum() > 0) return true;
  std::shared_ptr<RegionRecord> atCapture = pageGeometryAtCapture();
  if (synchronized_ && atCapture)
    return std::fabs(1.0 - candidate.secondAspect() / atCapture->secondAspect()) < kRatioTolerance;
  std::shared_ptr<RegionRecord> page = pageGeometry();
  return !page || nonEmpty(page->second);
}

std::shared_ptr<RegionRecord> CaptureScheduler::step(bool active) {
  if (!active) setState(0);
  std::shared_ptr<RegionRecord> page;
  if (!synchronized_) {
    lastFound_ = analyse();
  } else {
    page = pageGeometry();
    switch (state()) {
      case 0:
        if (idleTimer_.elapsed() > kIdleBeforeRequest) requestCapture();
        break;
      case 1:
      case 3:
        if (inStateTimer_.elapsed() > kAnswerWait) setState(0);
        break;
      case 2: {
        captureDurationTimer_.restart();
        lastFound_ = analyse();
        double took = captureDurationTimer_.elapsed();
        if (took < kAnswerWait) addCaptureTime(took);
        if (lastFound_) requestConfirm();
        else setState(0);
        break;
      }
      case 4: {
        std::lock_guard lock(stateLock_);
        if (capturedAreaUsable()) {
          std::shared_ptr<RegionRecord> atCapture = pageGeometryAtCapture();
          PageMapping mapping = computeMapping(found_ ? *found_ : RegionRecord(),
                                               atCapture ? *atCapture : RegionRecord());
          if (mapping.zoom > 0) {
            setState(5);
            if (pageMapping_ && (pageMapping_->zoom != mapping.zoom || std::isnan(pageMapping_->zoom)))
              zoomTimer_.restart();
            pageMapping_ = std::make_shared<PageMapping>(mapping);
            markCaptured();
          } else {
            setState(0);
          }
        } else if (pageMapping_) {
          setState(5);
          markCaptured();
        } else {
          setState(0);
        }
        break;
      }
      case 5:
        if (captureDue()) requestCapture();
        break;
    }
  }
  std::shared_ptr<RegionRecord> result =
      composeResult(found_, synchronized_ && active ? page : nullptr, pageMapping_);
  result->value = result->value && lastFound_;
  return result;
}

// --- the worker -------------------------------------------------------------------------------

void CaptureScheduler::run() {
  raisePriority();
  resetCapture();
  Rect currentRect, previousRect;
  bool first = true;
  while (running_) {
    previous_ = current_;
    newPlacement();
    if (sleepNext_) {
      sleepNext_ = false;
      if (!pause(kIdleSleepMs)) break;
    }
    if (monitorMode_) {
      if (first) {
        monitorPlacement();
        first = false;
      }
      sleepNext_ = true;
      continue;
    }
    first = true;
    previousRect = currentRect;
    bool exists = false, visible = false, titleMatches = false;
    queryTarget(exists, visible, titleMatches, currentRect);
    if (!exists || !titleMatches) {
      if (!lost_) {
        rememberTarget();
        findTarget();
        if (targetChanged()) continue;
        lost_ = true;
        hidePlacement();
        sleepNext_ = true;
      } else {
        if (++lostCounter_ > kLostIterations) {
          lostCounter_ = 0;
          lost_ = false;
        }
        hidePlacement();
        sleepNext_ = true;
      }
      continue;
    }
    if (!visible) {
      hidePlacement();
      sleepNext_ = true;
      continue;
    }
    if (currentRect.left != previousRect.left || currentRect.top != previousRect.top)
      moveTimer_.restart();
    if (currentRect.right - currentRect.left != previousRect.right - previousRect.left ||
        currentRect.bottom - currentRect.top != previousRect.bottom - previousRect.top)
      resizeTimer_.restart();
    std::shared_ptr<RegionRecord> result = step(true);
    updatePlacement(*result, currentRect);
    afterStep();
    if (placementChanged() || restackNeeded()) {
      noChangeCounter_ = 0;
      if (std::shared_ptr<CaptureListener> listener = lockListener())
        listener->placementChanged(current_);
    } else if (++noChangeCounter_ > kUnchangedIterations) {
      noChangeCounter_ = kUnchangedIterations;
      sleepNext_ = true;
    }
  }
  endRun();
}
