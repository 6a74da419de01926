#pragma once
// The catalogue's front of one transfer engine: IngestMgr holds the engine by shared pointer
// (copies share it) and maps the catalogue's IngestManager operations onto it. Sessions are
// found by the catalogue's session id, the key: startSession opens a streaming session,
// commandWithOutput a local playback session (the id is the last integer before the out
// number, and the catalogue's interface carries no text: the session's name is empty).

#include "server/catalogue/IngestManager.h"
#include "server/transfer/IngestEngine.h"
#include "server/transfer/OttIngestEngine.h"

#include <memory>

namespace varn {

class IngestMgr : public IngestManager {
 public:
  // Makes the base engine over the handles and starts it with the callbacks.
  IngestMgr(XferManager manager, AssetList assetStore, const TransferCallbacks& callbacks,
            IngestEngineOptions options = {});
  // Takes the engine made (the second variant) and starts it with the callbacks.
  IngestMgr(std::shared_ptr<IngestMgrImpl> engine, const TransferCallbacks& callbacks);
  // Stops the engine when nobody did (its threads never outlive the front).
  ~IngestMgr() override;
  IngestMgr(const IngestMgr&) = delete;
  IngestMgr& operator=(const IngestMgr&) = delete;

  const std::shared_ptr<IngestMgrImpl>& engine() const { return engine_; }

  // The engine's own operations the catalogue's interface does not name.
  void queueDownload(const Asset& asset, int& id) { engine_->queueDownload(asset, id); }
  void cancelTransfer(const std::string& key) { engine_->cancelTransfer(key); }
  bool cancelAll() { return engine_->cancelAll(); }
  bool moveUp(const Asset& a) { return engine_->moveUp(a); }
  bool moveDown(const Asset& a) { return engine_->moveDown(a); }
  bool moveToTop(const Asset& a) { return engine_->moveToTop(a); }
  int getQueuePosition(const Asset& a) { return engine_->getQueuePosition(a); }
  int queueLength() { return engine_->queueLength(); }
  bool isQueued(const Asset& a) { return engine_->isQueued(a); }
  bool isQueuedKey(const std::string& key) { return engine_->isQueuedKey(key); }
  void listQueuedAssets(std::vector<Asset>& out) { engine_->listQueuedAssets(out); }
  MoxStatus probeWaiting(const Asset& a) { return engine_->probeWaiting(a); }
  MoxStatus probeActive(const Asset& a) { return engine_->probeActive(a); }
  bool waitForFinished(const std::string& key) { return engine_->waitForFinished(key); }
  void setProgressStep(uint8_t percent) { engine_->setProgressStep(percent); }
  void setTransfersAllowed(bool allowed) { engine_->setTransfersAllowed(allowed); }
  void setEnabled(bool enabled) { engine_->setEnabled(enabled); }
  bool shutdown() { return engine_->shutdown(); }
  bool evaluatePolicy() { return engine_->evaluatePolicy(); }
  bool getDownloadWhileStreaming() { return engine_->getDownloadWhileStreaming(); }
  void setDownloadWhileStreaming(bool allowed) { engine_->setDownloadWhileStreaming(allowed); }
  void setAccountState(bool value, const std::string& text) {
    engine_->setAccountState(value, text);
  }
  void setAccountId(bool value, const std::string& id) { engine_->setAccountId(value, id); }
  void setPolicyPaused(bool paused) { engine_->setPolicyPaused(paused); }

  // --- the catalogue's interface
  void applySetting(int32_t value) override;
  bool assetOfTransfer(int32_t transfer, Asset& out) override;
  bool commandA(const Asset& asset) override { return moveDown(asset); }
  bool commandB(const Asset& asset) override { return moveUp(asset); }
  bool commandC(const Asset& asset) override { return moveToTop(asset); }
  void commandByIdA(const Asset&, int32_t, int32_t, int32_t) override {}
  void commandByIdB(const Asset&, int32_t, int32_t, int32_t) override {}
  MoxStatus commandByIdC(MoxStatus& out, const Asset& asset) override;
  MoxStatus commandWithOutput(MoxStatus& out, const Asset& asset, int32_t, int32_t key,
                              int32_t& number) override;
  MoxStatus defaultListCommand(MoxStatus& out, const Asset&, int32_t, int32_t) override;
  bool drainTransfers() override { return cancelAll(); }
  void dropJob(const std::string& objectId) override { cancelTransfer(objectId); }
  void dropJobRecord(const std::string& objectId) override { waitForFinished(objectId); }
  bool dropPending(const std::string&) override { return false; }
  bool hasActiveTransfers() override { return engine_->anyActive(); }
  bool hasQueuedTransfers() override { return queueLength() > 0; }
  bool hasTransferFor(const Asset& asset) override { return isQueued(asset); }
  bool holdsJob(const std::string& objectId) override { return isQueuedKey(objectId); }
  bool holdsPending(const std::string&) override { return false; }
  bool isAssetInTransfer(const std::string& objectId) override {
    return engine_->isTransferringKey(objectId);
  }
  uint32_t jobCount() override { return static_cast<uint32_t>(queueLength()); }
  bool knowsTransferId(int32_t transfer) override;
  void listJobs(std::vector<std::shared_ptr<TransferJob>>& out) override;
  // The status of the streaming session whose key the text gives.
  MoxStatus lookupTransfer(MoxStatus& out, const std::string& key) override;
  bool modeState() override { return mode_; }
  int32_t queryAsset(const Asset& asset) override { return getQueuePosition(asset); }
  // The session text of the streaming session whose key the first text gives.
  std::string requestA(std::string& out, const std::string& key, const std::string&) override;
  std::string requestB(std::string& out, const std::string&, const std::string&) override {
    return out;
  }
  void resetView() override {}
  MoxStatus restartTransfer(MoxStatus& out, const Asset& asset) override;
  void setFlag(bool value) override { setEnabled(value); }
  // The second variant's mode (on: 1, off: 0) and its mode-two switch; the base engine has
  // neither.
  void setMode(bool value) override;
  void setSettingA(bool value) override;
  void setSettingB(bool value) override { setDownloadWhileStreaming(value); }
  void setStorageUnavailable(bool value) override { setPolicyPaused(value); }
  void setSwitch(bool value) override { setTransfersAllowed(value); }
  bool settingState() override { return getDownloadWhileStreaming(); }
  std::string sourceCommandA(const std::string& result, const std::string&,
                             const std::string&) override {
    return result;
  }
  // The result status of the streaming session whose key the text gives.
  MoxStatus sourceCommandB(MoxStatus& out, const std::string& key, const std::string&) override;
  void startDownload(std::shared_ptr<AssetRecord> record, int32_t& number) override;
  void startSession(const Asset& asset, int32_t, int32_t key, int32_t& number) override;
  void stop() override { shutdown(); }
  bool switchState() override { return engine_->transfersAllowed(); }
  bool closeSessionOfKey(int32_t key) override;
  bool sessionDataOf(int32_t key, std::vector<std::string>& out) override;
  bool sessionVariantsOf(int32_t key, std::vector<VideoLevel>& out) override;
  bool sessionTrackListsOf(
      int32_t key, std::map<int, std::vector<std::pair<std::string, std::string>>>& out) override;

 private:
  std::shared_ptr<IngestMgrImpl> engine_;
  std::atomic<bool> mode_{false};
};

// Sets the catalogue's factories: one transfer manager over the streaming library for the
// service, the base engine for source type 1 and the second variant for source type 0. Nothing changes when an engine factory is set already. The
// server object calls it before it makes the catalogue's service.
void installIngestEngines();

}  // namespace varn
