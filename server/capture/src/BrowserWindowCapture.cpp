#include "server/capture/BrowserWindowCapture.h"

#include "common/MoxConfig.h"
#include "common/WindowsHelpers.h"
#include "platform/FakeWindowSystem.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <sched.h>

namespace sp = sentrava::platform;
using namespace capturenames;

namespace {

constexpr const char* kExplorer = "Explorer";
constexpr const char* kChrome = "Chrome";

std::string cut(std::string text) {
  if (text.size() > static_cast<size_t>(kTitleCharacters)) text.resize(kTitleCharacters);
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Rect toRect(const sp::WindowRect& r) { return {r.left, r.top, r.right, r.bottom}; }

bool intersects(const Rect& a, const Rect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

std::unique_ptr<Region> moved(const Region& region, int32_t dx, int32_t dy) {
  std::vector<Rect> rects = region.rects();
  for (Rect& r : rects) r += Rect(dx, dy, dx, dy);
  return std::make_unique<Region>(rects);
}

}  // namespace

bool hasSeveralMonitors(sp::WindowSystem& windows) { return windows.monitors().size() > 1; }

std::shared_ptr<BrowserWindowCapture> createWindowCapture(std::shared_ptr<CaptureListener> listener,
                                                          std::list<WindowSearchEntry> searchList,
                                                          std::shared_ptr<sp::WindowSystem> windows) {
  if (!windows) windows = sp::makeX11WindowSystem();
  // Without a display nothing can be found: the capture runs over an empty window system.
  if (!windows) windows = std::make_shared<sp::FakeWindowSystem>();
  return std::make_shared<BrowserWindowCapture>(listener, std::move(searchList), std::move(windows));
}

BrowserWindowCapture::BrowserWindowCapture(std::weak_ptr<CaptureListener> listener,
                                           std::list<WindowSearchEntry> searchList,
                                           std::shared_ptr<sp::WindowSystem> windows)
    : CaptureScheduler(std::move(listener)), windows_(std::move(windows)) {
  searchList_ = std::move(searchList);
  severalMonitors_ = hasSeveralMonitors(*windows_);
  configurationSwitch_ = MoxConfig::optionalBool(kUseCaptureProgramKey, false);
}

BrowserWindowCapture::~BrowserWindowCapture() { CaptureScheduler::stop(false); }

void BrowserWindowCapture::start(const CaptureSettings& settings,
                                 const std::vector<WindowHandle>& ownWindows) {
  serverOption_ = settings.enabled && settings.option(3);
  CaptureScheduler::start(settings, ownWindows);
}

void BrowserWindowCapture::stop(bool reset) {
  CaptureScheduler::stop(reset);
  if (reset) resetCapture();
}

void BrowserWindowCapture::onDisplayChange(int32_t kind) {
  if (kind == 0) severalMonitors_ = hasSeveralMonitors(*windows_);
  if (kind == 1) monitorMode_ = false;
}

void BrowserWindowCapture::runLocked(const std::function<void()>& function) {
  if (!function) throw std::bad_function_call();
  std::lock_guard lock(windowStateLock_);
  function();
}

void BrowserWindowCapture::waitForTarget() {
  while (running_) {
    findTarget();
    if (target_ != 0) return;
    if (!pause(kSearchPauseMs)) return;
  }
}

void BrowserWindowCapture::startWorker(const std::vector<WindowHandle>& ownWindows) {
  ownWindows_ = ownWindows;
  CaptureScheduler::startWorker(ownWindows);
}

void BrowserWindowCapture::raisePriority() {
  // Best effort: the scheduler's highest priority for this thread's policy; refusals stand.
  int policy = 0;
  sched_param parameters{};
  if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0) return;
  parameters.sched_priority = sched_get_priority_max(policy);
  pthread_setschedparam(pthread_self(), policy, &parameters);
}

void BrowserWindowCapture::newPlacement() {
  current_ = std::make_shared<Placement>();
  current_->visible = 1;
  current_->insertAfter = -1;
  restackNeeded_ = false;
}

bool BrowserWindowCapture::isOwn(WindowHandle window) const {
  if (window == target_) return true;
  if (std::find(ownWindows_.begin(), ownWindows_.end(), window) != ownWindows_.end()) return true;
  return captureClient_ && window != 0 && window == captureClient_->serverWindow();
}

// --- finding and watching the browser window ---------------------------------------------------

void BrowserWindowCapture::findTarget() {
  WindowHandle found = 0;
  auto matching = searchList_.end();
  std::vector<WindowHandle> windows = windows_->topLevelWindows();
  for (auto entry = searchList_.begin(); entry != searchList_.end() && found == 0; ++entry) {
    for (WindowHandle window : windows) {
      std::string title = cut(windows_->title(window));
      if (title.empty() || !contains(title, entry->title)) continue;
      if (!contains(cut(windows_->className(window)), entry->className)) continue;
      if (!windows_->hasCaption(window)) continue;
      found = window;
      matching = entry;
      matchedTitle_ = entry->title;
      break;
    }
  }
  // The class chain: each later entry names a child below the one before.
  WindowHandle child = 0;
  if (found != 0 && searchList_.size() >= 2) {
    child = found;
    for (auto entry = std::next(matching); entry != searchList_.end(); ++entry)
      child = windows_->findChild(child, entry->className);
  }
  target_ = found;
  child_ = child;
  if (std::shared_ptr<CaptureListener> listener = lockListener()) listener->targetWindowFound(target_);
}

bool BrowserWindowCapture::titleMatches() {
  std::string title = cut(windows_->title(target_));
  return !title.empty() && contains(title, matchedTitle_);
}

bool BrowserWindowCapture::queryTarget(bool& exists, bool& visible, bool& matches, Rect& window) {
  exists = visible = matches = false;
  window = Rect();
  exists = windows_->exists(target_);
  if (!exists) return false;
  if (!windows_->isVisible(target_) || windows_->isMinimized(target_)) return false;
  visible = true;
  matches = titleMatches();
  if (!matches) return false;
  sp::WindowRect rect;
  if (windows_->windowRect(isExplorer_ ? child_ : target_, rect)) window = toRect(rect);
  if (!restackNeeded_) {
    restackNeeded_ = findWindowAbove(target_);
    current_->firstVisible = static_cast<int32_t>(firstVisible_);
  } else {
    foundAbove_ = 0;  // the walk is skipped
  }
  const bool overlayTopmost = windows_->isTopmost(overlayWindow());
  if (foundAbove_ != 0) {
    current_->insertAfter = static_cast<int32_t>(foundAbove_);
    if (overlayTopmost) restackNeeded_ = true;
  } else {
    current_->insertAfter = -1;
    if (!overlayTopmost) restackNeeded_ = true;
  }
  return true;
}

bool BrowserWindowCapture::findWindowAbove(WindowHandle target) {
  std::lock_guard lock(windowStateLock_);
  sp::WindowRect overlay{};
  windows_->windowRect(overlayWindow(), overlay);
  const Rect overlayRect = toRect(overlay);
  firstVisible_ = 0;
  foundAbove_ = 0;
  bool overlaySeen = false, htmlSeen = false;
  const WindowHandle html = ownWindows_.size() > 2 ? ownWindows_[2] : 0;
  for (WindowHandle w = windows_->windowAbove(target); w != 0; w = windows_->windowAbove(w)) {
    if (!windows_->isVisible(w)) continue;
    if (firstVisible_ == 0) firstVisible_ = w;
    if (isOwn(w)) {
      if (w == html) htmlSeen = true;
      if (w == overlayWindow()) overlaySeen = true;
      continue;
    }
    sp::WindowRect rect;
    if (windows_->windowRect(w, rect) && intersects(toRect(rect), overlayRect)) {
      foundAbove_ = w;
      break;
    }
  }
  return !(overlaySeen && htmlSeen);
}

// --- capturing --------------------------------------------------------------------------------

std::shared_ptr<Pictar::CaptureResult> BrowserWindowCapture::captureWindow(WindowHandle window,
                                                                          int mode) {
  if (windows_->isMinimized(window)) return nullptr;
  std::shared_ptr<Pictar::CaptureResult> result;
  if (mode == kCaptureProgram) {
    if (!captureClient_)
      captureClient_ = std::make_shared<Pictar::PictarManager>(synchronized_, pictarSettings_);
    result = captureClient_->capture(window, ownWindows_.data(),
                                     static_cast<int>(std::min<size_t>(ownWindows_.size(), 3)));
  } else {
    sp::WindowRect r;
    if (!windows_->windowRect(window, r)) return nullptr;
    Rect scaled(static_cast<int32_t>(r.left / scaleX_), static_cast<int32_t>(r.top / scaleY_),
                static_cast<int32_t>(r.right / scaleX_), static_cast<int32_t>(r.bottom / scaleY_));
    int32_t w = std::abs(scaled.right - scaled.left), h = std::abs(scaled.bottom - scaled.top);
    if (w == 0 || h == 0) return nullptr;
    if (captureSurface_.width() != w || captureSurface_.height() != h) {
      if (!captureSurface_.create(nullptr, w, h)) return nullptr;
    }
    sp::PixelView target{captureSurface_.pixels(), w, h, w};
    bool copied = false;
    switch (mode) {
      case kCaptureShown:
        copied = windows_->copyPixels(window,
                                      shouldUsePrintWindow(scaled) ? sp::PixelSource::kContents
                                                                   : sp::PixelSource::kShown,
                                      {0, 0, w, h}, target);
        break;
      case kCapturePrinted:
        copied = windows_->copyPixels(window, sp::PixelSource::kContents, {0, 0, w, h}, target);
        break;
      case kCaptureScreen:
        copied = windows_->copyPixels(window, sp::PixelSource::kScreen,
                                      {scaled.left, scaled.top, scaled.left + w, scaled.top + h}, target);
        // The system's screen copy leaves layered windows out, ours among them; X has no such
        // copy, so where one of our windows covers the window its own pixels are read instead
        // (else our overlay over the video area hides the key colour it is placed by).
        for (WindowHandle own : ownWindows_) {
          sp::WindowRect o{};
          if (!copied || own == 0 || !windows_->isVisible(own) || !windows_->windowRect(own, o))
            continue;
          const int32_t left = std::max(o.left, scaled.left), top = std::max(o.top, scaled.top);
          const int32_t right = std::min(o.right, scaled.left + w);
          const int32_t bottom = std::min(o.bottom, scaled.top + h);
          if (left >= right || top >= bottom) continue;
          const int32_t x = left - scaled.left, y = top - scaled.top;
          windows_->copyPixels(window, sp::PixelSource::kContents,
                               {x, y, x + (right - left), y + (bottom - top)},
                               {target.pixels + size_t(y) * w + x, right - left, bottom - top, w});
        }
        break;
      default: return nullptr;
    }
    if (!copied) return nullptr;
    result = std::make_shared<InProcessCaptureResult>(w, h, captureSurface_.pixels());
  }
  if (windows_->isMinimized(window)) return nullptr;
  return result;
}

bool BrowserWindowCapture::shouldUsePrintWindow(const Rect& w) {
  if (w != previousWindowRect_) {
    std::fill(std::begin(edgeCounters_), std::end(edgeCounters_), 0);
    const Rect& p = previousWindowRect_;
    if (w.right - w.left != p.right - p.left) {
      edgeFlags_[0] = w.left != p.left;
      edgeFlags_[1] = w.right != p.right;
    }
    if (w.bottom - w.top != p.bottom - p.top) {
      edgeFlags_[2] = w.top != p.top;
      edgeFlags_[3] = w.bottom != p.bottom;
    }
    previousWindowRect_ = w;
    return false;
  }
  bool any = edgeFlags_[0] || edgeFlags_[1] || edgeFlags_[2] || edgeFlags_[3];
  if (!any || !found_) return false;
  const Rect f = found_->first;
  bool tested = false, near = false;
  const bool nearEdge[4] = {f.left < kEdgeMargin, (w.right - w.left) - f.right < kEdgeMargin,
                            f.top < kEdgeMargin, (w.bottom - w.top) - f.bottom < kEdgeMargin};
  for (int side = 0; side < 4; ++side) {
    if (!edgeFlags_[side]) continue;
    if (++edgeCounters_[side] % kPrintRuleAnalyses == 0) {
      edgeFlags_[side] = false;
      tested = true;
      near = near || nearEdge[side];
    }
  }
  return tested && near;
}

bool BrowserWindowCapture::analyse() {
  useCaptureProgram_ = serverOption_ || severalMonitors_ || configurationSwitch_;
  isExplorer_ = systemFlag_ == 0 && browserName_ == kExplorer;
  scaleX_ = scaleY_ = 1.0f;
  std::shared_ptr<Pictar::CaptureResult> result;
  if (systemFlag_ != 0) {
    if (useCaptureProgram_) {
      result = captureWindow(target_, kCaptureProgram);
    } else {
      if (awareness_ != 2) windowDpiScale(target_, &scaleX_, &scaleY_);
      result = captureWindow(target_, kCaptureShown);
    }
  } else {
    result = captureWindow(isExplorer_ ? child_ : target_, kCaptureScreen);
  }
  if (!result) {
    found_.reset();
    return false;
  }
  const bool regionWanted = forceRegion_ || (browserName_ == kChrome && systemFlag_ == 0);
  auto* pixels = const_cast<uint32_t*>(result->getPixels());
  if (!finder_->find(pixels, result->getWidth(), result->getHeight(), result->getRowPixels(),
                     found_, regionWanted, 1, 1)) {
    found_.reset();
    return false;
  }
  if (!pickVideoRect(*finder_->candidates())) return false;
  const RegionRecord& found = *found_;
  foundRect_ = Rect(found.second.left, found.second.top, found.second.right + 1, found.second.bottom + 1);
  captureWidth_ = result->getWidth();
  captureHeight_ = result->getHeight();
  insets_ = Rect(result->getLeftInset(), result->getTopInset(), result->getRightInset(),
                 result->getBottomInset());
  // Into window coordinates: it is the previous geometry of the next search.
  found_->scale(scaleX_);
  found_->first += Rect(insets_.left, insets_.top, insets_.left, insets_.top);
  found_->second += Rect(insets_.left, insets_.top, insets_.left, insets_.top);
  if (regionWanted) {
    std::unique_ptr<Region> g =
        keyColorRegion(result->getPixels(), result->getWidth(), foundRect_, key1_, key2_);
    keyColorRegion_ = scaleRegion(g.get(), scaleY_);
  }
  return true;
}

std::unique_ptr<Region> BrowserWindowCapture::keyColorRegion(const uint32_t* pixels,
                                                             int32_t rowLength, const Rect& area,
                                                             const KeyColor& a, const KeyColor& b) {
  const uint32_t ca = a.packed & 0xFFFFFF, cb = b.packed & 0xFFFFFF;
  std::vector<Rect> runs;
  bool other = false;
  const int32_t width = area.right - area.left, height = area.bottom - area.top;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<int64_t>(area.top + y) * rowLength + area.left;
    int32_t start = -1;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t colour = row[x] & 0xFFFFFF;
      bool key = colour == ca || colour == cb;
      if (key && start < 0) start = x;
      if (!key) {
        other = true;
        if (start >= 0) runs.emplace_back(start, y, x, y + 1);
        start = -1;
      }
    }
    if (start >= 0) runs.emplace_back(start, y, width, y + 1);
  }
  if (!other) return nullptr;
  return std::make_unique<Region>(runs);
}

bool BrowserWindowCapture::capturedAreaUsable() {
  if (foundRect_.left == 0 && insets_.left > 0) return false;
  if (foundRect_.right >= captureWidth_ - 1 && insets_.right > 0) return false;
  if (foundRect_.top == 0 && insets_.top > 0) return false;
  if (foundRect_.bottom >= captureHeight_ - 1 && insets_.bottom > 0) return false;
  return true;
}

void BrowserWindowCapture::setCaptureState(const Rect& found, const Rect& insets, int32_t width,
                                           int32_t height) {
  foundRect_ = found;
  insets_ = insets;
  captureWidth_ = width;
  captureHeight_ = height;
}

// --- the placement ----------------------------------------------------------------------------

void BrowserWindowCapture::updatePlacement(const RegionRecord& g, const Rect& w) {
  if (!g.value) {
    hidePlacement();
    return;
  }
  current_->rectangle = g.first;
  current_->rectangle += Rect(w.left, w.top, w.left, w.top);
  if (keyColorRegion_) {
    current_->region = moved(*keyColorRegion_, g.second.left - g.first.left, g.second.top - g.first.top);
  } else if (g.second != g.first) {
    // A visible part that ends within 10 pixels of the window's right edge is trimmed by 5.
    int32_t right = w.left + g.second.right > w.right - kEdgeMargin ? g.second.right - kRightTrim
                                                                    : g.second.right;
    current_->region = std::make_unique<Region>(Rect(g.second.left - g.first.left, g.second.top - g.first.top,
                                                     right - g.first.left + 1,
                                                     g.second.bottom - g.first.top + 1));
  } else {
    current_->region.reset();
  }
}

void BrowserWindowCapture::hidePlacement() {
  current_->visible = 0;
  if (windows_->isVisible(overlayWindow())) {
    restackNeeded_ = true;
    if (std::shared_ptr<CaptureListener> listener = lockListener())
      listener->placementChanged(current_);
  }
}

void BrowserWindowCapture::monitorPlacement() {
  sp::WindowRect overlay{};
  windows_->windowRect(overlayWindow(), overlay);
  std::vector<sp::WindowRect> monitors = windows_->monitors();
  // The monitor nearest to the overlay window: the one holding most of it, else the closest.
  const sp::WindowRect* best = nullptr;
  long long bestArea = -1, bestDistance = 0;
  for (const sp::WindowRect& m : monitors) {
    long long width = std::min(m.right, overlay.right) - std::max(m.left, overlay.left);
    long long height = std::min(m.bottom, overlay.bottom) - std::max(m.top, overlay.top);
    long long area = width > 0 && height > 0 ? width * height : 0;
    long long dx = std::max({0, m.left - overlay.right, overlay.left - m.right});
    long long dy = std::max({0, m.top - overlay.bottom, overlay.top - m.bottom});
    long long distance = dx * dx + dy * dy;
    if (!best || area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance)) {
      best = &m;
      bestArea = area;
      bestDistance = distance;
    }
  }
  if (best) current_->rectangle = toRect(*best);
  restackNeeded_ = !windows_->isTopmost(overlayWindow());
  current_->region.reset();
  if (placementChanged()) {
    if (std::shared_ptr<CaptureListener> listener = lockListener())
      listener->placementChanged(current_);
  }
}

bool BrowserWindowCapture::placementChanged() {
  if (!previous_) return current_ != nullptr;
  return !current_ || placementsDiffer(*current_, *previous_);
}

// --- the cycle's ends -------------------------------------------------------------------------

void BrowserWindowCapture::resetCapture() {
  CaptureScheduler::resetCapture();
  captureSurface_.clear();
  foundRect_ = insets_ = Rect();
  captureWidth_ = captureHeight_ = 0;
  lastFound_ = false;
  pageMapping_.reset();
  {
    std::lock_guard lock(pageGeometryLock_);
    pageGeometry_.reset();
  }
  found_.reset();
  previousWindowRect_ = Rect();
  std::fill(std::begin(edgeCounters_), std::end(edgeCounters_), 0);
  std::fill(std::begin(edgeFlags_), std::end(edgeFlags_), false);
  setState(0);
  lastCaptureTimer_.restart();
  awareness_ = 0;
  processDpiLevel(target_, &awareness_);
}

void BrowserWindowCapture::endRun() {
  previous_.reset();
  current_.reset();
  finder_.reset();
  resetCapture();
  captureClient_.reset();  // its destructor stops the capture program
}
