#include "server/transfer/IngestMgr.h"

#include "server/transfer/TransferStatus.h"

#include <algorithm>

namespace varn {

namespace {

class QueuedJob final : public TransferJob {
 public:
  explicit QueuedJob(Asset asset) : asset_(std::move(asset)) {}
  Asset asset() const override { return asset_; }

 private:
  Asset asset_;
};

}  // namespace

IngestMgr::IngestMgr(XferManager manager, AssetList assetStore, const TransferCallbacks& callbacks,
                     IngestEngineOptions options)
    : engine_(std::make_shared<IngestMgrImpl>(std::move(manager), std::move(assetStore), callbacks,
                                              std::move(options))) {
  engine_->start(callbacks);
}

IngestMgr::~IngestMgr() {
  if (engine_) engine_->shutdown();
}

void IngestMgr::applySetting(int32_t value) {
  setProgressStep(static_cast<uint8_t>(std::clamp(value, 0, 100)));
}

bool IngestMgr::assetOfTransfer(int32_t transfer, Asset& out) {
  return engine_->assetOfTransfer(transfer, out);
}

bool IngestMgr::knowsTransferId(int32_t transfer) {
  Asset unused;
  return engine_->assetOfTransfer(transfer, unused);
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

MoxStatus IngestMgr::commandWithOutput(MoxStatus& out, const Asset& asset, int32_t, int32_t,
                                       int32_t&) {
  return out = MoxStatus(asset.getTransferredBytes() == 0 ? MoxStatusVal(3, 16, 1049101)
                                                          : MoxStatusVal(3, 12, 1));
}

MoxStatus IngestMgr::defaultListCommand(MoxStatus& out, const Asset&, int32_t, int32_t) {
  return out = MoxStatus(MoxStatusVal(3, 12, 1));
}

MoxStatus IngestMgr::lookupTransfer(MoxStatus& out, const std::string&) {
  return out = MoxStatus(MoxStatusVal(3, 16, 1049081));
}

MoxStatus IngestMgr::sourceCommandB(MoxStatus& out, const std::string&, const std::string&) {
  return out = MoxStatus(MoxStatusVal(3, 16, 1049081));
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
    if (sourceType != 1 || !manager) return makeIdleIngestManager();
    return std::make_shared<IngestMgr>(*manager, defaultList, callbacks);
  });
}

}  // namespace varn
