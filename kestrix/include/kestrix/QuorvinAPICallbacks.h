#pragma once
// The client-event interface: the services report events here and the server object turns
// each into a JSON-RPC notification to the pages.

#include "api/ResultRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class OverlayController;

namespace quorvinapi {

class QuorvinAPICallbacks {
 public:
  virtual ~QuorvinAPICallbacks() = default;
  virtual void onDeviceStateChanged(const DeviceStateStruct&) = 0;
  virtual void onContentSessionStatus(const ContentSessionStatusStruct&) = 0;
  virtual void onContentSessionList(const ContentSessionListStruct&) = 0;
  virtual void onDownloadQueueStateChanged(const EventDownloadQueueStateChangedStruct&) = 0;
  virtual void onContentSessionText(const ContentSessionTextStruct&) = 0;
  virtual void onSessionPlayerValue(const PlayerValueStruct&) = 0;
  virtual void onContentSessionMessage(const ContentSessionMessageStruct&) = 0;
  virtual void onStatusReport(const ResultHeader&) = 0;
  virtual void onObjectReport(int32_t value, std::shared_ptr<void> object) = 0;
  virtual void onStatusPairReport(int32_t value, uint32_t first, uint32_t second) = 0;
  virtual void onValuesReport(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
  virtual void onHomeDeviceConnectionStatus(const HomeDeviceConnectionStatusStruct&) = 0;
  virtual void onDiscoveryResult(const DiscoveryCallbackResult&) = 0;
  virtual void onDownloadStateChanged(const DownloadStateChangedStruct&) = 0;
  virtual void onDownloadProgress(const DownloadProgressStruct&) = 0;
  virtual void onAssetEvent(const AssetEventStruct&) = 0;
  virtual void onPlayerStatus(const PlayerStatusStruct&) = 0;
  virtual void onSubtitleTrackEvent(const SubtitleTrackEventStruct&) = 0;
  virtual void onPlayerTracks(const PlayerTracksStruct&) = 0;
  virtual void onPlayerValue(const PlayerValueStruct&) = 0;
  virtual void onPlayerStateChanged(const PlayerStateStruct&) = 0;
  virtual void onCaptionServices(const CaptionServicesStruct&) = 0;
  virtual void onOverlayValues(const OverlayValuesStruct&) = 0;
  virtual void onPlayerData(const PlayerDataStruct&) = 0;
  virtual bool sendRaw(int32_t connectionId, const void* data, uint32_t length) = 0;
  virtual void onOverlayEvent1() = 0;
  virtual void onOverlayEvent2() = 0;
  virtual void onPlayerFloat(const PlayerFloatStruct&) = 0;
  virtual void onPlaybackPositionReached(const PlaybackPositionStruct&) = 0;
  virtual void attachOverlay(std::shared_ptr<OverlayController> controller) = 0;
  virtual void onPageMessage(const SendMessageObjectStruct&) = 0;
  virtual void onOverlayMessage(const SendMessageObjectStruct&) = 0;
};

}  // namespace quorvinapi
