#include "server/overlay/OverlayController.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/MoxStatus.h"
#include "common/Region.h"
#include "platform/DrawTarget.h"
#include "platform/ForeignWindowRegion.h"
#include "platform/Module.h"
#include "server/overlay/DrawingLayer.h"
#include "server/overlay/DriverProfile.h"
#include "server/overlay/IconFile.h"
#include "server/overlay/RpcChannel.h"

#include <algorithm>
#include <cmath>

namespace renderer {

namespace sp = sentrava::platform;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

constexpr const char* kLog = "overlay";

// Shared by every controller of the process: a dirty paint of any of them restarts it.
std::atomic<int32_t> repaintCountdownValue{overlaynames::kRepaintCountdown};
// Keeps applyPlacement from running inside itself (a placement's moves pump no messages
// here, but the owner's runPlacement may come back).
std::atomic<bool> placementRunning{false};

constexpr int kStyleIndex = -16;    // the style word
constexpr int kExStyleIndex = -20;  // the extended style word

constexpr uint32_t kNoMoveNoSize = sp::swp::kNoMove | sp::swp::kNoSize;
constexpr uint32_t kNoMoveNoSizeNoActivate = kNoMoveNoSize | sp::swp::kNoActivate;

constexpr uint32_t kDetachedStyleOff =
    winstyle::kPopup | winstyle::kVisible | winstyle::kMaximizeBox;
constexpr uint32_t kDetachedStyleOn =
    winstyle::kCaption | winstyle::kSysMenu | winstyle::kThickFrame | winstyle::kMinimizeBox;
constexpr uint32_t kFramelessStyleOff = winstyle::kCaption | winstyle::kSysMenu |
                                        winstyle::kThickFrame | winstyle::kMinimizeBox |
                                        winstyle::kMaximizeBox;

// The bounding box of a region; the whole `whole` rectangle for no region.
Rect boxOf(const Region* region, const Rect& whole) {
  if (!region) return whole;
  if (region->empty()) return Rect();
  Rect box = region->rects().front();
  for (const Rect& r : region->rects()) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

bool intersects(const sp::WindowRect& a, const sp::WindowRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The region an own window shows (null: the whole window).
std::unique_ptr<Region> regionOf(const sp::OwnWindow::Shape& shape) {
  if (!shape) return nullptr;
  std::vector<Rect> rects;
  rects.reserve(shape->size());
  for (const sp::WindowRect& r : *shape) rects.emplace_back(r.left, r.top, r.right, r.bottom);
  return std::make_unique<Region>(rects);
}

// Fills the pixels of `client` outside every rectangle of `covered` with opaque black.
void fillOutside(sp::PixelView view, const std::vector<Rect>& covered) {
  std::vector<std::pair<int, int>> spans;
  for (int y = 0; y < view.height; ++y) {
    spans.clear();
    for (const Rect& r : covered)
      if (y >= r.top && y < r.bottom && r.right > r.left)
        spans.emplace_back(std::max(0, r.left), std::min(view.width, r.right));
    std::sort(spans.begin(), spans.end());
    uint32_t* row = view.pixels + static_cast<size_t>(y) * view.stride;
    int x = 0;
    for (const auto& [from, to] : spans) {
      if (from > x) std::fill(row + x, row + from, 0xFF000000u);
      x = std::max(x, to);
    }
    if (x < view.width) std::fill(row + x, row + view.width, 0xFF000000u);
  }
}

}  // namespace

// --- construction ---------------------------------------------------------------------------

WinRenderer::WinRenderer(std::shared_ptr<OverlayOwner> owner, OverlayControllerOptions options)
    : OverlayBase(options.layers),
      owner_(owner),
      options_(std::move(options)),
      thread_(std::make_unique<WindowThread>(options_.windowThread)),
      timer_(options_.clock),
      watcher_(options_.clock) {
  dirty_.store(true, std::memory_order_relaxed);
  // The window belongs to the window thread: made there, its events handled there.
  thread_->call([this] {
    sp::OwnWindowOptions o;
    o.className = overlaynames::kWindowClass;
    o.title = overlaynames::kWindowTitle;
    o.rect = sp::WindowRect{0, 0, 100, 100};
    o.inMemory = options_.inMemory;
    window_ = sp::OwnWindow::create(
        o, [this](sp::OwnWindow& window, const sp::WindowEvent& event) {
          return windowProcedure(window, event);
        });
    if (!window_) return;
    thread_->watch(window_.get());
    overlayRegion_ = std::make_unique<sp::OwnWindowRegion>(window_.get());
    if (options_.windowSystem)
      windows_ = options_.windowSystem();
    else if (window_->onDisplay())
      windows_ = sp::makeX11WindowSystem();
  });
  if (!window_) SV_LOG(ERR, kLog, "the overlay window cannot be made");
  loadIcon();
  layerText_ = *MoxConfig::optionalString(overlaynames::kLayerTextKey, "0") == "1";
  htmlOverlay_ = *MoxConfig::optionalString(overlaynames::kHtmlOverlayKey, "1") == "1";
  if (options_.startTimer &&
      !timer_.start(overlaynames::kTimerPeriodMs, true, &WinRenderer::onTimer, this))
    SV_LOG(ERR, kLog, "the overlay's timer does not start");
  if (options_.driverProfile) setupDriverProfile();
}

WinRenderer::~WinRenderer() {
  {
    std::lock_guard lock(companionLock_);
    if (htmlOverlay_) companion_.reset();
  }
  timer_.stop();
  stopWatcher();
  thread_->call([this] {
    if (window_) thread_->unwatch(window_.get());
    overlayRegion_.reset();
    partnerRegion_.reset();
    window_.reset();
    windows_.reset();
  });
  thread_.reset();
  std::unique_lock placementLock(placementLock_);
  placement_.reset();
  std::unique_lock restackLock(restackLock_);
  restack_.reset();
}

void WinRenderer::loadIcon() {
  std::string folder = options_.programFolder.empty()
                           ? sp::moduleFolderOf(reinterpret_cast<const void*>(&createOverlayController))
                           : options_.programFolder;
  if (folder.empty() || !window_) return;
  // Only the program's own folder: a file of that name in the working folder is not read.
  std::optional<IconImage> icon = readIconFile(folder + "/" + overlaynames::kIconFile, 32);
  if (!icon) return;
  thread_->call([&] {
    window_->setIcon(sp::ConstPixelView(icon->pixels.data(), icon->width, icon->height,
                                        icon->width));
  });
}

void WinRenderer::setupDriverProfile() {
  // The capture program beside the server library, where the capture client starts it.
  std::string folder =
      sp::moduleFolderOf(reinterpret_cast<const void*>(&createOverlayController));
  deleteDriverProfile(overlaynames::kOldDriverProfile);
  ensureDriverProfile(overlaynames::kDriverProfileBase,
                      folder + "/" + overlaynames::kCaptureProgram);
}

void WinRenderer::init() {
  std::shared_ptr<HtmlOverlayCompanion> made;
  if (options_.companion) {
    made = options_.companion(weak_from_this(), overlayWindow());
  } else if (htmlOverlay_) {
    std::shared_ptr<WinRenderer> self = shared_from_this();
    std::weak_ptr<HtmlOverlayListener> listener =
        std::shared_ptr<HtmlOverlayListener>(self, static_cast<HtmlOverlayListener*>(this));
    made = std::make_shared<HtmlOverlayWin>(0, overlayWindow(), listener);
  }
  if (!made) made = std::make_shared<NullHtmlOverlay>();
  {
    std::lock_guard lock(companionLock_);
    companion_ = std::move(made);
  }
  postRegions(nullptr);
}

std::shared_ptr<HtmlOverlayCompanion> WinRenderer::companion() {
  std::lock_guard lock(companionLock_);
  if (!companion_) companion_ = std::make_shared<NullHtmlOverlay>();
  return companion_;
}

std::shared_ptr<WinRenderer> createOverlayController(std::shared_ptr<OverlayOwner> owner,
                                                     OverlayControllerOptions options) {
  std::shared_ptr<WinRenderer> controller;
  try {
    controller = std::make_shared<WinRenderer>(std::move(owner), std::move(options));
    controller->init();
  } catch (const std::exception& error) {
    SV_LOG(ERR, kLog, "overlay controller: %s", error.what());
  } catch (...) {
    SV_LOG(ERR, kLog, "overlay controller: unknown failure");
  }
  return controller;
}

int32_t WinRenderer::repaintCountdown() {
  return repaintCountdownValue.load(std::memory_order_relaxed);
}
void WinRenderer::setRepaintCountdown(int32_t value) {
  repaintCountdownValue.store(value, std::memory_order_relaxed);
}

// --- the RPC channel and the layers -----------------------------------------------------------

bool WinRenderer::acquireRpcChannel() { return renderer::acquireRpcChannel(); }
void WinRenderer::releaseRpcChannel() { renderer::releaseRpcChannel(); }
void WinRenderer::closeRpcChannel() { renderer::closeRpcChannel(); }

void WinRenderer::createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  OverlayBase::createLayer(id, x, y, width, height);
  dirty_.store(true, std::memory_order_relaxed);
}
void WinRenderer::createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
  OverlayBase::createPercentLayer(id, x, y, width, height);
  dirty_.store(true, std::memory_order_relaxed);
}
void WinRenderer::raiseLayer(int32_t id) {
  OverlayBase::raiseLayer(id);
  dirty_.store(true, std::memory_order_relaxed);
}
void WinRenderer::lowerLayer(int32_t id) {
  OverlayBase::lowerLayer(id);
  dirty_.store(true, std::memory_order_relaxed);
}
void WinRenderer::removeLayer(int32_t id) {
  OverlayBase::removeLayer(id);
  dirty_.store(true, std::memory_order_relaxed);
}
void WinRenderer::presentFrame(int32_t id, const PictureBuffer& buffer,
                               const PictureDescription& description) {
  OverlayBase::presentFrame(id, buffer, description);
}
int32_t WinRenderer::layerDroppedCount(int32_t id) { return OverlayBase::layerDroppedCount(id); }
int32_t WinRenderer::layerTag(int32_t id) { return OverlayBase::layerTag(id); }
bool WinRenderer::setLayerTag(int32_t id, int32_t tag) { return OverlayBase::setLayerTag(id, tag); }
bool WinRenderer::resetLayerFrameRate(int32_t id) { return OverlayBase::resetLayerFrameRate(id); }
bool WinRenderer::resetLayerDroppedCount(int32_t id) {
  return OverlayBase::resetLayerDroppedCount(id);
}
int32_t WinRenderer::layerFrameRate(int32_t id) { return OverlayBase::layerFrameRate(id); }
bool WinRenderer::addLayerDropped(int32_t id, int32_t n) {
  return OverlayBase::addLayerDropped(id, n);
}
std::shared_ptr<OverlayLayer> WinRenderer::makeLayer(int32_t id, int32_t x, int32_t y,
                                                     int32_t width, int32_t height, bool percent) {
  return OverlayBase::makeLayer(id, x, y, width, height, percent);
}
void WinRenderer::deliverFrame(int32_t id, std::shared_ptr<LayerFrame> frame) {
  OverlayBase::deliverFrame(id, std::move(frame));
}

void WinRenderer::dropLayerPendingFrames(int32_t id) {
  std::lock_guard lock(layerLock_);
  if (std::shared_ptr<OverlayLayer> layer = findLayer(id)) layer->dropPendingFrames();
}

void WinRenderer::clearLayers() {
  {
    std::lock_guard lock(layerLock_);
    for (const auto& layer : layers_) layer->clearFrames();
  }
  dirty_.store(true, std::memory_order_relaxed);
}

void WinRenderer::setBlackOnHide(bool on) { blackOnHide_.store(on, std::memory_order_relaxed); }

void WinRenderer::resetLayerBackends(int32_t id) {
  std::lock_guard lock(layerLock_);
  if (std::shared_ptr<OverlayLayer> layer = findLayer(id)) layer->resetBackends();
}

// --- fullscreen -------------------------------------------------------------------------------

void WinRenderer::setFullscreen(int32_t id, bool on) {
  std::lock_guard lock(windowLock_);
  if (on != fullscreen_.load(std::memory_order_relaxed)) {
    fullscreen_.store(on, std::memory_order_relaxed);
    fullscreenLayer_.store(id, std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_relaxed);
    onFullscreenChanged();
  }
  if (std::shared_ptr<OverlayOwner> owner = owner_.lock())
    owner->onLayerEvent(id, 1, on ? kFullscreenOnCode : kFullscreenOffCode);
}

bool WinRenderer::isFullscreenLayer(int32_t id) {
  return fullscreen_.load(std::memory_order_relaxed) &&
         fullscreenLayer_.load(std::memory_order_relaxed) == id;
}

bool WinRenderer::isFullscreen() { return fullscreen_.load(std::memory_order_relaxed); }

void WinRenderer::onFullscreenChanged() {
  const bool on = fullscreen_.load(std::memory_order_relaxed);
  if (!attached_.load(std::memory_order_relaxed)) toggleFullscreenWindow(on);
  const int32_t id = fullscreenLayer_.load(std::memory_order_relaxed);
  if (std::shared_ptr<OverlayOwner> owner = owner_.lock())
    owner->onFullscreenLayerChanged(on ? id : -1, on ? -1 : id);
}

void WinRenderer::toggleFullscreenWindow(bool on) {
  if (attached_.load(std::memory_order_relaxed)) return;
  const uint32_t style = style_.load(std::memory_order_relaxed);
  const WindowHandle overlay = overlayWindow();
  if (on && (style & winstyle::kCaption)) {
    savedRect_ = Rect(windowLeft_, windowTop_, windowLeft_ + windowWidth_,
                      windowTop_ + windowHeight_);
    // The monitor that holds most of the window (the nearest one): its rectangle.
    sp::WindowRect monitor{0, 0, savedRect_.right - savedRect_.left,
                           savedRect_.bottom - savedRect_.top};
    thread_->call([&] {
      if (sp::WindowSystem* system = windows()) {
        const int cx = (savedRect_.left + savedRect_.right) / 2;
        const int cy = (savedRect_.top + savedRect_.bottom) / 2;
        int64_t best = -1;
        for (const sp::WindowRect& m : system->monitors()) {
          const int64_t dx = cx < m.left ? m.left - cx : cx >= m.right ? cx - m.right + 1 : 0;
          const int64_t dy = cy < m.top ? m.top - cy : cy >= m.bottom ? cy - m.bottom + 1 : 0;
          const int64_t distance = dx * dx + dy * dy;
          if (best < 0 || distance < best) best = distance, monitor = m;
        }
      }
    });
    postRegions(nullptr);
    postStyle(kStyleIndex, (style & ~(winstyle::kVisible | kFramelessStyleOff)) | winstyle::kPopup);
    opacity_.store(1.0, std::memory_order_relaxed);
    postOpacity(true);
    for (WindowHandle w : {overlay, partner()})
      postPosition({w, sp::kInsertTopmost, monitor.left, monitor.top, monitor.width(),
                    monitor.height(), sp::swp::kNoActivate});
    postPosition({htmlWindow(), sp::kInsertTopmost, 0, 0, 0, 0, kNoMoveNoSize});
    thread_->post([this] {
      if (window_) window_->setFullscreenState(true);
    });
    focusHtml();
  } else if (!on && !(style & winstyle::kCaption)) {
    const Rect& r = savedRect_;
    postPosition({overlay, sp::kInsertNoTopmost, r.left, r.top, r.right - r.left, r.bottom - r.top,
                  swpx::kFrameChanged | sp::swp::kNoActivate});
    postStyle(kStyleIndex, (style & ~kDetachedStyleOff) | kDetachedStyleOn);
    postOpacity(true);
    thread_->post([this] {
      if (window_) window_->setFullscreenState(false);
    });
    if (topmost_.load(std::memory_order_relaxed))
      postPosition({overlay, sp::kInsertTopmost, r.left, r.top, r.right - r.left,
                    r.bottom - r.top, sp::swp::kNoMove});
    else
      postPosition({overlay, sp::kInsertTop, 0, 0, 0, 0, kNoMoveNoSize});
    postRegions(nullptr);
    postPosition({overlay, sp::kInsertTop, r.left, r.top, r.right - r.left, r.bottom - r.top,
                  swpx::kNoOwnerZOrder | swpx::kFrameChanged | sp::swp::kNoActivate |
                      sp::swp::kNoZOrder});
  }
}

// --- the modes --------------------------------------------------------------------------------

bool WinRenderer::attach() {
  beforeAttach();
  if (attached_.load(std::memory_order_relaxed)) hide(true);
  stopWatcher();
  companion()->setAttachedMode(true, overlayWindow());
  applyAttachedStyles();
  attached_.store(true, std::memory_order_relaxed);
  afterAttach();
  return true;
}

void WinRenderer::applyAttachedStyles() {
  postStyle(kStyleIndex,
            (style_.load(std::memory_order_relaxed) & ~kFramelessStyleOff) | winstyle::kPopup);
  postStyle(kExStyleIndex, (exStyle_.load(std::memory_order_relaxed) & ~winstyle::kExAppWindow) |
                               winstyle::kExLayered | winstyle::kExToolWindow);
  postOpacity(true);
}

void WinRenderer::setHtmlAttached() { companion()->setAttachedMode(true, overlayWindow()); }

bool WinRenderer::hide(bool keepPage) {
  savedRect_ = Rect();
  if (!keepPage) setUrl(overlaynames::kEmptyPage);
  thread_->call([this] { hideOverlay(); });
  clearLayers();
  attached_.store(false, std::memory_order_relaxed);
  return true;
}

bool WinRenderer::detach() {
  std::shared_ptr<HtmlOverlayCompanion> html = companion();
  html_.store(html->getHwnd(), std::memory_order_relaxed);
  const uint32_t style = style_.load(std::memory_order_relaxed);
  // The thick frame whatever the resizable option says: applyWindowOptions takes it away.
  postStyle(kStyleIndex, (style & ~kDetachedStyleOff) | kDetachedStyleOn);
  postStyle(kExStyleIndex, (exStyle_.load(std::memory_order_relaxed) & ~winstyle::kExToolWindow) |
                               winstyle::kExLayered | winstyle::kExAppWindow);
  const WindowHandle overlay = overlayWindow();
  const bool topmost = topmost_.load(std::memory_order_relaxed);
  if (attached_.load(std::memory_order_relaxed)) {
    const uint32_t flags = kNoMoveNoSizeNoActivate | swpx::kFrameChanged;
    postPosition({overlay, topmost ? sp::kInsertTopmost : sp::kInsertNoTopmost, 0, 0, 0, 0, flags});
    postPosition({partner(), sp::kInsertTopmost, 0, 0, 0, 0, flags});
    postPosition({htmlWindow(), sp::kInsertTopmost, 0, 0, 0, 0, flags});
    postRegions(nullptr);
    html->setAttachedMode(false, overlay);
  } else {
    postPosition({overlay, sp::kInsertTopmost, 100, 200, 700, 350, swpx::kFrameChanged});
    if (!topmost)
      postPosition({overlay, sp::kInsertNoTopmost, 100, 200, 700, 350, swpx::kFrameChanged});
  }
  postOpacity(false);
  attached_.store(false, std::memory_order_relaxed);
  stopWatcher();
  watcherRunning_.store(true, std::memory_order_relaxed);
  if (options_.windowSystem) watcherWindows_ = options_.windowSystem();
  else if (window_ && window_->onDisplay()) watcherWindows_ = sp::makeX11WindowSystem();
  if (options_.startWatcher)
    watcher_.start(overlaynames::kWatcherPeriodMs, true, &WinRenderer::onWatcher, this);
  return true;
}

void WinRenderer::stopWatcher() {
  watcherRunning_.store(false, std::memory_order_relaxed);
  watcher_.stop();  // waits for a pass that runs
}

void WinRenderer::applyWindowOptions() {
  if (!watcherRunning_.load(std::memory_order_relaxed) ||
      fullscreen_.load(std::memory_order_relaxed))
    return;
  const bool topmost = topmost_.load(std::memory_order_relaxed);
  const uint32_t flags = kNoMoveNoSizeNoActivate | swpx::kFrameChanged;
  postPosition({overlayWindow(), topmost ? sp::kInsertTopmost : sp::kInsertNoTopmost, 0, 0, 0, 0,
                flags});
  if (topmost) {
    postPosition({partner(), sp::kInsertTopmost, 0, 0, 0, 0, flags});
    postPosition({htmlWindow(), sp::kInsertTopmost, 0, 0, 0, 0, flags});
  }
  const uint32_t style = style_.load(std::memory_order_relaxed);
  postStyle(kStyleIndex, resizable_.load(std::memory_order_relaxed)
                             ? style | winstyle::kThickFrame
                             : style & ~winstyle::kThickFrame);
  postOpacity(true);
}

void WinRenderer::setOpacity(double value) { opacity_.store(value, std::memory_order_relaxed); }
void WinRenderer::setTopmost(bool on) { topmost_.store(on, std::memory_order_relaxed); }
void WinRenderer::setResizable(bool on) { resizable_.store(on, std::memory_order_relaxed); }

uint8_t WinRenderer::alpha() const {
  const double scaled = opacity_.load(std::memory_order_relaxed) * 255.0;
  // Truncated, low 8 bits; a value no integer holds counts as 0.
  if (!(std::fabs(scaled) < 2147483648.0)) return 0;
  return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}

// --- the companion ----------------------------------------------------------------------------

void WinRenderer::callScript(std::string script) { companion()->callScript(std::move(script)); }
void WinRenderer::setUrl(std::string url) { companion()->setUrl(std::move(url)); }
void WinRenderer::focusHtml() { companion()->setFocus(); }

void WinRenderer::setMessageSink(std::weak_ptr<OverlayMessageSink> sink) {
  std::lock_guard lock(sinkLock_);
  sink_ = std::move(sink);
}

void WinRenderer::sendMessageCallback(const std::string& message) {
  std::shared_ptr<OverlayMessageSink> sink;
  {
    std::lock_guard lock(sinkLock_);
    sink = sink_.lock();
  }
  if (!sink) throw MoxStatusExceptionWrapper(MoxStatus(MoxStatusVal(3, 16, 1049076)));
  sink->onPageMessage(message);
}

void WinRenderer::onKeyDownEvent(uint32_t keyCode, bool isSystemKey, bool, bool, bool alt) {
  const bool acts = (isSystemKey && alt) || keyCode == sp::vk::kEscape ||
                    keyCode == sp::vk::kLWin || keyCode == sp::vk::kRWin;
  if (!acts) return;
  setFullscreen(0, false);
  if (std::shared_ptr<OverlayOwner> owner = owner_.lock()) owner->onWindowEvent(1);
}

WindowHandle WinRenderer::overlayWindow() { return window_ ? window_->handle() : 0; }

void WinRenderer::setBrowserWindow(WindowHandle window) {
  browser_.store(window, std::memory_order_relaxed);
  companion()->setBrowserHwnd(window);
}

void WinRenderer::setPartnerWindow(WindowHandle window) {
  partner_.store(window, std::memory_order_relaxed);
}

void WinRenderer::ownWindows(std::vector<WindowHandle>& list) {
  html_.store(companion()->getHwnd(), std::memory_order_relaxed);
  list.push_back(overlayWindow());
  list.push_back(partner());
  list.push_back(htmlWindow());
}

// --- the window thread's messages --------------------------------------------------------------

void WinRenderer::postStyle(int index, uint32_t value) {
  thread_->post([this, index, value] { applyStyle(index, value); });
}

void WinRenderer::applyStyle(int index, uint32_t value) {
  if (!window_) return;
  // Styles change as the system's do for a shown window: hidden, changed, shown again.
  hideOverlay();
  if (index == kStyleIndex) {
    style_.store(value, std::memory_order_relaxed);
    window_->setManaged((value & winstyle::kCaption) != 0);
  } else {
    exStyle_.store(value, std::memory_order_relaxed);
  }
  showOverlay(false);
}

void WinRenderer::postPosition(const detail::PositionRequest& request) {
  thread_->post([this, request] {
    moveWindow(request.window, request.insertAfter, request.x, request.y, request.width,
               request.height, request.flags);
  });
}

void WinRenderer::postOpacity(bool hideAndShow) {
  thread_->post([this, hideAndShow] { applyOpacity(hideAndShow); });
}

void WinRenderer::applyOpacity(bool hideAndShow) {
  if (!window_) return;
  if (hideAndShow) hideOverlay();
  window_->setOpacity(alpha());
  if (hideAndShow) showOverlay(false);
}

void WinRenderer::postRegions(std::shared_ptr<const Region> region) {
  thread_->post([this, region] { setRegions(region.get()); });
}

sp::WindowSystem* WinRenderer::windows() { return windows_.get(); }

bool WinRenderer::moveWindow(WindowHandle window, WindowHandle insertAfter, int x, int y,
                             int width, int height, uint32_t flags) {
  if (window == 0) return false;
  if (window_ && window == window_->handle()) {
    const bool moved = window_->setPosition(insertAfter, x, y, width, height, flags);
    sp::WindowRect r = window_->bounds();
    windowLeft_ = r.left, windowTop_ = r.top, windowWidth_ = r.width(), windowHeight_ = r.height();
    windowTopmost_.store(window_->isTopmost(), std::memory_order_relaxed);
    exStyle_.store(window_->isTopmost() ? exStyle_ | winstyle::kExTopmost
                                        : exStyle_ & ~winstyle::kExTopmost,
                   std::memory_order_relaxed);
    if (flags & sp::swp::kShowWindow) onShown(true);
    return moved;
  }
  // Our own windows in memory are moved directly; every other window through this thread's
  // connection to the window system (any client may place any top-level window there).
  sp::OwnWindow* own = sp::findOwnWindow(window);
  if (own && !own->onDisplay()) return own->setPosition(insertAfter, x, y, width, height, flags);
  sp::WindowSystem* system = windows();
  return system && system->setPosition(window, insertAfter, x, y, width, height, flags);
}

bool WinRenderer::isWindowTopmost(WindowHandle window) {
  if (window == 0) return false;
  if (window_ && window == window_->handle()) return window_->isTopmost();
  sp::OwnWindow* own = sp::findOwnWindow(window);
  if (own && !own->onDisplay()) return own->isTopmost();
  sp::WindowSystem* system = windows();
  return system && system->isTopmost(window);
}

bool WinRenderer::showOverlay(bool activate) {
  if (!window_ || window_->isVisible()) return false;
  window_->show(activate);
  onShown(true);
  return true;
}

bool WinRenderer::hideOverlay() {
  if (!window_ || !window_->isVisible()) return false;
  onShown(false);  // before the window goes, as the system sends it
  window_->hide();
  return true;
}

Rect WinRenderer::screenClientRect() const {
  return Rect(windowLeft_, windowTop_, windowLeft_ + windowWidth_, windowTop_ + windowHeight_);
}

void WinRenderer::onShown(bool shown) {
  std::shared_ptr<OverlayOwner> owner = owner_.lock();
  std::shared_ptr<HtmlOverlayCompanion> html = companion();
  visible_.store(shown, std::memory_order_relaxed);
  if (shown) {
    if (owner) owner->onWindowRect(screenClientRect(), true);
    html->showWindow();
    if (!htmlOverlay_ && window_) window_->bringToFront();
    dirty_.store(true, std::memory_order_relaxed);
    return;
  }
  if (blackOnHide_.load(std::memory_order_relaxed) && window_) {
    sp::WindowRect r = window_->bounds();
    std::vector<uint32_t> black(static_cast<size_t>(std::max(1, r.width())) *
                                    std::max(1, r.height()),
                                0xFF000000u);
    window_->present(sp::ConstPixelView(black.data(), std::max(1, r.width()),
                                        std::max(1, r.height()), std::max(1, r.width())),
                     nullptr);
  }
  if (owner) owner->onWindowEvent(2);
  html->hideWindow();
}

int64_t WinRenderer::windowProcedure(sp::OwnWindow& window, const sp::WindowEvent& event) {
  switch (event.message) {
    case sp::wm::kCreate:
      return 0;
    case sp::wm::kDestroy:
      if (window.isVisible()) window.hide();
      return 0;
    case sp::wm::kMove:
    case sp::wm::kSize: {
      sp::WindowRect r = window.bounds();
      windowLeft_ = r.left, windowTop_ = r.top, windowWidth_ = r.width(), windowHeight_ = r.height();
      if (std::shared_ptr<OverlayOwner> owner = owner_.lock())
        owner->onWindowRect(screenClientRect(), false);
      companion()->setWindowRect(r.left, r.top, r.right, r.bottom, 0, sp::swp::kNoZOrder);
      dirty_.store(true, std::memory_order_relaxed);
      return 0;
    }
    case sp::wm::kPaint:
      dirty_.store(true, std::memory_order_relaxed);
      return 0;
    case sp::wm::kDisplayChange:
      if (std::shared_ptr<OverlayOwner> owner = owner_.lock()) owner->onWindowEvent(0);
      return 0;
    // Swallowed: the window never closes itself, takes no right button and no style events.
    case sp::wm::kClose:
    case sp::wm::kEraseBackground:
    case sp::wm::kStyleChanging:
    case sp::wm::kStyleChanged:
    case sp::wm::kRButtonDown:
    case sp::wm::kRButtonUp:
    case sp::wm::kRButtonDoubleClick:
    case sp::wm::kHotKey:
      return 0;
    default:
      return 0;
  }
}

// --- painting ---------------------------------------------------------------------------------

void WinRenderer::onTimer(void* context) { static_cast<WinRenderer*>(context)->tick(); }

void WinRenderer::tick() {
  if (!dirty_.load(std::memory_order_relaxed) &&
      repaintCountdownValue.load(std::memory_order_relaxed) > 0) {
    repaintCountdownValue.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  repaintCountdownValue.store(overlaynames::kRepaintCountdown, std::memory_order_relaxed);
  dirty_.store(false, std::memory_order_relaxed);
  paint();
}

void WinRenderer::paint() {
  std::lock_guard windowLock(windowLock_);
  const int width = std::max(1, windowWidth_.load()), height = std::max(1, windowHeight_.load());
  const Rect client(0, 0, width, height);
  std::string text;
  {
    std::lock_guard picture(paintLock_);
    if (!canvas_ || canvas_->width() != width || canvas_->height() != height)
      canvas_ = std::make_unique<sp::Canvas>(width, height);
    std::lock_guard layerLock(layerLock_);
    std::vector<Rect> covered;
    for (const std::shared_ptr<OverlayLayer>& held : layers_) {
      std::shared_ptr<OverlayLayer> layer = held;
      std::lock_guard drawing(layer->drawingLock());
      const Rect r = layerRect(*layer, client);
      covered.push_back(r);
      // One call a tick: the drawing layer tries each usable back end at most once, and
      // true means it tried them all; the next tick tries again.
      layer->paint(client, r, static_cast<double>(layer->pictureValue()), canvas_.get(),
                   fullscreen_.load(std::memory_order_relaxed));
      std::string name = layer->backendName();
      if (name != text) text = std::move(name);
    }
    fillOutside(canvas_->view(), covered);
  }
  paints_.fetch_add(1, std::memory_order_relaxed);
  if (!presentPending_.exchange(true)) thread_->post([this] { present(); });
  if (layerText_)
    if (std::shared_ptr<OverlayOwner> owner = owner_.lock()) owner->onTopLayerText(text);
}

void WinRenderer::present() {
  presentPending_.store(false);
  if (!window_) return;
  std::lock_guard picture(paintLock_);
  if (!canvas_) return;
  sp::WindowRect r = window_->bounds();
  // Painted for another size: the next tick paints for this one.
  if (r.width() != canvas_->width() || r.height() != canvas_->height()) {
    dirty_.store(true, std::memory_order_relaxed);
    return;
  }
  window_->present(canvas_->view(), nullptr);
}

std::vector<uint32_t> WinRenderer::lastPicture(int& width, int& height) {
  std::lock_guard picture(paintLock_);
  if (!canvas_) {
    width = height = 0;
    return {};
  }
  width = canvas_->width(), height = canvas_->height();
  sp::ConstPixelView view = std::as_const(*canvas_).view();
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    pixels.insert(pixels.end(), view.pixels + static_cast<size_t>(y) * view.stride,
                  view.pixels + static_cast<size_t>(y) * view.stride + width);
  return pixels;
}

// --- placement, regions and stacking ----------------------------------------------------------

void WinRenderer::setPlacement(std::shared_ptr<::Placement> placement) {
  {
    std::unique_lock lock(placementLock_);
    placement_ = std::move(placement);
  }
  thread_->post([this] {
    if (placementRunning.exchange(true)) return;
    applyPlacement();
    placementRunning.store(false);
  });
}

RegionWindow* WinRenderer::partnerRegionWindow() {
  const WindowHandle partnerWindow = partner();
  if (partnerWindow == 0) return nullptr;
  if (!partnerRegion_ || partnerRegionFor_ != partnerWindow) {
    sp::OwnWindow* own = sp::findOwnWindow(partnerWindow);
    if (own && !own->onDisplay())
      partnerRegion_ = std::make_unique<sp::OwnWindowRegion>(own);
    else
      // The popup is click-through: only what it shows follows the region.
      partnerRegion_ = std::make_unique<sp::ForeignWindowRegion>(partnerWindow, std::string(), false);
    partnerRegionFor_ = partnerWindow;
  }
  return partnerRegion_.get();
}

void WinRenderer::setRegions(const Region* region) {
  if (!setWindowRegion(overlayRegion_.get(), region, true)) return;
  if (partner() != 0 && !setWindowRegion(partnerRegionWindow(), region, true)) return;
  companion()->setRegion(region);
  regionsApplied_.fetch_add(1, std::memory_order_relaxed);
}

void WinRenderer::applyPlacement() {
  std::shared_ptr<::Placement> p;
  {
    std::shared_lock lock(placementLock_);
    p = placement_;
  }
  if (!p || !window_) return;
  if (!p->visible) {
    hideOverlay();
    return;
  }
  std::unique_ptr<Region> current = regionOf(window_->shape());
  const bool differs = !regionsEqual(current.get(), p->region.get());
  const Rect whole(0, 0, windowWidth_, windowHeight_);
  const Rect now = boxOf(current.get(), whole);
  const Rect next = boxOf(p->region.get(), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  const bool shrinking = differs && (next.right < now.right || next.bottom < now.bottom ||
                                     now.top < next.top || now.left < next.left);
  current.reset();
  if (shrinking) setRegions(p->region.get());
  if (std::shared_ptr<OverlayOwner> owner = owner_.lock()) {
    std::weak_ptr<WinRenderer> weak = weak_from_this();
    owner->runPlacement([weak] {
      if (std::shared_ptr<WinRenderer> self = weak.lock()) self->placeWindow();
    });
  }
  if (differs) setRegions(p->region.get());
  if (!window_->isVisible()) {
    showOverlay(false);
    setRegions(p->region.get());
  }
  if (fullscreen_.load(std::memory_order_relaxed)) focusHtml();
}

bool WinRenderer::placementFlags(const ::Placement& p, uint32_t& flags) {
  const sp::WindowRect w = window_ ? window_->bounds() : sp::WindowRect{};
  bool changed = false;
  if (w.left == p.rectangle.left && w.top == p.rectangle.top)
    flags |= sp::swp::kNoMove;
  else
    changed = true;
  if (w.width() == p.rectangle.right - p.rectangle.left &&
      w.height() == p.rectangle.bottom - p.rectangle.top)
    flags |= sp::swp::kNoSize;
  else
    changed = true;
  const WindowHandle html = htmlWindow();
  sp::WindowSystem* system = windows();
  const bool sameZ =
      (p.insertAfter == -1 && window_ && window_->isTopmost()) ||
      (p.insertAfter != -1 && html != 0 && system &&
       static_cast<WindowHandle>(p.insertAfter) == system->windowAbove(html));
  if (!sameZ) return true;
  flags |= sp::swp::kNoZOrder;
  return changed;
}

void WinRenderer::placeWindow() {
  uint32_t flags = swpx::kNoRedraw | sp::swp::kNoActivate;
  std::shared_ptr<::Placement> p;
  {
    std::shared_lock lock(placementLock_);
    p = placement_;
  }
  if (!p || !window_ || !placementFlags(*p, flags)) return;
  const WindowHandle overlay = window_->handle(), partnerWindow = partner(),
                     html = htmlWindow(), browser = browser_.load(std::memory_order_relaxed);
  std::shared_ptr<HtmlOverlayCompanion> companionWindow = companion();
  const Rect& r = p->rectangle;
  if (p->insertAfter == -1) {
    moveWindow(overlay, sp::kInsertTopmost, r.left, r.top, r.right - r.left, r.bottom - r.top,
               flags | (window_->isTopmost() ? sp::swp::kNoZOrder : 0));
    moveWindow(partnerWindow, sp::kInsertTopmost, 0, 0, 0, 0, kNoMoveNoSize);
    companionWindow->setWindowRect(0, 0, 0, 0, sp::kInsertTopmost, kNoMoveNoSize);
    if (browser != 0 && isWindowTopmost(browser)) {
      moveWindow(browser, sp::kInsertNoTopmost, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
      moveWindow(browser, overlay, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
      moveWindow(browser, sp::kInsertNoTopmost, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
    }
    return;
  }
  const WindowHandle above = static_cast<WindowHandle>(p->insertAfter);
  if (!companionWindow->setWindowRect(0, 0, 0, 0, above, kNoMoveNoSize)) {
    companionWindow->setWindowRect(0, 0, 0, 0, browser, kNoMoveNoSizeNoActivate);
    moveWindow(browser, sp::kInsertNoTopmost, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
    moveWindow(browser, html, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
  }
  // Each window right below the one above it in the chain; a window the chain lacks is
  // passed over (without an HTML window the partner goes below the covering window).
  const WindowHandle partnerAnchor = html != 0 ? html : above;
  moveWindow(partnerWindow, partnerAnchor, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
  moveWindow(overlay, partnerWindow != 0 ? partnerWindow : partnerAnchor, r.left, r.top,
             r.right - r.left, r.bottom - r.top, flags);
}

void WinRenderer::onWatcher(void* context) { static_cast<WinRenderer*>(context)->watchPass(); }

// The walks below read the stacking order above the overlay window once (`above`, nearest
// first): a pass of the watcher costs a few requests of the window system, not a few for
// every window it passes.
bool WinRenderer::chainIntact(const std::vector<sp::StackedWindow>& above, const sp::WindowRect& own) {
  const WindowHandle partnerWindow = partner(), html = htmlWindow();
  // The chain's top: the HTML window, or the partner without one, or the overlay itself.
  const WindowHandle top = html != 0 ? html : partnerWindow;
  if (top == 0) return true;
  bool passedPartner = partnerWindow == 0;
  for (const sp::StackedWindow& w : above) {
    if (!w.visible) continue;
    if (w.window == top) return passedPartner || w.window == partnerWindow;
    if (w.window == partnerWindow) {
      passedPartner = true;
      continue;
    }
    if (intersects(w.rect, own)) return false;
  }
  return false;
}

WindowHandle WinRenderer::firstForeignWindowAbove(const std::vector<sp::StackedWindow>& above,
                                                  const sp::WindowRect& own) {
  const WindowHandle partnerWindow = partner(), html = htmlWindow();
  for (const sp::StackedWindow& w : above) {
    if (w.window == partnerWindow || w.window == html || !w.visible) continue;
    if (intersects(w.rect, own)) return w.window;
  }
  return 0;
}

bool WinRenderer::foreignWindowAbove(const std::vector<sp::StackedWindow>& above,
                                     const sp::WindowRect& own, WindowHandle top) {
  auto at = std::find_if(above.begin(), above.end(),
                         [top](const sp::StackedWindow& w) { return w.window == top; });
  if (top == overlayWindow()) at = above.begin();
  else if (at == above.end()) return false;
  else ++at;
  for (; at != above.end(); ++at)
    if (at->visible && intersects(at->rect, own)) return true;
  return false;
}

void WinRenderer::watchPass() {
  if (!watcherRunning_.load(std::memory_order_relaxed) || !watcherWindows_) return;
  sp::WindowSystem& system = *watcherWindows_;
  // A pass that found the chain in place is not repeated while neither the window system
  // reports a change of its windows nor the chain's own state changed: an idle watcher costs
  // no request of the window system.
  const WatchState state{visible_.load(std::memory_order_relaxed),
                         fullscreen_.load(std::memory_order_relaxed),
                         topmost_.load(std::memory_order_relaxed),
                         windowTopmost_.load(std::memory_order_relaxed), htmlWindow(), partner()};
  const bool changed = system.stackingChanged();
  if (!changed && quietPass_ && *quietPass_ == state) return;
  stackReads_.fetch_add(1, std::memory_order_relaxed);
  auto record = std::make_shared<::Placement>();
  bool needed = false;
  {
    std::lock_guard lock(stackLock_);
    if (visible_.load(std::memory_order_relaxed) && !fullscreen_.load(std::memory_order_relaxed)) {
      record->visible = 1;
      record->insertAfter = -1;
      const WindowHandle html = htmlWindow();
      const WindowHandle top = html != 0 ? html : partner() != 0 ? partner() : overlayWindow();
      sp::WindowRect own;
      const bool placed = system.windowRect(overlayWindow(), own);
      const std::vector<sp::StackedWindow> above =
          placed ? system.windowsAbove(overlayWindow()) : std::vector<sp::StackedWindow>();
      const bool intact = placed && chainIntact(above, own);
      if (topmost_.load(std::memory_order_relaxed)) {
        // X keeps no band of windows on top of the others: a foreign window that comes over
        // the chain's top is as much a break as one between its windows.
        needed = !windowTopmost_.load(std::memory_order_relaxed) || !intact ||
                 (placed && foreignWindowAbove(above, own, top));
      } else {
        if (WindowHandle h = placed ? firstForeignWindowAbove(above, own) : 0) {
          record->insertAfter = static_cast<int32_t>(h);
          // The window right above the chain's top.
          auto at = std::find_if(above.begin(), above.end(),
                                 [top](const sp::StackedWindow& w) { return w.window == top; });
          const WindowHandle overTop = top == overlayWindow() ? (above.empty() ? 0 : above[0].window)
                                       : at != above.end() && at + 1 != above.end() ? (at + 1)->window
                                                                                    : 0;
          needed = !intact || h != overTop;
        } else {
          needed = !intact || !system.isTopmost(top);
        }
      }
    }
  }
  if (!needed) {
    quietPass_ = state;
    return;
  }
  quietPass_.reset();
  {
    std::unique_lock lock(restackLock_);
    restack_ = std::move(record);
  }
  thread_->post([this] { restackChain(); });
}

void WinRenderer::restackChain() {
  std::shared_ptr<::Placement> p;
  {
    std::shared_lock lock(restackLock_);
    p = restack_;
  }
  if (!p || !p->visible) return;
  std::lock_guard lock(stackLock_);
  const WindowHandle overlay = overlayWindow(), partnerWindow = partner(), html = htmlWindow();
  std::shared_ptr<HtmlOverlayCompanion> companionWindow = companion();
  if (p->insertAfter == -1) {
    if (topmost_.load(std::memory_order_relaxed)) {
      moveWindow(overlay, sp::kInsertTopmost, 0, 0, 0, 0, kNoMoveNoSize);
    } else {
      moveWindow(overlay, sp::kInsertNoTopmost, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
      companionWindow->setWindowRect(0, 0, 0, 0, sp::kInsertTop, kNoMoveNoSizeNoActivate);
    }
    moveWindow(partnerWindow, sp::kInsertTopmost, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
    companionWindow->setWindowRect(0, 0, 0, 0, sp::kInsertTopmost, kNoMoveNoSizeNoActivate);
    return;
  }
  const WindowHandle above = static_cast<WindowHandle>(p->insertAfter);
  companionWindow->setWindowRect(0, 0, 0, 0, sp::kInsertNoTopmost, kNoMoveNoSizeNoActivate);
  companionWindow->setWindowRect(0, 0, 0, 0, above, kNoMoveNoSizeNoActivate);
  const WindowHandle partnerAnchor = html != 0 ? html : above;
  moveWindow(partnerWindow, partnerAnchor, 0, 0, 0, 0, kNoMoveNoSizeNoActivate);
  moveWindow(overlay, partnerWindow != 0 ? partnerWindow : partnerAnchor, 0, 0, 0, 0,
             kNoMoveNoSizeNoActivate);
}

}  // namespace renderer
