#include "server/overlay/OverlayService.h"

#include "captions/CaptionWindowRecord.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "server/capture/BrowserWindowCapture.h"

namespace renderer {

namespace {

constexpr const char* kLog = "overlay";

// The overlay page's messages, as the overlay link takes them: texts for the server's
// overlay endpoint.
class BridgeSink : public OverlayMessageSink {
 public:
  explicit BridgeSink(std::weak_ptr<OverlayLinkBridge> bridge) : bridge_(std::move(bridge)) {}
  void onPageMessage(const std::string& message) override {
    if (std::shared_ptr<OverlayLinkBridge> bridge = bridge_.lock()) bridge->postText(message);
  }

 private:
  std::weak_ptr<OverlayLinkBridge> bridge_;
};

void missing(const char* component, const char* what) {
  SV_LOG(WRN, kLog, "%s without %s: not done", what, component);
}

}  // namespace

std::list<WindowSearchEntry> parseSearchList(const std::string& text) {
  std::list<WindowSearchEntry> entries;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    if (!entry.empty()) {
      size_t bar = entry.find('|');
      if (bar == std::string::npos)
        entries.push_back({entry, std::string()});
      else
        entries.push_back({entry.substr(0, bar), entry.substr(bar + 1)});
    }
    start = end + 1;
  }
  return entries;
}

CaptureSettings captureSettingsOf(const quorvinapi::AttachOptionsStruct& options, bool given) {
  CaptureSettings settings;
  settings.enabled = given;
  if (options.textPairs) {
    settings.hasBrowserName = true;
    settings.browserName = options.textPairs->text;
  }
  auto colour = [](const std::optional<quorvinapi::TripleStruct>& from, int32_t (&to)[3]) {
    if (!from) return;
    to[0] = from->tripleValue1, to[1] = from->tripleValue2, to[2] = from->tripleValue3;
  };
  colour(options.firstTriple, settings.key1);
  colour(options.secondTriple, settings.key2);
  const std::optional<bool>* flags[4] = {&options.attachFlag1, &options.attachFlag2,
                                         &options.attachFlag3, &options.attachFlag4};
  for (int pair = 0; pair < 4; ++pair) {
    const uint8_t on = flags[pair]->value_or(false) ? 1 : 0;
    settings.options[pair][0] = settings.options[pair][1] = on;
  }
  return settings;
}

RegionRecord pageGeometryOf(const std::array<int32_t, 8>& g) {
  RegionRecord page;
  page.value = 1;
  page.first = Rect(g[0], g[1], g[2], g[3]);
  page.second = Rect(g[4], g[5], g[6], g[7]);
  return page;
}

// --- making the service -----------------------------------------------------------------------

OverlayService::OverlayService(std::weak_ptr<quorvinapi::OverlayEventListener> listener,
                               OverlayServiceMakers makers)
    : listener_(std::move(listener)), makers_(std::move(makers)) {}

OverlayService::~OverlayService() {
  capture_.reset();
  overlay_.reset();
  renderer_.reset();
}

std::shared_ptr<OverlayService> createOverlayService(
    std::shared_ptr<quorvinapi::OverlayEventListener> listener, OverlayServiceMakers makers) {
  std::shared_ptr<OverlayService> service;
  try {
    service = std::make_shared<OverlayService>(listener, std::move(makers));
    service->init();
  } catch (const std::exception& error) {
    SV_LOG(ERR, kLog, "overlay service: %s", error.what());
  } catch (...) {
    SV_LOG(ERR, kLog, "overlay service: unknown failure");
  }
  return service;
}

void OverlayService::init() {
  std::shared_ptr<OverlayService> self = shared_from_this();
  overlay_ = makers_.overlay ? makers_.overlay(self) : createOverlayController(self);
  renderer_ = makers_.renderer ? makers_.renderer() : captions::createSubtitleWindow();
  if (overlay_ && renderer_) overlay_->setPartnerWindow(renderer_->createWindow());
  std::list<WindowSearchEntry> search =
      parseSearchList(*MoxConfig::optionalString(kCaptureSearchKey, kCaptureSearchDefault));
  capture_ = makers_.capture ? makers_.capture(self, std::move(search))
                            : createWindowCapture(self, std::move(search));
}

std::shared_ptr<OverlayInterface> OverlayService::needOverlay(const char* what) const {
  if (!overlay_) missing("the overlay controller", what);
  return overlay_;
}

std::shared_ptr<captions::CaptionRenderer> OverlayService::needRenderer(const char* what) const {
  if (!renderer_) missing("the caption renderer", what);
  return renderer_;
}

// --- the service's operations -----------------------------------------------------------------

bool OverlayService::acquireRpcChannel() {
  auto overlay = needOverlay("acquireRpcChannel");
  return overlay && overlay->acquireRpcChannel();
}
void OverlayService::releaseRpcChannel() {
  if (auto overlay = needOverlay("releaseRpcChannel")) overlay->releaseRpcChannel();
}
void OverlayService::closeRpcChannel() {
  if (auto overlay = needOverlay("closeRpcChannel")) overlay->closeRpcChannel();
}
void OverlayService::createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (auto overlay = needOverlay("createLayer")) overlay->createLayer(id, x, y, width, height);
}
void OverlayService::createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width,
                                        int32_t height) {
  if (auto overlay = needOverlay("createPercentLayer"))
    overlay->createPercentLayer(id, x, y, width, height);
}
void OverlayService::removeLayer(int32_t id) {
  if (auto overlay = needOverlay("removeLayer")) overlay->removeLayer(id);
}
void OverlayService::raiseLayer(int32_t id) {
  if (auto overlay = needOverlay("raiseLayer")) overlay->raiseLayer(id);
}
void OverlayService::lowerLayer(int32_t id) {
  if (auto overlay = needOverlay("lowerLayer")) overlay->lowerLayer(id);
}

void OverlayService::setFullscreenLayer(int32_t id, bool on) {
  if (auto overlay = needOverlay("setFullscreen")) overlay->setFullscreen(id, on);
  if (capture_) capture_->setMonitorMode(id, on);
  if (renderer_) renderer_->refresh(true);
}

bool OverlayService::isFullscreenLayer(int32_t id) {
  auto overlay = needOverlay("isFullscreenLayer");
  return overlay && overlay->isFullscreenLayer(id);
}

void OverlayService::resetLayerStatistics(int32_t id) {
  if (auto overlay = needOverlay("resetLayerStatistics")) {
    overlay->resetLayerDroppedCount(id);
    overlay->resetLayerFrameRate(id);
    overlay->resetLayerBackends(id);
  }
}

void OverlayService::clearLayers(int32_t) {
  if (auto overlay = needOverlay("clearLayers")) overlay->clearLayers();
}
void OverlayService::setBlackOnHide(int32_t, bool on) {
  if (auto overlay = needOverlay("setBlackOnHide")) overlay->setBlackOnHide(on);
}
void OverlayService::presentFrame(int32_t id, const PictureBuffer& buffer,
                                  const PictureDescription& description) {
  if (auto overlay = needOverlay("presentFrame")) overlay->presentFrame(id, buffer, description);
}
int32_t OverlayService::layerDroppedCount(int32_t id) {
  auto overlay = needOverlay("layerDroppedCount");
  return overlay ? overlay->layerDroppedCount(id) : 0;
}
void OverlayService::setLayerTag(int32_t id, int32_t tag) {
  if (auto overlay = needOverlay("setLayerTag")) overlay->setLayerTag(id, tag);
}
int32_t OverlayService::layerFrameRate(int32_t id) {
  auto overlay = needOverlay("layerFrameRate");
  return overlay ? overlay->layerFrameRate(id) : 0;
}

void OverlayService::copyCaptionWindows(const CaptionWindow* windows) {
  if (!renderer_ || !windows) return;
  {
    captions::CaptionWindowSet& set = renderer_->windowSet();
    std::lock_guard lock(set.lock);
    for (size_t i = 0; i < set.windows.size(); ++i) set.windows[i].assign(windows[i]);
  }
  renderer_->refresh(false);
}

void OverlayService::resetCaptionWindows() {
  if (!renderer_) return;
  {
    captions::CaptionWindowSet& set = renderer_->windowSet();
    std::lock_guard lock(set.lock);
    for (CaptionWindow& window : set.windows) window.reset();
  }
  renderer_->refresh(true);
}

void OverlayService::callScript(std::string script) {
  if (auto overlay = needOverlay("callScript")) overlay->callScript(std::move(script));
}
int32_t OverlayService::reservedQuery1() {
  auto overlay = needOverlay("the first reserved query");
  return overlay ? overlay->reservedQuery1() : 0;
}
int32_t OverlayService::reservedQuery2() {
  auto overlay = needOverlay("the second reserved query");
  return overlay ? overlay->reservedQuery2() : 0;
}
void OverlayService::setUrl(std::string url) {
  if (auto overlay = needOverlay("setUrl")) overlay->setUrl(std::move(url));
}

std::vector<std::string> OverlayService::captionFontList() {
  auto renderer = needRenderer("captionFontList");
  return renderer ? renderer->fontList() : std::vector<std::string>();
}

void OverlayService::attach(const CaptureSettings& settings) {
  auto overlay = needOverlay("attach");
  if (!capture_) {
    if (overlay) overlay->attach();
    return;
  }
  capture_->stop(true);
  std::vector<WindowHandle> own;
  if (overlay) {
    overlay->attach();
    overlay->ownWindows(own);
  }
  // A start that throws (settings not enabled) leaves the overlay attached and the capture
  // stopped; the exception goes on to the caller.
  capture_->start(settings, own);
}

void OverlayService::hide() {
  if (capture_) capture_->stop(true);
  if (overlay_) overlay_->hide(false);
}

void OverlayService::detach() {
  if (capture_) capture_->stop(false);
  if (auto overlay = needOverlay("detach")) overlay->detach();
}

void OverlayService::setMessageSink(std::weak_ptr<OverlayMessageSink> sink) {
  if (auto overlay = needOverlay("setMessageSink")) overlay->setMessageSink(std::move(sink));
}
void OverlayService::setOpacity(double value) {
  if (auto overlay = needOverlay("setOpacity")) overlay->setOpacity(value);
}
void OverlayService::setTopmost(bool on) {
  if (auto overlay = needOverlay("setTopmost")) overlay->setTopmost(on);
}
void OverlayService::setResizable(bool on) {
  if (auto overlay = needOverlay("setResizable")) overlay->setResizable(on);
}
void OverlayService::applyWindowOptions() {
  if (auto overlay = needOverlay("applyWindowOptions")) overlay->applyWindowOptions();
}
void OverlayService::focusHtml() {
  if (auto overlay = needOverlay("focusHtml")) overlay->focusHtml();
}
WindowHandle OverlayService::overlayWindow() {
  auto overlay = needOverlay("overlayWindow");
  return overlay ? overlay->overlayWindow() : 0;
}
void OverlayService::captureGeometryReady(const RegionRecord& page, int32_t scrollX,
                                          int32_t scrollY) {
  if (capture_) capture_->captureGeometryReady(page, scrollX, scrollY);
}
void OverlayService::confirmCapture(bool ok) {
  if (capture_) capture_->confirmCapture(ok);
}
void OverlayService::updatePageGeometry(const RegionRecord& page, int32_t scrollX,
                                        int32_t scrollY) {
  if (capture_) capture_->updatePageGeometry(page, scrollX, scrollY);
}

// --- OverlayOwner -----------------------------------------------------------------------------

void OverlayService::onLayerEvent(int32_t, int32_t, int32_t) {
  // The API object's listener has nothing for it.
}

std::string OverlayService::queryValue(int32_t) {
  auto l = listener();
  return l ? l->getFlagText() : std::string();
}

void OverlayService::onFullscreenLayerChanged(int32_t enteredId, int32_t leftId) {
  if (auto l = listener()) l->reportOverlayValues(enteredId, leftId);
}

void OverlayService::onWindowEvent(int32_t kind) {
  if (capture_) capture_->onDisplayChange(kind);
  if (!renderer_) return;
  if (kind == 1) renderer_->refresh(true);
  if (kind == 2) renderer_->hide();
}

void OverlayService::onTopLayerText(std::string text) {
  if (renderer_) renderer_->setSubtitleText(std::move(text));
}

void OverlayService::onWindowRect(const Rect& rect, bool shown) {
  if (!renderer_) return;
  renderer_->setWindowRect(rect.left, rect.top, rect.right, rect.bottom);
  if (shown) renderer_->show();
}

void OverlayService::runPlacement(const std::function<void()>& function) {
  // Under the capture's window-state lock, so that a move never meets its walk of the
  // stacking order; without a capture the placement is dropped.
  if (capture_) capture_->runLocked(function);
}

// --- CaptureListener --------------------------------------------------------------------------

void OverlayService::prepareCapture() {
  if (auto l = listener()) l->onOverlayEvent1();
}
void OverlayService::prepareConfirm() {
  if (auto l = listener()) l->onOverlayEvent2();
}
void OverlayService::placementChanged(std::shared_ptr<::Placement> placement) {
  if (auto overlay = needOverlay("placementChanged")) overlay->setPlacement(std::move(placement));
}
void OverlayService::targetWindowFound(sentrava::platform::WindowHandle window) {
  if (auto overlay = needOverlay("targetWindowFound")) overlay->setBrowserWindow(window);
}
void OverlayService::reservedCaptureEvent() {
  if (auto overlay = needOverlay("the reserved capture event"))
    overlay->reservedAfterBrowserWindow();
}

// --- the attached-mode service ----------------------------------------------------------------

void OverlayService::onPlayerCreating() { acquireRpcChannel(); }
void OverlayService::onPlayerDestroying() { releaseRpcChannel(); }
void OverlayService::setFirstRectangle(int32_t player, int32_t x, int32_t y, int32_t width,
                                       int32_t height) {
  createLayer(player, x, y, width, height);
}
void OverlayService::setSecondRectangle(int32_t player, int32_t x, int32_t y, int32_t width,
                                        int32_t height) {
  createPercentLayer(player, x, y, width, height);
}
void OverlayService::detachPlayer(int32_t player) { removeLayer(player); }
void OverlayService::setSettingsFlagOn(int32_t player) { raiseLayer(player); }
void OverlayService::setSettingsFlagOff(int32_t player) { lowerLayer(player); }
void OverlayService::setFullscreen(int32_t player, bool fullscreen) {
  setFullscreenLayer(player, fullscreen);
}
void OverlayService::showPlayer(int32_t player) { resetLayerStatistics(player); }
int32_t OverlayService::firstQosFigure(int32_t player) { return layerDroppedCount(player); }
void OverlayService::setMode(int32_t player, int32_t mode) { setLayerTag(player, mode); }
int32_t OverlayService::secondQosFigure(int32_t player) { return layerFrameRate(player); }

void OverlayService::setCaptionSize(int32_t size) {
  if (auto r = needRenderer("setCaptionVerticalLayout")) r->setVerticalLayout(size);
}
void OverlayService::setCaptionNumber2(int32_t value) {
  if (auto r = needRenderer("setCaptionVerticalOffset")) r->setVerticalOffset(value);
}
void OverlayService::setCaptionText2(const std::string& text) {
  if (auto r = needRenderer("setCaptionTextColor")) r->setTextColor(text);
}
void OverlayService::setCaptionValue2(float value) {
  if (auto r = needRenderer("setCaptionTextOpacity")) r->setTextOpacity(value);
}
void OverlayService::setCaptionText1(const std::string& text) {
  if (auto r = needRenderer("setCaptionBackgroundColor")) r->setBackgroundColor(text);
}
void OverlayService::setCaptionValue1(float value) {
  if (auto r = needRenderer("setCaptionBackgroundOpacity")) r->setBackgroundOpacity(value);
}
void OverlayService::setCaptionText3(const std::string& text) {
  if (auto r = needRenderer("setCaptionWindowColor")) r->setWindowColor(text);
}
void OverlayService::setCaptionValue3(float value) {
  if (auto r = needRenderer("setCaptionWindowOpacity")) r->setWindowOpacity(value);
}
void OverlayService::setCaptionStyle(int32_t style) {
  if (auto r = needRenderer("setCaptionEdge")) r->setEdge(style);
}
void OverlayService::fontNames(std::vector<std::string>& names) { names = captionFontList(); }
void OverlayService::setCaptionFont(const std::string& font) {
  if (auto r = needRenderer("setCaptionFontName")) r->setFontName(font);
}
void OverlayService::setIndexedCaptionFont(int32_t index, const std::string& font) {
  if (auto r = needRenderer("setCaptionStyleFontName"))
    r->setStyleFontName(static_cast<uint32_t>(index), font);
}
void OverlayService::setCaptionNumber1(int32_t value) {
  if (auto r = needRenderer("setCaptionFontSize")) r->setFontSize(value);
}

// The API object's value passing, its release of the exclusive use and its stop reach no
// operation of the overlay: the stop's release of the RPC channel comes as overlayRelease.
void OverlayService::passValue(int32_t) {}
void OverlayService::releaseExclusiveUse() {}
void OverlayService::stop() {}

void OverlayService::clearVideo(int32_t player) { clearLayers(player); }
void OverlayService::setRunning(int32_t player, bool running) { setBlackOnHide(player, running); }

void OverlayService::frameReceived(int32_t player, const FrameBuffer* buffer,
                                   const FrameInfo* info) {
  if (!buffer || !info || buffer->size <= 0) return;
  // The players' pictures carry head room in front of their pixels for the frame header the
  // overlay writes there (OverlayBase::presentFrame): the buffer is the player's own.
  PictureBuffer picture;
  picture.byteCount = static_cast<uint32_t>(buffer->size);
  picture.pixels = const_cast<uint8_t*>(buffer->data);
  PictureDescription description;
  description.width = info->width;
  description.height = info->height;
  description.stride = info->width;
  description.pictureValue = info->frameDurationMs;
  description.flag = info->isRgb;
  presentFrame(player, picture, description);
}

bool OverlayService::isPresenting(int32_t player) { return isFullscreenLayer(player); }
void OverlayService::stopPresenting(int32_t player, int32_t) { setFullscreenLayer(player, false); }
void OverlayService::captionsChanged(const CaptionWindowRecord* windows) {
  copyCaptionWindows(windows);
}
void OverlayService::pipelineClosed() { resetCaptionWindows(); }

// --- the overlay link ---------------------------------------------------------------------------

void OverlayService::setBridge(std::weak_ptr<OverlayLinkBridge> bridge) {
  sink_ = std::make_shared<BridgeSink>(std::move(bridge));
  setMessageSink(sink_);
}
int OverlayService::deliverText(const std::string& text) {
  callScript(text);
  return 0;
}
void OverlayService::overlayPrepare() { reservedQuery2(); }
void OverlayService::overlaySetText(const std::string& url) { setUrl(url); }
void OverlayService::overlayAttach(quorvinapi::AttachOptionsStruct options) {
  attach(captureSettingsOf(options, true));
}
void OverlayService::overlayModeOne() { detach(); }
int32_t OverlayService::overlayQueryValue() { return static_cast<int32_t>(overlayWindow()); }
void OverlayService::overlayStandalone() { reservedQuery1(); }
void OverlayService::overlayStopWork() { hide(); }
void OverlayService::overlayShow() { focusHtml(); }
void OverlayService::overlaySetOpacity(double value) { setOpacity(value); }
void OverlayService::overlaySetFlagA(uint8_t on) { setTopmost(on != 0); }
void OverlayService::overlaySetFlagB(uint8_t on) { setResizable(on != 0); }
void OverlayService::overlayApply() { applyWindowOptions(); }
void OverlayService::overlayInputA(const std::array<int32_t, 8>& geometry, int32_t scrollX,
                                   int32_t scrollY) {
  captureGeometryReady(pageGeometryOf(geometry), scrollX, scrollY);
}
void OverlayService::overlayInputB(const std::array<int32_t, 8>& geometry, int32_t scrollX,
                                   int32_t scrollY) {
  updatePageGeometry(pageGeometryOf(geometry), scrollX, scrollY);
}
void OverlayService::overlayFlag(uint8_t ok) { confirmCapture(ok != 0); }
void OverlayService::overlayRelease() { closeRpcChannel(); }

}  // namespace renderer
