#pragma once
// A content directory of the tests: answers what a test sets, records every call in order,
// and reports session results when the test says so.

#include "kestrix/ContentDirectory.h"
#include "kestrix/QuorvinAPICallbacks.h"

#include <mutex>
#include <string>
#include <vector>

class FakeContentDirectory : public quorvinapi::ContentDirectory {
 public:
  using MoxStatus = orbel::mox::util::MoxStatus;

  // Every call, as "name(arguments)".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return log;
  }
  void note(const std::string& call) {
    std::lock_guard lock(mutex);
    log.push_back(call);
  }
  bool called(const std::string& prefix) {
    for (const std::string& call : calls())
      if (call.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // What the fake answers.
  quorvinapi::ContentDirectoryListener* owner = nullptr;
  std::function<void(int32_t id)> onStart;  // runs inside startSession / startItemSession
  std::string resultText = "result-text";
  std::vector<std::string> data = {"ab", "xyz"};
  std::vector<quorvinapi::CatalogueAssetRecord> catalogue;
  std::vector<quorvinapi::CatalogueAssetRecord> queue;
  std::vector<int32_t> transfers;
  std::vector<int32_t> inUse;
  bool allowDownload = true, allowRequest = true;
  int32_t nextAsset = 700;
  bool switches[3][5] = {};
  std::map<std::string, std::string> lastAttributes;
  std::string lastUrl;

  void shutdownSessions() override { note("shutdownSessions"); }
  void shutdownSources() override { note("shutdownSources"); }
  bool hasSession(int32_t id) override {
    note("hasSession(" + std::to_string(id) + ")");
    return false;
  }
  void stopSession(int32_t kind, int32_t id) override {
    note("stopSession(" + std::to_string(kind) + "," + std::to_string(id) + ")");
  }
  std::string sessionText(int32_t id) override { return "text" + std::to_string(id); }
  void releaseSessionByText(const std::string& text) override {
    note("releaseSessionByText(" + text + ")");
  }
  void prepareRequest(MoxStatus&, quorvinapi::ContentRequestRecord& request,
                      const std::map<std::string, std::string>& attributes) override {
    note("prepareRequest");
    request.keyText = "key" + std::to_string(request.assetId);
    request.requestText = "request";
    lastAttributes = attributes;
  }
  std::string startSession(const std::string& url, const std::string&, int32_t id,
                           const std::string&) override {
    note("startSession(" + std::to_string(id) + ")");
    lastUrl = url;
    if (onStart) onStart(id);
    return {};
  }
  void startItemSession(quorvinapi::ContentRequestRecord&, int32_t id,
                        const std::string&) override {
    note("startItemSession(" + std::to_string(id) + ")");
    if (onStart) onStart(id);
  }
  std::string sessionResultText(int32_t) override { return resultText; }
  void setSessionFlag(bool flag) override {
    note(std::string("setSessionFlag(") + (flag ? "1)" : "0)"));
  }
  std::vector<std::string> sessionData(int32_t) override { return data; }
  std::vector<quorvinapi::VideoVariant> sessionVariants(int32_t) override {
    return {{5000, 1920, 1080, true}};
  }
  std::map<int, quorvinapi::TrackList> sessionTrackLists(int32_t) override {
    return {{1, {{"en", "English"}}}, {2, {{"de", "Deutsch"}}}};
  }
  std::string rules = "<a><BusinessRules source=\"ThirdParty\">x</BusinessRules></a>";
  MoxStatus rulesDocument(const std::string&, std::string& document) override {
    document = rules;
    return MoxStatus();
  }
  MoxStatus itemStatus(int, const std::string&) override { return MoxStatus(); }
  void refreshSources() override { note("refreshSources"); }
  MoxStatus readAssetRecord(int32_t id, quorvinapi::CatalogueAssetRecord& record) override {
    for (const auto& asset : catalogue)
      if (asset.assetId == id) {
        record = asset;
        return MoxStatus();
      }
    return MoxStatus(orbel::mox::util::MoxStatusVal(3, 16, 1049080));
  }
  MoxStatus queryCatalogue(const std::string&,
                           std::vector<quorvinapi::CatalogueAssetRecord>& assets) override {
    assets = catalogue;
    return MoxStatus();
  }
  MoxStatus queryAssets(const std::string&,
                        std::vector<quorvinapi::ContentRecord>& records) override {
    for (const auto& asset : catalogue) {
      quorvinapi::ContentRecord record;
      record.setRecordId(static_cast<uint32_t>(asset.assetId));
      record.setImportUrl("request");
      records.push_back(record);
    }
    return MoxStatus();
  }
  void createAssetRecord(quorvinapi::ContentRequestRecord& request) override {
    request.assetId = nextAsset++;
  }
  MoxStatus storeAssetMetadata(int32_t id, const std::string& metadata) override {
    note("storeAssetMetadata(" + std::to_string(id) + "," + metadata + ")");
    return MoxStatus();
  }
  MoxStatus transferCommandById(const std::string& id) override {
    note("transferCommandById(" + id + ")");
    return MoxStatus();
  }
  bool hasTransfer(int32_t id) override {
    return std::find(transfers.begin(), transfers.end(), id) != transfers.end();
  }
  void moveTransferLater(const quorvinapi::ContentRequestRecord& r) override {
    note("moveTransferLater(" + std::to_string(r.assetId) + ")");
  }
  void moveTransferEarlier(const quorvinapi::ContentRequestRecord& r) override {
    note("moveTransferEarlier(" + std::to_string(r.assetId) + ")");
  }
  void moveTransferToFront(const quorvinapi::ContentRequestRecord& r) override {
    if (!transfers.empty() && transfers.front() == r.assetId)
      throw orbel::mox::util::MoxStatusExceptionWrapper(
          orbel::mox::util::MoxStatusVal(3, 16, 1049091));
    note("moveTransferToFront(" + std::to_string(r.assetId) + ")");
  }
  bool isAssetInUse(const std::string& id) override {
    return std::find(inUse.begin(), inUse.end(), std::stoi(id)) != inUse.end();
  }
  void deleteAll(int type) override { note("deleteAll(" + std::to_string(type) + ")"); }
  int32_t queueLength(int) override { return static_cast<int32_t>(queue.size()); }
  std::vector<quorvinapi::CatalogueAssetRecord> queueContents(int) override { return queue; }
  MoxStatus restartTransfer(int32_t, int32_t, int32_t) override { return MoxStatus(); }
  bool canDownload() override { return allowDownload; }
  bool canRequest() override { return allowRequest; }
  void setProgressReportStep(int type, uint8_t step) override {
    note("setProgressReportStep(" + std::to_string(type) + "," + std::to_string(step) + ")");
  }
  void enableSwitch0(int t) override { switches[0][t] = true; }
  void disableSwitch0(int t) override { switches[0][t] = false; }
  bool querySwitch0(int t) override { return switches[0][t]; }
  void enableSwitch1(int t) override { switches[1][t] = true; }
  void disableSwitch1(int t) override { switches[1][t] = false; }
  bool querySwitch1(int t) override { return switches[1][t]; }
  void enableSwitch2(int t) override { switches[2][t] = true; }
  void disableSwitch2(int t) override { switches[2][t] = false; }
  bool querySwitch2(int t) override { return switches[2][t]; }

 private:
  std::mutex mutex;
  std::vector<std::string> log;
};

// The events the API object sends to the pages, as "name(values)".
class RecordingCallbacks : public quorvinapi::QuorvinAPICallbacks {
 public:
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return log;
  }
  void note(const std::string& event) {
    std::lock_guard lock(mutex);
    log.push_back(event);
  }
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> frames;

  void onDeviceStateChanged(const quorvinapi::DeviceStateStruct&) override {}
  void onContentSessionStatus(const quorvinapi::ContentSessionStatusStruct& s) override {
    note("status(" + std::to_string(s.sessionId) + "," +
         std::to_string(s.header.status.statusValue) + ")");
  }
  void onContentSessionList(const quorvinapi::ContentSessionListStruct& s) override {
    note("data(" + std::to_string(s.sessionId) + "," + std::to_string(s.sessionList.size()) + ")");
  }
  void onDownloadQueueStateChanged(
      const quorvinapi::EventDownloadQueueStateChangedStruct& s) override {
    note("queue(" + std::to_string(s.source) + "," + std::to_string(s.queueState) + ")");
  }
  void onContentSessionText(const quorvinapi::ContentSessionTextStruct&) override {}
  void onSessionPlayerValue(const quorvinapi::PlayerValueStruct&) override {}
  void onContentSessionMessage(const quorvinapi::ContentSessionMessageStruct&) override {}
  void onStatusReport(const quorvinapi::ResultHeader&) override {}
  void onObjectReport(int32_t, std::shared_ptr<void>) override {}
  void onStatusPairReport(int32_t item, uint32_t first, uint32_t) override {
    note("itemStatus(" + std::to_string(item) + "," + std::to_string(first & 0x1FFFFF) + ")");
  }
  void onValuesReport(int32_t, int32_t, int32_t, int32_t) override {}
  void onHomeDeviceConnectionStatus(const quorvinapi::HomeDeviceConnectionStatusStruct&) override {}
  void onDiscoveryResult(const quorvinapi::DiscoveryCallbackResult&) override {}
  void onDownloadStateChanged(const quorvinapi::DownloadStateChangedStruct& s) override {
    note("download(" + std::to_string(s.assetId) + "," + std::to_string(s.downloadState) + ")");
  }
  void onDownloadProgress(const quorvinapi::DownloadProgressStruct& s) override {
    note("progress(" + std::to_string(s.assetId) + "," + std::to_string(s.progress1) + ")");
  }
  void onAssetEvent(const quorvinapi::AssetEventStruct&) override {}
  void onPlayerStatus(const quorvinapi::PlayerStatusStruct&) override {}
  void onSubtitleTrackEvent(const quorvinapi::SubtitleTrackEventStruct&) override {}
  void onPlayerTracks(const quorvinapi::PlayerTracksStruct&) override {}
  void onPlayerValue(const quorvinapi::PlayerValueStruct&) override {}
  void onPlayerStateChanged(const quorvinapi::PlayerStateStruct&) override {}
  void onCaptionServices(const quorvinapi::CaptionServicesStruct&) override {}
  void onOverlayValues(const quorvinapi::OverlayValuesStruct&) override {}
  void onPlayerData(const quorvinapi::PlayerDataStruct&) override {}
  bool sendRaw(int32_t connectionId, const void* data, uint32_t length) override {
    std::lock_guard lock(mutex);
    auto bytes = static_cast<const uint8_t*>(data);
    frames.emplace_back(connectionId, std::vector<uint8_t>(bytes, bytes + length));
    return deliver;
  }
  bool deliver = true;
  void onOverlayEvent1() override {}
  void onOverlayEvent2() override {}
  void onPlayerFloat(const quorvinapi::PlayerFloatStruct&) override {}
  void onPlaybackPositionReached(const quorvinapi::PlaybackPositionStruct&) override {}
  void attachOverlay(std::shared_ptr<OverlayController>) override {}
  void onPageMessage(const quorvinapi::SendMessageObjectStruct&) override {}
  void onOverlayMessage(const quorvinapi::SendMessageObjectStruct&) override {}

 private:
  std::mutex mutex;
  std::vector<std::string> log;
};
