#include "server/transfer/IngestMgr.h"

#include "server/transfer/TransferStatus.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace varn {

namespace {

class QueuedJob final : public TransferJob {
 public:
  explicit QueuedJob(Asset asset) : asset_(std::move(asset)) {}
  Asset asset() const override { return asset_; }

 private:
  Asset asset_;
};

// A session key given as text: a whole decimal number, else none.
std::optional<int> keyOf(const std::string& text) {
  int key = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return key;
}

MoxStatus unknownSession() { return MoxStatus(MoxStatusVal(3, 16, 1049081)); }

}  // namespace

IngestMgr::IngestMgr(XferManager manager, AssetList assetStore, const TransferCallbacks& callbacks,
                     IngestEngineOptions options)
    : engine_(std::make_shared<IngestMgrImpl>(std::move(manager), std::move(assetStore), callbacks,
                                              std::move(options))) {
  engine_->start(callbacks);
}

IngestMgr::IngestMgr(std::shared_ptr<IngestMgrImpl> engine, const TransferCallbacks& callbacks)
    : engine_(std::move(engine)) {
  engine_->start(callbacks);
}

void IngestMgr::setMode(bool value) {
  mode_ = value;
  if (auto second = std::dynamic_pointer_cast<IngestMgrOttImpl>(engine_))
    second->setPolicyMode(value ? 1 : 0);
}

void IngestMgr::setSettingA(bool value) {
  if (auto second = std::dynamic_pointer_cast<IngestMgrOttImpl>(engine_))
    second->setPolicyAllowModeTwo(value ? 1 : 0);
}

IngestMgr::~IngestMgr() {
  if (engine_) engine_->shutdown();
}

void IngestMgr::applySetting(int32_t value) {
  setProgressStep(static_cast<uint8_t>(std::clamp(value, 0, 100)));
}

// A download's transfer number, else a session's key.
bool IngestMgr::assetOfTransfer(int32_t transfer, Asset& out) {
  return engine_->assetOfTransfer(transfer, out) || engine_->findSessionAsset(transfer, out);
}

bool IngestMgr::knowsTransferId(int32_t transfer) {
  Asset unused;
  return assetOfTransfer(transfer, unused);
}

void IngestMgr::listJobs(std::vector<std::shared_ptr<TransferJob>>& out) {
  std::vector<Asset> assets;
  listQueuedAssets(assets);
  for (const Asset& asset : assets) out.push_back(std::make_shared<QueuedJob>(asset));
}

// A queued asset's restart asks its job whether it waits for a slot; the transfer command by
// id asks whether it transfers or is paused.
MoxStatus IngestMgr::restartTransfer(MoxStatus& out, const Asset& asset) {
  return out = probeWaiting(asset);
}

MoxStatus IngestMgr::commandByIdC(MoxStatus& out, const Asset& asset) {
  return out = probeActive(asset);
}

MoxStatus IngestMgr::commandWithOutput(MoxStatus& out, const Asset& asset, int32_t, int32_t key,
                                       int32_t& number) {
  int id = number;
  engine_->openLocalSession(out, asset, std::string(), key, id);
  number = id;
  return out;
}

void IngestMgr::startSession(const Asset& asset, int32_t, int32_t key, int32_t& number) {
  int id = number;
  engine_->openStreamingSession(asset, std::string(), key, id);
  number = id;
}

bool IngestMgr::closeSessionOfKey(int32_t key) {
  if (!engine_->hasStreamingSessionWithKey(key) && !engine_->hasLocalSessionWithKey(key))
    return false;
  engine_->closeSession(key);
  return true;
}

std::string IngestMgr::requestA(std::string& out, const std::string& key, const std::string&) {
  out.clear();
  if (std::optional<int> k = keyOf(key)) engine_->getSessionText(*k, out);
  return out;
}

bool IngestMgr::sessionDataOf(int32_t key, std::vector<std::string>& out) {
  if (!engine_->hasStreamingSessionWithKey(key)) return false;
  out = engine_->sessionData(key);
  return true;
}

bool IngestMgr::sessionVariantsOf(int32_t key, std::vector<VideoLevel>& out) {
  std::shared_ptr<QueryResultList> list;
  MoxStatus status;
  if (engine_->getStreamingSessionResult(status, key, list) == unknownSession()) return false;
  out.clear();
  if (list)
    for (const QueryResultEntry& entry : *list)
      out.push_back({entry.identifier, entry.first, entry.second, true});
  return true;
}

bool IngestMgr::sessionTrackListsOf(
    int32_t key, std::map<int, std::vector<std::pair<std::string, std::string>>>& out) {
  std::shared_ptr<QueryResultMap> map;
  MoxStatus status;
  if (engine_->getStreamingSessionInfo(status, key, map) == unknownSession()) return false;
  out.clear();
  if (map)
    for (const auto& [kind, items] : *map) out[kind] = items;
  return true;
}

MoxStatus IngestMgr::defaultListCommand(MoxStatus& out, const Asset&, int32_t, int32_t) {
  return out = MoxStatus(MoxStatusVal(3, 12, 1));
}

MoxStatus IngestMgr::lookupTransfer(MoxStatus& out, const std::string& key) {
  std::optional<int> k = keyOf(key);
  if (!k) return out = unknownSession();
  return engine_->getStreamingSessionStatus(out, *k);
}

MoxStatus IngestMgr::sourceCommandB(MoxStatus& out, const std::string& key, const std::string&) {
  std::optional<int> k = keyOf(key);
  if (!k) return out = unknownSession();
  std::shared_ptr<QueryResultList> unused;
  return engine_->getStreamingSessionResult(out, *k, unused);
}

void IngestMgr::startDownload(std::shared_ptr<AssetRecord> record, int32_t& number) {
  int id = 0;
  Asset asset(std::move(record));
  // The download belongs to the account the engine works for now.
  if (asset.getOwner().empty()) asset.setOwner(engine_->currentAccount());
  queueDownload(asset, id);
  number = id;
}

void installIngestEngines() {
  if (hasIngestEngineFactory()) return;  // a factory set before (a test's) stays
  setTransferManagerFactory([] { return std::make_shared<XferManager>(); });
  setIngestEngineFactory([](int32_t sourceType, const TransferManagerHandle& manager,
                            const AssetList& defaultList,
                            const TransferCallbacks& callbacks) -> std::shared_ptr<IngestManager> {
    if (!manager || (sourceType != 0 && sourceType != 1)) return makeIdleIngestManager();
    if (sourceType == 1) return std::make_shared<IngestMgr>(*manager, defaultList, callbacks);
    return std::make_shared<IngestMgr>(
        std::make_shared<IngestMgrOttImpl>(*manager, defaultList, callbacks), callbacks);
  });
}

}  // namespace varn
