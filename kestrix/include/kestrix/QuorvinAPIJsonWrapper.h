#pragma once
// The server object: the WebSocket transport and page endpoint, the API object every
// method is bound to, the notifications of the services to every page, and the link to the
// overlay page (a second endpoint whose texts travel through the overlay controller).

#include "kestrix/OverlayLink.h"
#include "kestrix/QuorvinAPICallbacks.h"
#include "kestrix/QuorvinAPIFront.h"
#include "rpc/WebSocketIPCManager.h"

#include <memory>
#include <mutex>
#include <string>

namespace quorvinapi {

class QuorvinAPIJsonWrapper : public QuorvinAPICallbacks,
                              public OverlayLink,
                              public FaldrinRPC::WebSocketIPCManager {
 public:
  // Mode 0 (the light mode of the mode brand).
  QuorvinAPIJsonWrapper(const std::string& port, const std::string& securePort,
                        const std::string& brand);
  // Mode 1.
  QuorvinAPIJsonWrapper(const std::string& port, const std::string& securePort, bool flag,
                        const std::string& brand);
  ~QuorvinAPIJsonWrapper() override;

  void stop() override;
  void registerMethods() override;
  void connectionClosed(int32_t connectionId) override;
  void connectionOpened(int32_t connectionId) override;

  std::shared_ptr<QuorvinAPIFront> api() const { return api_; }

  void onDeviceStateChanged(const DeviceStateStruct&) override;
  void onContentSessionStatus(const ContentSessionStatusStruct&) override;
  void onContentSessionList(const ContentSessionListStruct&) override;
  void onDownloadQueueStateChanged(const EventDownloadQueueStateChangedStruct&) override;
  void onContentSessionText(const ContentSessionTextStruct&) override;
  void onSessionPlayerValue(const PlayerValueStruct&) override;
  void onContentSessionMessage(const ContentSessionMessageStruct&) override;
  void onStatusReport(const ResultHeader&) override {}
  void onObjectReport(int32_t, std::shared_ptr<void>) override {}
  void onStatusPairReport(int32_t, uint32_t, uint32_t) override {}
  void onValuesReport(int32_t, int32_t, int32_t, int32_t) override {}
  void onHomeDeviceConnectionStatus(const HomeDeviceConnectionStatusStruct&) override;
  void onDiscoveryResult(const DiscoveryCallbackResult&) override;
  void onDownloadStateChanged(const DownloadStateChangedStruct&) override;
  void onDownloadProgress(const DownloadProgressStruct&) override;
  void onAssetEvent(const AssetEventStruct&) override;
  void onPlayerStatus(const PlayerStatusStruct&) override;
  void onSubtitleTrackEvent(const SubtitleTrackEventStruct&) override;
  void onPlayerTracks(const PlayerTracksStruct&) override;
  void onPlayerValue(const PlayerValueStruct&) override;
  void onPlayerStateChanged(const PlayerStateStruct&) override;
  void onCaptionServices(const CaptionServicesStruct&) override;
  void onOverlayValues(const OverlayValuesStruct&) override;
  void onPlayerData(const PlayerDataStruct&) override;
  bool sendRaw(int32_t connectionId, const void* data, uint32_t length) override;
  void onOverlayEvent1() override;
  void onOverlayEvent2() override;
  void onPlayerFloat(const PlayerFloatStruct&) override;
  void onPlaybackPositionReached(const PlaybackPositionStruct&) override;
  // Sets up the overlay link to this controller, replacing any earlier one.
  void attachOverlay(std::shared_ptr<OverlayController> controller) override;
  // To the overlay page only; without an overlay link, (3, 23, 0x170000) is thrown.
  void onPageMessage(const SendMessageObjectStruct&) override;
  void onOverlayMessage(const SendMessageObjectStruct&) override;

  // The overlay link.
  bool linkActive() override { return true; }
  void linkSignal() override {}
  void postLinkText(const std::string& text) override;

  // The overlay endpoint (empty until attachOverlay).
  std::shared_ptr<FaldrinRPC::FaldrinIPCManager> overlayEndpoint();

 private:
  void registerOverlayMethods();
  void construct(const std::string& port, const std::string& securePort, bool flag,
                 const std::string& brand, int mode);
  // One notification to every page connection (no params when `params` is null).
  void notify(const char* name, const json::Element& params);

  std::shared_ptr<QuorvinAPIFront> api_;
  std::mutex overlayMutex_;  // the overlay endpoint and bridge, replaced by attachOverlay
  std::shared_ptr<FaldrinRPC::FaldrinIPCManager> overlayEndpoint_;
  std::shared_ptr<OverlayLinkBridge> overlayBridge_;
};

}  // namespace quorvinapi
