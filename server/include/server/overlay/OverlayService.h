#pragma once
// The overlay service: the one object through which the API object and the players reach the
// attached overlay. It makes and owns the overlay controller, the caption renderer with its
// popup (the controller's partner window) and the browser window capture, wires them to each
// other (it is the controller's owner and the capture's listener) and forwards the server's
// calls to them.
//
// Towards the server it fills the interfaces the server library declares: the attached-mode
// service (players, layers, fullscreen, caption settings, fonts, statistics and the players'
// pictures and caption windows) and the overlay controller of the overlay link (the window
// modes, window options, the page's geometry answers, the overlay page's messages and
// scripts). It reports to the API object's OverlayEventListener, held weakly.
//
// No thread, window or lock of its own: every operation runs on the caller's thread. Every
// forward tests its component: one that returns something answers false, 0 or empty without
// it, the others do nothing (and log that the component is missing).

#include "kestrix/AttachedModeService.h"
#include "kestrix/OverlayEventListener.h"
#include "kestrix/OverlayLink.h"
#include "server/capture/CaptureScheduler.h"
#include "server/captions/SubtitleWindow.h"
#include "server/overlay/OverlayController.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace renderer {

// The setting that names the browser windows the capture looks for: entries "class|title"
// separated by ";" (byte substrings; the first names the top-level window, the ones after it
// the classes of the child chain below it).
inline constexpr const char* kCaptureSearchKey = "WindowCapture.searchList";
inline constexpr const char* kCaptureSearchDefault = "Chromium|";
std::list<WindowSearchEntry> parseSearchList(const std::string& text);

// How the service makes its components (the tests put fakes in; empty: the real ones).
struct OverlayServiceMakers {
  std::function<std::shared_ptr<OverlayInterface>(std::shared_ptr<OverlayOwner>)> overlay;
  std::function<std::shared_ptr<captions::CaptionRenderer>()> renderer;
  std::function<std::shared_ptr<CaptureScheduler>(std::shared_ptr<CaptureListener>,
                                                  std::list<WindowSearchEntry>)>
      capture;
};

// The page's attach options as the capture's settings: enabled when the page sent them, the
// browser name from the text, the two key colours, and each flag as one pair of option bytes.
CaptureSettings captureSettingsOf(const quorvinapi::AttachOptionsStruct& options, bool given);
// The page's eight geometry numbers: the full rectangle, then the visible one.
RegionRecord pageGeometryOf(const std::array<int32_t, 8>& geometry);

class OverlayService : public OverlayOwner,
                       public CaptureListener,
                       public quorvinapi::AttachedModeService,
                       public OverlayController,
                       public std::enable_shared_from_this<OverlayService> {
 public:
  OverlayService(std::weak_ptr<quorvinapi::OverlayEventListener> listener,
                 OverlayServiceMakers makers);
  ~OverlayService() override;

  // Makes the three components (again: a second init replaces all three).
  void init();

  // --- the service's operations, in the words of its design ---------------------------------
  bool acquireRpcChannel();
  void releaseRpcChannel();
  void closeRpcChannel();
  void createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
  void createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
  void removeLayer(int32_t id);
  void raiseLayer(int32_t id);
  void lowerLayer(int32_t id);
  void setFullscreenLayer(int32_t id, bool on);
  bool isFullscreenLayer(int32_t id);
  void resetLayerStatistics(int32_t id);
  void clearLayers(int32_t id);
  void setBlackOnHide(int32_t id, bool on);
  void presentFrame(int32_t id, const PictureBuffer& buffer, const PictureDescription& description);
  int32_t layerDroppedCount(int32_t id);
  void setLayerTag(int32_t id, int32_t tag);
  int32_t layerFrameRate(int32_t id);
  // The eight caption windows of `windows` into the renderer's set, then a refresh.
  void copyCaptionWindows(const CaptionWindow* windows);
  void resetCaptionWindows();
  void callScript(std::string script);
  int32_t reservedQuery1();
  int32_t reservedQuery2();
  void setUrl(std::string url);
  std::vector<std::string> captionFontList();
  void attach(const CaptureSettings& settings);
  void hide();
  void detach();
  void setMessageSink(std::weak_ptr<OverlayMessageSink> sink);
  void setOpacity(double value);
  void setTopmost(bool on);
  void setResizable(bool on);
  void applyWindowOptions();
  void focusHtml();
  WindowHandle overlayWindow();
  void captureGeometryReady(const RegionRecord& page, int32_t scrollX, int32_t scrollY);
  void confirmCapture(bool ok);
  void updatePageGeometry(const RegionRecord& page, int32_t scrollX, int32_t scrollY);

  // --- OverlayOwner -----------------------------------------------------------------------------
  void onLayerEvent(int32_t id, int32_t kind, int32_t code) override;
  std::string queryValue(int32_t value) override;
  void onFullscreenLayerChanged(int32_t enteredId, int32_t leftId) override;
  void onWindowEvent(int32_t kind) override;
  void onTopLayerText(std::string text) override;
  void onWindowRect(const Rect& rect, bool shown) override;
  void runPlacement(const std::function<void()>& function) override;

  // --- CaptureListener --------------------------------------------------------------------------
  void prepareCapture() override;
  void prepareConfirm() override;
  void placementChanged(std::shared_ptr<::Placement> placement) override;
  void targetWindowFound(sentrava::platform::WindowHandle window) override;
  void reservedCaptureEvent();

  // --- the attached-mode service of the API object ------------------------------------------
  void onPlayerCreating() override;
  void onPlayerDestroying() override;
  void setFirstRectangle(int32_t player, int32_t x, int32_t y, int32_t width,
                         int32_t height) override;
  void setSecondRectangle(int32_t player, int32_t x, int32_t y, int32_t width,
                          int32_t height) override;
  void detachPlayer(int32_t player) override;
  void setSettingsFlagOn(int32_t player) override;
  void setSettingsFlagOff(int32_t player) override;
  void setFullscreen(int32_t player, bool fullscreen) override;
  void showPlayer(int32_t player) override;
  int32_t firstQosFigure(int32_t player) override;
  void setMode(int32_t player, int32_t mode) override;
  int32_t secondQosFigure(int32_t player) override;
  void setCaptionSize(int32_t size) override;
  void setCaptionNumber2(int32_t value) override;
  void setCaptionText2(const std::string& text) override;
  void setCaptionValue2(float value) override;
  void setCaptionText1(const std::string& text) override;
  void setCaptionValue1(float value) override;
  void setCaptionText3(const std::string& text) override;
  void setCaptionValue3(float value) override;
  void setCaptionStyle(int32_t style) override;
  void fontNames(std::vector<std::string>& names) override;
  void setCaptionFont(const std::string& font) override;
  void setIndexedCaptionFont(int32_t index, const std::string& font) override;
  void setCaptionNumber1(int32_t value) override;
  void passValue(int32_t value) override;
  void releaseExclusiveUse() override;
  void stop() override;
  // The players' side.
  void clearVideo(int32_t player) override;
  void setRunning(int32_t player, bool running) override;
  void frameReceived(int32_t player, const FrameBuffer* buffer,
                     const FrameInfo* info) override;
  bool isPresenting(int32_t player) override;
  void stopPresenting(int32_t player, int32_t reason) override;
  void captionsChanged(const CaptionWindowRecord* windows) override;
  void pipelineClosed() override;

  // --- the overlay link's controller --------------------------------------------------------
  void setBridge(std::weak_ptr<OverlayLinkBridge> bridge) override;
  int deliverText(const std::string& text) override;
  void overlayPrepare() override;
  void overlaySetText(const std::string& url) override;
  void overlayAttach(quorvinapi::AttachOptionsStruct options) override;
  void overlayModeOne() override;
  int32_t overlayQueryValue() override;
  void overlayStandalone() override;
  void overlayStopWork() override;
  void overlayShow() override;
  void overlaySetOpacity(double value) override;
  void overlaySetFlagA(uint8_t on) override;
  void overlaySetFlagB(uint8_t on) override;
  void overlayApply() override;
  void overlayInputA(const std::array<int32_t, 8>& geometry, int32_t scrollX,
                     int32_t scrollY) override;
  void overlayInputB(const std::array<int32_t, 8>& geometry, int32_t scrollX,
                     int32_t scrollY) override;
  void overlayFlag(uint8_t ok) override;
  void overlayRelease() override;

  std::shared_ptr<OverlayInterface> overlay() const { return overlay_; }
  std::shared_ptr<CaptureScheduler> capture() const { return capture_; }
  std::shared_ptr<captions::CaptionRenderer> renderer() const { return renderer_; }

 private:
  // The component, or null after logging that `what` has none.
  std::shared_ptr<OverlayInterface> needOverlay(const char* what) const;
  std::shared_ptr<captions::CaptionRenderer> needRenderer(const char* what) const;
  std::shared_ptr<quorvinapi::OverlayEventListener> listener() const { return listener_.lock(); }

  std::weak_ptr<quorvinapi::OverlayEventListener> listener_;
  OverlayServiceMakers makers_;
  std::shared_ptr<OverlayInterface> overlay_;
  std::shared_ptr<CaptureScheduler> capture_;
  std::shared_ptr<captions::CaptionRenderer> renderer_;
  std::shared_ptr<OverlayMessageSink> sink_;  // the overlay link's, handed to the overlay
};

// The service for the listener, its init run; exceptions of both are swallowed (null only
// when the service itself could not be made).
std::shared_ptr<OverlayService> createOverlayService(
    std::shared_ptr<quorvinapi::OverlayEventListener> listener, OverlayServiceMakers makers = {});

}  // namespace renderer
