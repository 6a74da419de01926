#include "server/catalogue/IngestManager.h"

#include <mutex>

namespace varn {

namespace {

// The engine that stands in while the transfer manager provides none: it holds no job, knows
// no transfer and starts nothing; what would start a transfer answers that it cannot.
class IdleIngestManager : public IngestManager {
 public:
  void applySetting(int32_t) override {}
  bool assetOfTransfer(int32_t, Asset&) override { return false; }
  bool commandA(const Asset&) override { return false; }
  bool commandB(const Asset&) override { return false; }
  bool commandC(const Asset&) override { return false; }
  void commandByIdA(const Asset&, int32_t, int32_t, int32_t) override {}
  void commandByIdB(const Asset&, int32_t, int32_t, int32_t) override {}
  MoxStatus commandByIdC(MoxStatus& out, const Asset&) override {
    return out = MoxStatus(MoxStatusVal(3, 16, 1049080));
  }
  MoxStatus commandWithOutput(MoxStatus& out, const Asset& asset, int32_t, int32_t,
                              int32_t&) override {
    return out = MoxStatus(asset.getTransferredBytes() == 0 ? MoxStatusVal(3, 16, 1049101)
                                                            : MoxStatusVal(3, 12, 1));
  }
  MoxStatus defaultListCommand(MoxStatus& out, const Asset&, int32_t, int32_t) override {
    return out = MoxStatus(MoxStatusVal(3, 12, 1));
  }
  bool drainTransfers() override { return true; }
  void dropJob(const std::string&) override {}
  void dropJobRecord(const std::string&) override {}
  bool dropPending(const std::string&) override { return false; }
  bool hasActiveTransfers() override { return false; }
  bool hasQueuedTransfers() override { return false; }
  bool hasTransferFor(const Asset&) override { return false; }
  bool holdsJob(const std::string&) override { return false; }
  bool holdsPending(const std::string&) override { return false; }
  bool isAssetInTransfer(const std::string&) override { return false; }
  uint32_t jobCount() override { return 0; }
  bool knowsTransferId(int32_t) override { return false; }
  void listJobs(std::vector<std::shared_ptr<TransferJob>>&) override {}
  MoxStatus lookupTransfer(MoxStatus& out, const std::string&) override {
    return out = MoxStatus(MoxStatusVal(3, 16, 1049081));
  }
  bool modeState() override { return mode_; }
  int32_t queryAsset(const Asset&) override { return -1; }
  std::string requestA(std::string& out, const std::string&, const std::string&) override {
    return out;
  }
  std::string requestB(std::string& out, const std::string&, const std::string&) override {
    return out;
  }
  void resetView() override {}
  MoxStatus restartTransfer(MoxStatus& out, const Asset&) override {
    return out = MoxStatus(MoxStatusVal(3, 12, 1));
  }
  void setFlag(bool) override {}
  void setMode(bool value) override { mode_ = value; }
  void setSettingA(bool) override {}
  void setSettingB(bool value) override { setting_ = value; }
  void setStorageUnavailable(bool) override {}
  void setSwitch(bool value) override { switch_ = value; }
  bool settingState() override { return setting_; }
  std::string sourceCommandA(const std::string& result, const std::string&,
                             const std::string&) override {
    return result;
  }
  MoxStatus sourceCommandB(MoxStatus& out, const std::string&, const std::string&) override {
    return out = MoxStatus(MoxStatusVal(3, 16, 1049081));
  }
  void startDownload(std::shared_ptr<AssetRecord>, int32_t& number) override { number = 0; }
  void startSession(const Asset&, int32_t, int32_t, int32_t&) override {}
  void stop() override {}
  bool switchState() override { return switch_; }

 private:
  std::atomic<bool> mode_{false}, setting_{false}, switch_{false};
};

std::mutex factoryMutex;
IngestEngineFactory& factorySlot() {
  static IngestEngineFactory factory;
  return factory;
}
TransferManagerFactory& managerFactorySlot() {
  static TransferManagerFactory factory;
  return factory;
}

}  // namespace

std::shared_ptr<IngestManager> makeIdleIngestManager() {
  return std::make_shared<IdleIngestManager>();
}

void setTransferManagerFactory(TransferManagerFactory factory) {
  std::lock_guard lock(factoryMutex);
  managerFactorySlot() = std::move(factory);
}

TransferManagerFactory transferManagerFactory() {
  std::lock_guard lock(factoryMutex);
  if (managerFactorySlot()) return managerFactorySlot();
  return [] { return TransferManagerHandle(); };
}

void setIngestEngineFactory(IngestEngineFactory factory) {
  std::lock_guard lock(factoryMutex);
  factorySlot() = std::move(factory);
}

bool hasIngestEngineFactory() {
  std::lock_guard lock(factoryMutex);
  return static_cast<bool>(factorySlot());
}

IngestEngineFactory ingestEngineFactory() {
  std::lock_guard lock(factoryMutex);
  if (factorySlot()) return factorySlot();
  return [](int32_t, const TransferManagerHandle&, const AssetList&, const TransferCallbacks&) {
    return makeIdleIngestManager();
  };
}

}  // namespace varn
