// The server object: its construction, the page connections, the registration of the method
// tables, the notifications to the pages and the overlay link. The page methods are
// registered by group (QuorvinAPI<group>Methods.cpp).

#include "kestrix/QuorvinAPIJsonWrapper.h"

#include "PageMethodGroups.h"
#include "common/Log.h"
#include "api/ApiNames.h"

namespace quorvinapi {

QuorvinAPIJsonWrapper::QuorvinAPIJsonWrapper(const std::string& port, const std::string& securePort,
                                             const std::string& brand) {
  construct(port, securePort, false, brand, 0);
}

QuorvinAPIJsonWrapper::QuorvinAPIJsonWrapper(const std::string& port, const std::string& securePort,
                                             bool flag, const std::string& brand) {
  construct(port, securePort, flag, brand, 1);
}

void QuorvinAPIJsonWrapper::construct(const std::string& port, const std::string& securePort,
                                      bool flag, const std::string& brand, int mode) {
  api_ = std::make_shared<QuorvinAPIFront>(this, flag, brand, mode);
  start(port, securePort);
  if (mode == 0)
    api_->startLight();
  else
    api_->startFull();
}

QuorvinAPIJsonWrapper::~QuorvinAPIJsonWrapper() {
  api_.reset();
  std::lock_guard lock(overlayMutex_);
  overlayBridge_.reset();
  overlayEndpoint_.reset();
}

void QuorvinAPIJsonWrapper::stop() {
  WebSocketIPCManager::stop();
  if (api_) api_->stop();
}

void QuorvinAPIJsonWrapper::registerMethods() {
  FaldrinRPC::FaldrinIPCManagerImpl& endpoint = pageEndpoint()->impl();
  auto api = api_->shared_from_this();
  registerSessionMethods(endpoint, api);
  registerPlayerMethods(endpoint, api);
  registerHomeDeviceMethods(endpoint, api);
  registerWindowMethods(endpoint, api);
  registerDownloadMethods(endpoint, api);
}

void QuorvinAPIJsonWrapper::registerOverlayMethods() {
  FaldrinRPC::FaldrinIPCManagerImpl& endpoint = overlayEndpoint()->impl();
  auto api = api_->shared_from_this();
#define PAGE_METHOD(name, member, Params, Result, how)
#define OVERLAY_METHOD(name, member, Params, Result, how) \
  SV_REGISTER_##how<::quorvinapi::Params>(endpoint, name, &QuorvinAPIFront::member, api);
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD
}

void QuorvinAPIJsonWrapper::connectionClosed(int32_t connectionId) {
  api_->onConnectionClosed(connectionId);
}
void QuorvinAPIJsonWrapper::connectionOpened(int32_t connectionId) {
  api_->onConnectionOpened(connectionId);
}

void QuorvinAPIJsonWrapper::notify(const char* name, const json::Element& params) {
  try {
    pageEndpoint()->impl().send(name, params, JsonRPC::kNoId, -1);
  } catch (const std::exception& error) {
    SV_LOG(ERR, "le", "notification %s not sent: %s", name, error.what());
  } catch (const orbel::util::BaseException&) {
    SV_LOG(ERR, "le", "notification %s not sent", name);
  }
}

#define SV_NOTIFICATION(operation, Record, name)                \
  void QuorvinAPIJsonWrapper::operation(const Record& record) { \
    notify(name, JsonRPC::writeRecord(record));                 \
  }
SV_NOTIFICATION(onDeviceStateChanged, DeviceStateStruct, apinames::kDeviceStateChanged)
SV_NOTIFICATION(onContentSessionStatus, ContentSessionStatusStruct, apinames::kContentSessionStatus)
SV_NOTIFICATION(onContentSessionList, ContentSessionListStruct, apinames::kContentSessionList)
SV_NOTIFICATION(onDownloadQueueStateChanged, EventDownloadQueueStateChangedStruct,
                apinames::kDownloadQueueStateChanged)
SV_NOTIFICATION(onContentSessionText, ContentSessionTextStruct, apinames::kContentSessionText)
SV_NOTIFICATION(onSessionPlayerValue, PlayerValueStruct, apinames::kSessionPlayerValue)
SV_NOTIFICATION(onContentSessionMessage, ContentSessionMessageStruct,
                apinames::kContentSessionMessage)
SV_NOTIFICATION(onHomeDeviceConnectionStatus, HomeDeviceConnectionStatusStruct,
                apinames::kHomeDeviceConnectionStatus)
SV_NOTIFICATION(onDiscoveryResult, DiscoveryCallbackResult, apinames::kDiscoveryResult)
SV_NOTIFICATION(onDownloadStateChanged, DownloadStateChangedStruct, apinames::kDownloadStateChanged)
SV_NOTIFICATION(onDownloadProgress, DownloadProgressStruct, apinames::kDownloadProgress)
SV_NOTIFICATION(onAssetEvent, AssetEventStruct, apinames::kAssetEvent)
SV_NOTIFICATION(onPlayerStatus, PlayerStatusStruct, apinames::kPlayerStatus)
SV_NOTIFICATION(onSubtitleTrackEvent, SubtitleTrackEventStruct, apinames::kSubtitleTrackEvent)
SV_NOTIFICATION(onPlayerTracks, PlayerTracksStruct, apinames::kPlayerTracks)
SV_NOTIFICATION(onPlayerValue, PlayerValueStruct, apinames::kPlayerValue)
SV_NOTIFICATION(onPlayerStateChanged, PlayerStateStruct, apinames::kPlayerStateChanged)
SV_NOTIFICATION(onCaptionServices, CaptionServicesStruct, apinames::kCaptionServices)
SV_NOTIFICATION(onOverlayValues, OverlayValuesStruct, apinames::kOverlayValues)
SV_NOTIFICATION(onPlayerData, PlayerDataStruct, apinames::kPlayerData)
SV_NOTIFICATION(onPlayerFloat, PlayerFloatStruct, apinames::kPlayerFloat)
SV_NOTIFICATION(onPlaybackPositionReached, PlaybackPositionStruct,
                apinames::kPlaybackPositionReached)
SV_NOTIFICATION(onOverlayMessage, SendMessageObjectStruct, apinames::kMessageRelay)
#undef SV_NOTIFICATION

void QuorvinAPIJsonWrapper::onOverlayEvent1() { notify(apinames::kOverlayEvent1, json::Element()); }
void QuorvinAPIJsonWrapper::onOverlayEvent2() { notify(apinames::kOverlayEvent2, json::Element()); }

bool QuorvinAPIJsonWrapper::sendRaw(int32_t connectionId, const void* data, uint32_t length) {
  return pageEndpoint()->impl().sendRaw(connectionId, data, length);
}

std::shared_ptr<FaldrinRPC::FaldrinIPCManager> QuorvinAPIJsonWrapper::overlayEndpoint() {
  std::lock_guard lock(overlayMutex_);
  return overlayEndpoint_;
}

void QuorvinAPIJsonWrapper::attachOverlay(std::shared_ptr<OverlayController> controller) {
  auto bridge = std::make_shared<OverlayLinkBridge>();
  // Everything the overlay endpoint sends (replies to the overlay page's requests and the
  // pages' messages) goes to the overlay page through the bridge; it has no raw sending.
  auto endpoint = std::make_shared<FaldrinRPC::FaldrinIPCManager>(
      [bridge](int32_t, const std::string& text) { bridge->deliver(text); },
      [](int32_t, const void*, size_t) { return true; });
  {
    std::lock_guard lock(overlayMutex_);
    overlayEndpoint_ = endpoint;
    overlayBridge_ = bridge;
  }
  bridge->attach(controller, this);
  registerOverlayMethods();
}

void QuorvinAPIJsonWrapper::onPageMessage(const SendMessageObjectStruct& message) {
  std::shared_ptr<FaldrinRPC::FaldrinIPCManager> endpoint = overlayEndpoint();
  if (!endpoint)  // no overlay page to reach
    throw orbel::mox::util::MoxStatusExceptionWrapper(
        orbel::mox::util::MoxStatusVal(3, 23, 0x170000));
  endpoint->impl().send(apinames::kMessageRelay, JsonRPC::writeRecord(message), JsonRPC::kNoId, 0);
}

void QuorvinAPIJsonWrapper::postLinkText(const std::string& text) {
  std::shared_ptr<FaldrinRPC::FaldrinIPCManager> endpoint = overlayEndpoint();
  if (!endpoint) return;
  postToWorker([endpoint, text] { endpoint->textReceived(0, text); });
}

}  // namespace quorvinapi
