#pragma once
// The server's in-process content-directory service: the one object through which the API
// object reaches the media library and the transfers. It owns the asset library (the default
// list in its database file under "catalogs", four memory-only lists), the two transfer
// engines (source types 0 and 1) and the callbacks through which they report, forwards every
// engine event to its owner, keeps the download list's revision and runs a worker that tells
// the owner while transfers are running.
//
// It is the content directory the API object expects (quorvinapi::ContentDirectory); the
// operations of its own catalogue interface come first, the API object's view maps onto them
// (docs/design/catalogue.md). Failures are status exceptions: library statuses become
// ALExceptionCode through translateLowerLayerFailure, the transfer manager's are passed on.

#include "kestrix/ContentDirectory.h"
#include "server/catalogue/AssetInfoRecord.h"
#include "server/catalogue/AssetList.h"
#include "server/catalogue/IngestManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn {

class ContentDirectoryServiceDirect : public quorvinapi::ContentDirectory,
                                      public AssetChangeListener {
 public:
  using Owner = quorvinapi::ContentDirectoryListener;
  using Records = std::vector<AssetInfoRecord>;
  using Jobs = std::vector<std::shared_ptr<TransferJob>>;
  using CatalogueEntry = std::map<std::string, std::string>;

  struct Options {
    std::chrono::milliseconds workerPeriod{10000};  // how often the worker looks
  };

  ContentDirectoryServiceDirect(Owner& owner, int unused);
  ContentDirectoryServiceDirect(Owner& owner, int unused, Options options);
  ~ContentDirectoryServiceDirect() override;

  // --- the catalogue interface -----------------------------------------------------------------
  virtual void pingOwner();
  virtual bool stopTransfers();
  virtual std::recursive_mutex& serviceLock() { return serviceLock_; }
  virtual void startTransfer(const std::string& sourceUri, const std::string& importUrl,
                             std::string& transferId, int32_t first, int32_t second);
  virtual void reserveRecordId(const std::string& listName, AssetInfoRecord& record);
  virtual void addAsset(const std::string& listName, AssetInfoRecord& record,
                        CatalogueEntry& entry);
  virtual void removeAsset(const std::string& objectId);
  virtual void removeAllAssets();
  virtual void assetCommandByIdA(const std::string& objectId, int32_t first, int32_t second,
                                 int32_t third);
  virtual void assetCommandByIdB(const std::string& objectId, int32_t first, int32_t second,
                                 int32_t third);
  virtual MoxStatus assetCommandByIdC(const std::string& objectId);
  virtual void broadcastSetting(int32_t ignored, int32_t value);
  virtual bool resetCatalogueView();
  virtual void listTransfers(int32_t sourceType, Jobs& out);
  virtual uint32_t countTransfers(int32_t sourceType);
  virtual bool isTransferIdKnown(int32_t transfer);
  virtual bool isAssetInTransfer(const std::string& objectId);
  virtual std::string objectIdOfTransfer(int32_t transfer);
  virtual bool assetCommandA(const AssetInfoRecord& record);
  virtual bool assetCommandB(const AssetInfoRecord& record);
  virtual bool assetCommandC(const AssetInfoRecord& record);
  virtual int32_t assetQuery(const AssetInfoRecord& record);
  virtual void enableSettingB(int32_t sourceType);
  virtual void disableSettingB(int32_t sourceType);
  virtual bool isSettingActive(int32_t sourceType);
  virtual void turnModeOff(int32_t value);
  virtual void turnModeOn(int32_t value);
  virtual bool isModeOn(int32_t value);
  virtual void switchSourceOff(int32_t sourceType);
  virtual void switchSourceOn(int32_t sourceType);
  virtual bool sourceState(int32_t sourceType);
  virtual int32_t assetCommandWithOutput(const AssetInfoRecord& record, int32_t first,
                                         int32_t second);
  virtual std::string playbackUriOf(uint32_t recordId);
  virtual std::string writeAssetSidecar(uint32_t recordId, const std::string& content);
  virtual void disableSettingA();
  virtual void enableSettingA();
  virtual std::string exposedText() { return exposedText_; }
  virtual std::string engineRequestA(std::string& out, const std::string& first,
                                     const std::string& second);
  virtual std::string getAssets(const std::string& listName, Records& out);
  virtual std::string placeholderText() { return "blah blah"; }
  virtual bool capabilityA() { return true; }
  virtual bool capabilityB() { return true; }
  virtual MoxStatus lookupTransfer(MoxStatus& out, int32_t sourceType, const std::string& text);
  virtual MoxStatus setAssetExtraText5(MoxStatus& out, uint32_t recordId, const std::string& text);
  virtual MoxStatus defaultListCommand(MoxStatus& out, uint32_t recordId, int32_t first,
                                       int32_t second);
  virtual std::string sourceCommandA(const std::string& result, const std::string& first,
                                     int32_t sourceType, const std::string& third);
  virtual MoxStatus sourceCommandB(MoxStatus& out, const std::string& first, int32_t sourceType,
                                   const std::string& third);
  virtual bool capabilityC(int32_t) { return false; }
  virtual bool capabilityD(int32_t) { return false; }
  virtual void setSourceFlag(int32_t sourceType, bool value);
  virtual void notifyTransfersActive(int32_t value);
  // The callback targets of the engines' events.
  virtual void onServiceStatusEvent(MoxStatus status);
  virtual void onTransferStatusEvent(int32_t id, uint32_t value, TransferStatus state);
  virtual void onTransferProgressEvent(int32_t id, uint64_t a, uint64_t b, uint32_t c, uint32_t d);
  virtual void onTransferMessageEvent(int32_t value, const std::string& text);
  virtual void onTransferTextsEvent(uint32_t id, const std::string& first,
                                    const std::string& second);
  virtual void onTransferValueEvent(uint32_t id, int32_t value);
  virtual void onTransferDataEvent(uint32_t id, std::shared_ptr<std::vector<uint8_t>> bytes,
                                   uint32_t count);
  virtual void onTransferErrorEvent(uint32_t id, const MoxStatus& status);
  virtual void onTransferHeadersEvent(uint32_t id,
                                      std::shared_ptr<std::vector<QuorvinTypes::HTTPHeader>> headers);
  virtual void onQueueStateChangedEvent(QuorvinTypes::SourceType source,
                                        QuorvinTypes::QueueState state,
                                        QuorvinTypes::SuspendReason reason);
  virtual void onTransferStatusPairEvent(int32_t value, MoxStatusVal first, MoxStatusVal second);
  virtual void onTransferChunkEvent(uint32_t id, uint32_t value, const uint8_t* bytes,
                                    uint32_t length);
  virtual std::string engineRequestB(std::string& out, const std::string& first,
                                     const std::string& second);
  virtual bool hasTransferFor(uint32_t recordId);

  // --- the service's own -----------------------------------------------------------------------
  void onAssetChanged(const std::string& importType) override;
  std::shared_ptr<AssetLibrary> library() const { return library_; }
  void setNotifyWhileActive(bool value) { notifyWhileActive_ = value; }
  [[noreturn]] void throwForLibraryStatus(const MoxStatus& status) const;
  MoxStatus exceptionStatusForLibraryStatus(const MoxStatus& status) const;
  const std::string& contentFolder() const { return contentFolder_; }
  bool contentFolderConfigured() const { return contentFolderConfigured_; }
  bool catalogsFolderFailed() const { return catalogsFolderFailed_; }
  int32_t downloadListRevision() const { return downloadListRevision_; }
  // Makes the worker look for activity once now (tests; the worker looks every period anyway).
  void wakeWorker();
  void copyAssetToRecord(const Asset& asset, AssetInfoRecord& record) const;
  void completeLocations(AssetInfoRecord& record) const;

  // --- the content directory the API object expects -------------------------------------------
  void shutdownSessions() override;
  void shutdownSources() override;
  bool hasSession(int32_t sessionId) override;
  void stopSession(int32_t kind, int32_t sessionId) override;
  std::string sessionText(int32_t sessionId) override;
  void releaseSessionByText(const std::string& text) override;
  void prepareRequest(MoxStatus& status, quorvinapi::ContentRequestRecord& request,
                      const std::map<std::string, std::string>& attributes) override;
  std::string startSession(const std::string& url, const std::string& requestText, int32_t id,
                           const std::string& text) override;
  void startItemSession(quorvinapi::ContentRequestRecord& request, int32_t sessionId,
                        const std::string& text) override;
  std::string sessionResultText(int32_t requestNumber) override;
  void setSessionFlag(bool flag) override;
  std::vector<std::string> sessionData(int32_t sessionId) override;
  std::vector<quorvinapi::VideoVariant> sessionVariants(int32_t sessionId) override;
  std::map<int, quorvinapi::TrackList> sessionTrackLists(int32_t sessionId) override;
  MoxStatus rulesDocument(const std::string& itemId, std::string& document) override;
  MoxStatus itemStatus(int selector, const std::string& item) override;
  void refreshSources() override;
  MoxStatus readAssetRecord(int32_t assetId, quorvinapi::CatalogueAssetRecord& record) override;
  MoxStatus queryCatalogue(const std::string& query,
                           std::vector<quorvinapi::CatalogueAssetRecord>& assets) override;
  MoxStatus queryAssets(const std::string& query,
                        std::vector<quorvinapi::ContentRecord>& records) override;
  void createAssetRecord(quorvinapi::ContentRequestRecord& request) override;
  MoxStatus storeAssetMetadata(int32_t assetId, const std::string& base64Metadata) override;
  MoxStatus transferCommandById(const std::string& assetId) override;
  bool hasTransfer(int32_t assetId) override;
  void moveTransferLater(const quorvinapi::ContentRequestRecord& request) override;
  void moveTransferEarlier(const quorvinapi::ContentRequestRecord& request) override;
  void moveTransferToFront(const quorvinapi::ContentRequestRecord& request) override;
  bool isAssetInUse(const std::string& assetId) override;
  void deleteAll(int sourceType) override;
  int32_t queueLength(int sourceType) override;
  std::vector<quorvinapi::CatalogueAssetRecord> queueContents(int sourceType) override;
  MoxStatus restartTransfer(int32_t assetId, int32_t second, int32_t third) override;
  bool canDownload() override { return capabilityA(); }
  bool canRequest() override { return capabilityB(); }
  void setProgressReportStep(int sourceType, uint8_t step) override;
  void enableSwitch0(int sourceType) override { enableSettingB(sourceType); }
  void disableSwitch0(int sourceType) override { disableSettingB(sourceType); }
  bool querySwitch0(int sourceType) override { return isSettingActive(sourceType); }
  void enableSwitch1(int sourceType) override { turnModeOn(sourceType); }
  void disableSwitch1(int sourceType) override { turnModeOff(sourceType); }
  bool querySwitch1(int sourceType) override { return isModeOn(sourceType); }
  void enableSwitch2(int sourceType) override { switchSourceOn(sourceType); }
  void disableSwitch2(int sourceType) override { switchSourceOff(sourceType); }
  bool querySwitch2(int sourceType) override { return sourceState(sourceType); }

 private:
  void prepareLibrary();
  std::string resolveCatalogsFolder();
  std::string resolveContentFolder();
  void runWorker();
  // The engine of a source type; ALExceptionCode<1049076> for a type without one.
  IngestManager& engine(int32_t sourceType) const;
  template <class Out, class Read>
  Out fromSessions(int32_t sessionId, Read&& read);
  IngestManager* engineOrNull(int32_t sourceType) const;
  IngestManager& engineOf(const Asset& asset) const { return engine(asset.getExtraKind()); }
  template <class Operation>
  void perSource(int32_t sourceType, Operation&& operation) const;
  bool findAssetForRecord(const AssetInfoRecord& record, Asset& out) const;
  template <class Command>
  bool perAssetCommand(const AssetInfoRecord& record, Command&& command);
  Asset assetOfObjectIdText(const std::string& objectId) const;
  void removeAssetsOfSource(int32_t sourceType);
  void settings(const char* key, const char* value, int32_t sourceType, bool perSourceEngines,
                bool settingA, bool settingB);
  quorvinapi::CatalogueAssetRecord catalogueRecordOf(const Asset& asset) const;

  Owner& owner_;
  std::mutex stopMutex_;
  std::condition_variable stopCondition_;
  int32_t stopCount_ = 1;
  bool stopped_ = false;
  bool wakeRequested_ = false;
  Options options_;
  std::thread worker_;
  std::atomic<bool> notifyWhileActive_{true};
  std::recursive_mutex serviceLock_, settingsLock_, listLock_;
  std::string contentFolder_, urlPrefix_, secondUrlPrefix_, exposedText_;
  std::atomic<int32_t> downloadListRevision_{0};
  bool contentFolderConfigured_ = true;
  TransferManagerHandle transferManager_;
  bool catalogsFolderFailed_ = false;
  std::map<int32_t, std::shared_ptr<IngestManager>> engines_;
  std::shared_ptr<AssetLibrary> library_;
};

}  // namespace varn
