// The content-directory service: construction, worker and destruction, the catalogue
// operations and the forwarding of the engines' events.

#include "server/catalogue/ContentDirectoryService.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/Uri.h"
#include "server/api/ResultStatus.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/catalogue/ImportTypes.h"

#include <charconv>
#include <filesystem>
#include <sys/stat.h>

namespace varn {

using orbel::mox::util::MoxStatusExceptionWrapper;
namespace fs = std::filesystem;

namespace {
constexpr int32_t kAllSources = 4;

MoxStatus status(uint32_t severity, uint32_t component, uint32_t code) {
  return MoxStatus(MoxStatusVal(severity, component, code));
}

bool failed(const MoxStatus& result) { return result.first.getSeverity() != 0; }

std::string configured(const char* key) { return *MoxConfig::optionalString(key, ""); }

std::string memberOf(const ContentDirectoryServiceDirect::CatalogueEntry& entry,
                     const std::string& name) {
  auto found = entry.find(name);
  return found == entry.end() ? std::string() : found->second;
}
}  // namespace

// --- construction and destruction -------------------------------------------------------------

ContentDirectoryServiceDirect::ContentDirectoryServiceDirect(Owner& owner, int unused)
    : ContentDirectoryServiceDirect(owner, unused, Options()) {}

ContentDirectoryServiceDirect::ContentDirectoryServiceDirect(Owner& owner, int, Options options)
    : owner_(owner), options_(options) {
  prepareLibrary();
  TransferCallbacks callbacks;
  callbacks.onServiceStatus = [this](MoxStatus s) { onServiceStatusEvent(s); };
  callbacks.onTransferStatus = [this](int32_t id, uint32_t value, TransferStatus state) {
    onTransferStatusEvent(id, value, state);
  };
  callbacks.onTransferProgress = [this](int32_t id, uint64_t a, uint64_t b, uint32_t c,
                                        uint32_t d) { onTransferProgressEvent(id, a, b, c, d); };
  callbacks.onTransferError = [this](uint32_t id, const MoxStatus& s) {
    onTransferErrorEvent(id, s);
  };
  callbacks.onTransferData = [this](uint32_t id, std::shared_ptr<std::vector<uint8_t>> bytes,
                                    uint32_t count) { onTransferDataEvent(id, bytes, count); };
  callbacks.onTransferHeaders =
      [this](uint32_t id, std::shared_ptr<std::vector<QuorvinTypes::HTTPHeader>> headers) {
        onTransferHeadersEvent(id, headers);
      };
  callbacks.onQueueStateChanged = [this](QuorvinTypes::SourceType source,
                                         QuorvinTypes::QueueState state,
                                         QuorvinTypes::SuspendReason reason) {
    onQueueStateChangedEvent(source, state, reason);
  };
  callbacks.onTransferMessage = [this](int32_t value, const std::string& text) {
    onTransferMessageEvent(value, text);
  };
  callbacks.onTransferStatusPair = [this](int32_t value, MoxStatusVal first, MoxStatusVal second) {
    onTransferStatusPairEvent(value, first, second);
  };
  callbacks.onTransferChunk = [this](uint32_t id, uint32_t value, const uint8_t* bytes,
                                     uint32_t length) {
    onTransferChunkEvent(id, value, bytes, length);
  };
  callbacks.onTransferTexts = [this](uint32_t id, const std::string& a, const std::string& b) {
    onTransferTextsEvent(id, a, b);
  };
  callbacks.onTransferValue = [this](uint32_t id, int32_t value) {
    onTransferValueEvent(id, value);
  };
  AssetList defaultList;
  library_->getList(names::kDefaultList, defaultList);  // a failure is not acted upon here
  transferManager_ = transferManagerFactory()();
  IngestEngineFactory makeEngine = ingestEngineFactory();
  engines_[1] = makeEngine(1, transferManager_, defaultList, callbacks);
  engines_[0] = makeEngine(0, transferManager_, defaultList, callbacks);
  contentFolder_ = resolveContentFolder();
  library_->setContentFolder(contentFolder_);
  assetChangeNotifier::instance().add(this);
  worker_ = std::thread([this] { runWorker(); });
}

ContentDirectoryServiceDirect::~ContentDirectoryServiceDirect() {
  {
    std::lock_guard lock(stopMutex_);
    if (--stopCount_ <= 0) stopped_ = true;
  }
  stopCondition_.notify_all();
  assetChangeNotifier::instance().remove(this);
  if (worker_.joinable()) worker_.join();
  // The engines report through this service: each is stopped (a second stop does nothing)
  // before it is released.
  for (int32_t type : {0, 1})
    if (IngestManager* found = engineOrNull(type)) found->stop();
}

void ContentDirectoryServiceDirect::prepareLibrary() {
  library_ = std::make_shared<AssetLibrary>();
  const std::string catalogs = resolveCatalogsFolder();
  AssetList list;
  if (!catalogsFolderFailed_)
    library_->openList(names::kDefaultList,
                       std::string("file://") + catalogs + names::kDefaultListFile, false, list);
  library_->createList(names::kVodList, VOD_IMPORT_TYPE::name(), list);
  library_->createList(names::kLinearList, LINEAR_IMPORT_TYPE::name(), list);
  library_->createList(names::kLinearEventList, LINEAR_EVENT_IMPORT_TYPE::name(), list);
  library_->createList(names::kQueryList, QUERY_IMPORT_TYPE::name(), list);
}

std::string ContentDirectoryServiceDirect::resolveCatalogsFolder() {
  std::string base = configured(names::kContentFolderKey);
  if (base.empty()) base = *MoxConfig::getBaseDirectory();
  const fs::path folder = fs::path(base) / names::kCatalogsFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) catalogsFolderFailed_ = true;
  return folder.string();
}

std::string ContentDirectoryServiceDirect::resolveContentFolder() {
  std::string folder = configured(names::kContentFolderKey);
  if (folder.empty()) {
    contentFolderConfigured_ = false;
    folder = getUserDataFile();
  }
  if (mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(folder))) {
    engine(0).setStorageUnavailable(true);
    engine(1).setStorageUnavailable(true);
  }
  return folder;
}

void ContentDirectoryServiceDirect::runWorker() {
  std::unique_lock lock(stopMutex_);
  while (true) {
    stopCondition_.wait_for(lock, options_.workerPeriod, [this] { return stopped_ || wakeRequested_; });
    if (stopped_) return;
    wakeRequested_ = false;
    lock.unlock();
    bool active = false;
    for (const auto& [type, engine] : engines_) {
      if (engine->hasActiveTransfers() || engine->hasQueuedTransfers()) {
        active = true;
        break;
      }
    }
    if (active && notifyWhileActive_) notifyTransfersActive(1);
    lock.lock();
  }
}

void ContentDirectoryServiceDirect::wakeWorker() {
  {
    std::lock_guard lock(stopMutex_);
    wakeRequested_ = true;
  }
  stopCondition_.notify_all();
}

void ContentDirectoryServiceDirect::onAssetChanged(const std::string& importType) {
  if (importType == DOWNLOAD_IMPORT_TYPE::name()) ++downloadListRevision_;
}

void ContentDirectoryServiceDirect::throwForLibraryStatus(const MoxStatus& caught) const {
  quorvinapi::translateLowerLayerFailure(caught);
}

MoxStatus ContentDirectoryServiceDirect::exceptionStatusForLibraryStatus(
    const MoxStatus& caught) const {
  try {
    quorvinapi::translateLowerLayerFailure(caught);
  } catch (const MoxStatusExceptionWrapper& error) {
    return error.getStatus();
  }
}

// --- engines ----------------------------------------------------------------------------------

IngestManager* ContentDirectoryServiceDirect::engineOrNull(int32_t sourceType) const {
  auto found = engines_.find(sourceType);
  return found == engines_.end() ? nullptr : found->second.get();
}

IngestManager& ContentDirectoryServiceDirect::engine(int32_t sourceType) const {
  IngestManager* found = engineOrNull(sourceType);
  if (!found) throw ALExceptionCode<quorvinapi::alcode::kGenericFailure>();
  return *found;
}

template <class Operation>
void ContentDirectoryServiceDirect::perSource(int32_t sourceType, Operation&& operation) const {
  if (sourceType == kAllSources) {
    operation(engine(0));
    operation(engine(1));
  } else {
    operation(engine(sourceType));
  }
}

// --- the catalogue interface ------------------------------------------------------------------

void ContentDirectoryServiceDirect::pingOwner() {}  // the owner ignores the text notification

bool ContentDirectoryServiceDirect::stopTransfers() {
  shutdownSessions();
  shutdownSources();
  return false;
}

bool ContentDirectoryServiceDirect::findAssetForRecord(const AssetInfoRecord& record,
                                                       Asset& out) const {
  std::string key = record.getImportUrl();
  if (!urlPrefix_.empty() && key.compare(0, urlPrefix_.size(), urlPrefix_) == 0)
    key.erase(0, urlPrefix_.size());
  return !failed(library_->findByImportUrlInAll(key, out));
}

void ContentDirectoryServiceDirect::startTransfer(const std::string& sourceUri,
                                                  const std::string& importUrl,
                                                  std::string& transferId, int32_t first,
                                                  int32_t second) {
  transferId.clear();
  AssetInfoRecord key;
  key.setImportUrl(importUrl);
  Asset asset;
  if (!findAssetForRecord(key, asset)) return;
  const bool download = asset.getImportType() == DOWNLOAD_IMPORT_TYPE::name();
  if (!sourceUri.empty()) {
    if (download && !asset.getSourceUri().empty())
      throw MoxStatusExceptionWrapper(status(3, 12, 1));
    asset.setSourceUri(sourceUri);  // a failed store is not acted upon
  } else if (asset.getSourceUri().empty()) {
    throw MoxStatusExceptionWrapper(status(3, 12, 1));
  }
  int32_t number = 0;
  IngestManager& engine = engineOf(asset);
  if (download) {
    if (engine.hasTransferFor(asset)) {
      MoxStatus result;
      engine.restartTransfer(result, asset);
      if (failed(result)) throw MoxStatusExceptionWrapper(result);
    } else if (asset.getStatus() != 1) {
      throw MoxStatusExceptionWrapper(status(3, 12, 153));
    } else {
      engine.startDownload(asset.record(), number);
    }
  } else {
    engine.startSession(asset, second, first, number);
  }
  transferId = std::to_string(number);
}

void ContentDirectoryServiceDirect::reserveRecordId(const std::string& listName,
                                                    AssetInfoRecord& record) {
  AssetList list;
  MoxStatus result = library_->getList(listName, list);
  if (failed(result)) throwForLibraryStatus(result);
  record.setRecordId(static_cast<uint32_t>(list.nextLocalId()));
}

void ContentDirectoryServiceDirect::addAsset(const std::string& listName, AssetInfoRecord& record,
                                             CatalogueEntry& entry) {
  for (const char* member : {names::kExtraText6, "icon", "quality"})
    if (auto found = entry.find(member); found != entry.end())
      found->second = unwrapPrefixedBase64(found->second);
  AssetList list;
  MoxStatus result = library_->getList(listName, list);
  if (failed(result)) throwForLibraryStatus(result);
  Asset asset;
  if (listName != names::kDefaultList) {
    asset = list.createAsset(record.getExtraKind());
  } else {
    if (!record.hasObjectId()) {
      record.setRecordId(static_cast<uint32_t>(list.nextLocalId()));
      return;
    }
    try {
      if (record.getAssetId().empty()) record.setAssetId(std::to_string(record.getRecordId()));
      result = list.addAsset(record.getRecordId(), record.getAssetId(),
                             memberOf(entry, names::kExtraText6), std::string(),
                             memberOf(entry, "title"), 0, memberOf(entry, "genre"),
                             memberOf(entry, names::kExtraText2), memberOf(entry, "icon"), 0,
                             memberOf(entry, "quality"), record.getQualityUnit(),
                             memberOf(entry, names::kExtraText5), record.getExtraKind(), asset);
      if (result != componentSuccessStatus()) record.clearObjectId();
      if (failed(result)) throwForLibraryStatus(result);
      asset.setExtraNumber(1);
      const std::string id = std::to_string(record.getRecordId());
      const std::string folder = contentFolder_ + "/" + id;
      if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder);
      asset.setPath(folder);
      asset.setExtraText4(folder + "/" + id + ".m3u8");
    } catch (const MoxStatusExceptionWrapper&) {
      throw;
    } catch (const std::exception& error) {
      SV_LOG(ERR, "catalogue", "adding an asset failed: %s", error.what());
      throw ALExceptionCode<quorvinapi::alcode::kGenericFailure>();
    }
  }
  copyAssetToRecord(asset, record);
  completeLocations(record);
}

void ContentDirectoryServiceDirect::copyAssetToRecord(const Asset& asset,
                                                      AssetInfoRecord& record) const {
  record.setAssetId(asset.getAssetId());
  record.setExtraText6(asset.getExtraText6());
  record.setQuality(asset.getQuality());
  record.setExtraText5(asset.getExtraText5());
  record.setQualityUnit(asset.getQualityUnit());
  record.setExtraText2(asset.getExtraText2());
  record.setStatusDetail(asset.getStatusDetail());
  record.setDuration(asset.getDuration());
  record.setPath(asset.getPath());
  record.setCategory(asset.getCategory());
  record.setImportUrl(asset.getImportUrl());
  record.setObjectId(asset.getObjectId());
  record.setRecordId(static_cast<uint32_t>(asset.getRecordId()));
  record.setPlaybackUri(asset.getPlaybackUri());
  record.setSizeKiB(asset.getSize() >> 10);
  record.setExtraText3(asset.getExtraText3());
  record.setTitle(asset.getTitle());
  record.setStatus(assetStatusName(asset.getStatus()));
  record.setExpiresAt(asset.getExpiresAt());
  record.setTransferredDuration(asset.getTransferredDuration());
  record.setTransferredKiB(asset.getTransferredBytes() >> 10);
  record.setExtraKind(asset.getExtraKind());
}

void ContentDirectoryServiceDirect::completeLocations(AssetInfoRecord& record) const {
  const std::string playbackUri = record.getPlaybackUri();
  record.setImportUrl(urlPrefix_ + record.getImportUrl());
  record.setSecondLocation(secondUrlPrefix_ + playbackUri);
  record.setPlaybackUri(urlPrefix_ + playbackUri);
  record.setPath(fs::path(record.getPath()).string());
  const std::string extraText5 = record.getExtraText5();
  record.setExtraText5(extraText5);
}

std::string ContentDirectoryServiceDirect::getAssets(const std::string& listName, Records& out) {
  std::lock_guard lock(listLock_);
  const int32_t revision = downloadListRevision_;
  if (listName != "0") {
    AssetList list;
    MoxStatus result = library_->getList(listName, list);
    if (failed(result)) throwForLibraryStatus(result);
    for (AssetIterator assets = list.iterator(); assets.hasNext();) {
      AssetInfoRecord record;
      copyAssetToRecord(assets.next(), record);
      completeLocations(record);
      out.push_back(std::move(record));
    }
  }
  return std::to_string(revision);
}

void ContentDirectoryServiceDirect::removeAsset(const std::string& objectId) {
  std::lock_guard lock(listLock_);
  if (objectId == "ALL") {
    removeAllAssets();
    return;
  }
  AssetLibrary::ListIterator lists = library_->listIterator();
  for (auto [name, list] = lists.next(); !name.empty(); std::tie(name, list) = lists.next()) {
    Asset asset;
    if (failed(list.findByObjectId(objectId, asset))) continue;
    IngestManager& engine = engineOf(asset);
    if (engine.isAssetInTransfer(objectId))
      throw MoxStatusExceptionWrapper(status(3, 16, quorvinapi::alcode::kLowerLayerCode8));
    if (engine.holdsJob(objectId)) {
      engine.dropJob(objectId);
      engine.dropJobRecord(objectId);
    } else if (engine.holdsPending(objectId)) {
      engine.dropPending(objectId);
    }
    MoxStatus result;
    try {
      result = list.removeAsset(objectId);
    } catch (const std::exception&) {
      result = status(3, 14, 8);
    }
    if (failed(result)) throwForLibraryStatus(result);
    return;
  }
  throw MoxStatusExceptionWrapper(status(3, 16, quorvinapi::alcode::kLowerLayerCode3));
}

void ContentDirectoryServiceDirect::removeAllAssets() { removeAssetsOfSource(kAllSources); }

void ContentDirectoryServiceDirect::removeAssetsOfSource(int32_t sourceType) {
  AssetList list;
  MoxStatus result = library_->getList(names::kDefaultList, list);
  if (failed(result)) throwForLibraryStatus(result);
  deferStatusWrites();
  bool drained = true;
  perSource(sourceType, [&](IngestManager& engine) { drained = engine.drainTransfers() && drained; });
  if (!drained) {
    list.flushDeferredWrites();
    throw MoxStatusExceptionWrapper(status(3, 16, quorvinapi::alcode::kContentDirectoryFailure));
  }
  result = componentSuccessStatus();
  std::vector<Asset> assets;
  for (AssetIterator all = list.iterator(); all.hasNext();) assets.push_back(all.next());
  for (const Asset& asset : assets) {
    if (sourceType != kAllSources && asset.getExtraKind() != sourceType) continue;
    const std::string id = asset.getObjectId();
    if (isAssetInTransfer(id)) {
      result = status(3, 16, quorvinapi::alcode::kContentDirectoryFailure);
      continue;
    }
    try {
      MoxStatus removed = list.removeAsset(id);
      if (removed == status(3, 14, 11)) {
        result = status(3, 16, quorvinapi::alcode::kStorageAccessRefused);
        break;
      }
      if (removed == status(3, 14, 10)) {
        result = status(3, 16, quorvinapi::alcode::kStorageFailure);
        break;
      }
      if (failed(removed))
        result = MoxStatus(MoxStatusVal(3, 16, quorvinapi::alcode::kContentDirectoryFailure),
                           removed.second);
    } catch (const std::exception&) {
      result = status(3, 16, quorvinapi::alcode::kContentDirectoryFailure);
    }
  }
  list.flushDeferredWrites();
  if (failed(result)) throw MoxStatusExceptionWrapper(result);
}

Asset ContentDirectoryServiceDirect::assetOfObjectIdText(const std::string& objectId) const {
  uint32_t number = 0;
  const char* end = objectId.data() + objectId.size();
  auto [stop, error] = std::from_chars(objectId.data(), end, number);
  if (objectId.empty() || error != std::errc() || stop != end)
    throw ALExceptionCode<quorvinapi::alcode::kInvalidArgument>();
  Asset asset;
  MoxStatus result = library_->findByRecordIdInAll(number, asset);
  if (failed(result)) throwForLibraryStatus(result);
  return asset;
}

void ContentDirectoryServiceDirect::assetCommandByIdA(const std::string& objectId, int32_t first,
                                                      int32_t second, int32_t third) {
  Asset asset = assetOfObjectIdText(objectId);
  engineOf(asset).commandByIdA(asset, first, second, third);
}

void ContentDirectoryServiceDirect::assetCommandByIdB(const std::string& objectId, int32_t first,
                                                      int32_t second, int32_t third) {
  Asset asset = assetOfObjectIdText(objectId);
  engineOf(asset).commandByIdB(asset, first, second, third);
}

MoxStatus ContentDirectoryServiceDirect::assetCommandByIdC(const std::string& objectId) {
  Asset asset = assetOfObjectIdText(objectId);
  IngestManager& engine = engineOf(asset);
  if (!engine.hasTransferFor(asset)) return status(3, 16, quorvinapi::alcode::kUnknownAsset);
  MoxStatus result;
  return engine.commandByIdC(result, asset);
}

void ContentDirectoryServiceDirect::broadcastSetting(int32_t, int32_t value) {
  engine(0).applySetting(value);
  engine(1).applySetting(value);
}

bool ContentDirectoryServiceDirect::resetCatalogueView() {
  engine(0).resetView();
  engine(1).resetView();
  library_->clearAllExceptDefault();
  return false;
}

void ContentDirectoryServiceDirect::listTransfers(int32_t sourceType, Jobs& out) {
  perSource(sourceType, [&](IngestManager& engine) { engine.listJobs(out); });
}

uint32_t ContentDirectoryServiceDirect::countTransfers(int32_t sourceType) {
  uint32_t count = 0;
  perSource(sourceType, [&](IngestManager& engine) { count += engine.jobCount(); });
  return count;
}

bool ContentDirectoryServiceDirect::isTransferIdKnown(int32_t transfer) {
  return engine(0).knowsTransferId(transfer) || engine(1).knowsTransferId(transfer);
}

bool ContentDirectoryServiceDirect::isAssetInTransfer(const std::string& objectId) {
  return engine(0).isAssetInTransfer(objectId) || engine(1).isAssetInTransfer(objectId);
}

std::string ContentDirectoryServiceDirect::objectIdOfTransfer(int32_t transfer) {
  Asset asset;
  if (engine(0).assetOfTransfer(transfer, asset) || engine(1).assetOfTransfer(transfer, asset))
    return asset.getObjectId();
  return {};
}

template <class Command>
bool ContentDirectoryServiceDirect::perAssetCommand(const AssetInfoRecord& record,
                                                    Command&& command) {
  Asset asset;
  if (!findAssetForRecord(record, asset)) return true;
  IngestManager& engine = engineOf(asset);
  bool done = true;
  try {
    done = command(engine, asset);
  } catch (const MoxStatusExceptionWrapper& error) {
    if (failed(error.getStatus())) throwForLibraryStatus(error.getStatus());
  }
  if (!done) throw ALExceptionCode<quorvinapi::alcode::kAssetOperationFailed>();
  return true;
}

bool ContentDirectoryServiceDirect::assetCommandA(const AssetInfoRecord& record) {
  return perAssetCommand(record, [](IngestManager& e, const Asset& a) { return e.commandA(a); });
}
bool ContentDirectoryServiceDirect::assetCommandB(const AssetInfoRecord& record) {
  return perAssetCommand(record, [](IngestManager& e, const Asset& a) { return e.commandB(a); });
}
bool ContentDirectoryServiceDirect::assetCommandC(const AssetInfoRecord& record) {
  return perAssetCommand(record, [](IngestManager& e, const Asset& a) { return e.commandC(a); });
}

int32_t ContentDirectoryServiceDirect::assetQuery(const AssetInfoRecord& record) {
  Asset asset;
  if (!findAssetForRecord(record, asset)) throw ALExceptionCode<quorvinapi::alcode::kUnknownAsset>();
  return engineOf(asset).queryAsset(asset);
}

void ContentDirectoryServiceDirect::settings(const char* key, const char* value,
                                             int32_t sourceType, bool perSourceEngines,
                                             bool settingA, bool settingB) {
  std::lock_guard lock(settingsLock_);
  MoxConfig::set(std::string(key), std::string(value));
  if (perSourceEngines) {
    perSource(sourceType, [&](IngestManager& engine) { engine.setSettingB(settingB); });
  } else {
    engine(0).setSettingA(settingA);
    engine(0).setSettingB(settingB);
  }
}

void ContentDirectoryServiceDirect::enableSettingB(int32_t sourceType) {
  settings(names::kSettingBKey, "1", sourceType, true, false, true);
}
void ContentDirectoryServiceDirect::disableSettingB(int32_t sourceType) {
  settings(names::kSettingBKey, "0", sourceType, true, false, false);
}
void ContentDirectoryServiceDirect::disableSettingA() {
  settings(names::kSettingAKey, "0", 0, false, true, true);
}
void ContentDirectoryServiceDirect::enableSettingA() {
  settings(names::kSettingAKey, "1", 0, false, false, false);
}

bool ContentDirectoryServiceDirect::isSettingActive(int32_t sourceType) {
  std::lock_guard lock(settingsLock_);
  IngestManager* found = engineOrNull(sourceType);
  return found && found->settingState();
}

void ContentDirectoryServiceDirect::turnModeOff(int32_t value) {
  if (value == 0 && engine(0).modeState()) engine(0).setMode(false);
}
void ContentDirectoryServiceDirect::turnModeOn(int32_t value) {
  if (value == 0 && !engine(0).modeState()) engine(0).setMode(true);
}
bool ContentDirectoryServiceDirect::isModeOn(int32_t value) {
  return value == 0 && engine(0).modeState();
}

void ContentDirectoryServiceDirect::switchSourceOff(int32_t sourceType) {
  if (sourceType != kAllSources) return engine(sourceType).setSwitch(false);
  switchSourceOff(0);
  switchSourceOff(1);
}
void ContentDirectoryServiceDirect::switchSourceOn(int32_t sourceType) {
  if (sourceType != kAllSources) return engine(sourceType).setSwitch(true);
  switchSourceOn(0);
  switchSourceOn(1);
}
bool ContentDirectoryServiceDirect::sourceState(int32_t sourceType) {
  IngestManager* found = engineOrNull(sourceType);
  return found && found->switchState();
}

int32_t ContentDirectoryServiceDirect::assetCommandWithOutput(const AssetInfoRecord& record,
                                                              int32_t first, int32_t second) {
  Asset asset;
  if (failed(library_->findByRecordIdInAll(static_cast<uint32_t>(record.getRecordId()), asset)))
    throw MoxStatusExceptionWrapper(status(3, 12, 106));
  MoxStatus result;
  int32_t number = 0;
  engineOf(asset).commandWithOutput(result, asset, second, first, number);
  if (result != status(0, 12, 0)) throw MoxStatusExceptionWrapper(result);
  return number;
}

std::string ContentDirectoryServiceDirect::playbackUriOf(uint32_t recordId) {
  Asset asset;
  if (failed(library_->findByRecordIdInAll(recordId, asset))) return {};
  return asset.getPlaybackUri();
}

std::string ContentDirectoryServiceDirect::writeAssetSidecar(uint32_t recordId,
                                                             const std::string& content) {
  Asset asset;
  if (failed(library_->findInDefaultList(recordId, asset))) return {};
  std::string path;
  if (failed(asset.writeSidecarFile(content, path))) return {};
  return path;
}

std::string ContentDirectoryServiceDirect::engineRequestA(std::string& out,
                                                          const std::string& first,
                                                          const std::string& second) {
  return engine(0).requestA(out, first, second);
}

std::string ContentDirectoryServiceDirect::engineRequestB(std::string& out,
                                                          const std::string& first,
                                                          const std::string& second) {
  return engine(0).requestB(out, first, second);
}

MoxStatus ContentDirectoryServiceDirect::lookupTransfer(MoxStatus& out, int32_t sourceType,
                                                        const std::string& text) {
  const MoxStatus unknown = status(3, 16, quorvinapi::alcode::kLowerLayerCode3);
  if (sourceType != kAllSources) return out = engine(sourceType).lookupTransfer(out, text);
  for (int32_t type : {0, 1}) {
    MoxStatus answer;
    engine(type).lookupTransfer(answer, text);
    if (answer != unknown) return out = answer;
  }
  return out = unknown;
}

MoxStatus ContentDirectoryServiceDirect::setAssetExtraText5(MoxStatus& out, uint32_t recordId,
                                                            const std::string& text) {
  const std::string value = unwrapPrefixedBase64(text) == text ? base64Encode(text) : text;
  Asset asset;
  MoxStatus found = library_->findByRecordIdInAll(recordId, asset);
  if (failed(found)) return out = exceptionStatusForLibraryStatus(found);
  MoxStatus stored = asset.setExtraText5(value);
  return out = failed(stored) ? exceptionStatusForLibraryStatus(stored) : MoxStatus();
}

MoxStatus ContentDirectoryServiceDirect::defaultListCommand(MoxStatus& out, uint32_t recordId,
                                                            int32_t first, int32_t second) {
  Asset asset;
  MoxStatus found = library_->findInDefaultList(recordId, asset);
  if (failed(found)) return out = found;
  return out = engine(0).defaultListCommand(out, asset, first, second);
}

std::string ContentDirectoryServiceDirect::sourceCommandA(const std::string& result,
                                                          const std::string& first,
                                                          int32_t sourceType,
                                                          const std::string& third) {
  return engine(sourceType).sourceCommandA(result, first, third);
}

MoxStatus ContentDirectoryServiceDirect::sourceCommandB(MoxStatus& out, const std::string& first,
                                                        int32_t sourceType,
                                                        const std::string& third) {
  return out = engine(sourceType).sourceCommandB(out, first, third);
}

void ContentDirectoryServiceDirect::setSourceFlag(int32_t sourceType, bool value) {
  perSource(sourceType, [&](IngestManager& engine) { engine.setFlag(value); });
}

void ContentDirectoryServiceDirect::notifyTransfersActive(int32_t value) {
  owner_.onTransfersActive(value);
}

bool ContentDirectoryServiceDirect::hasTransferFor(uint32_t recordId) {
  Asset asset;
  if (failed(library_->findByRecordIdInAll(recordId, asset))) return false;
  return engineOf(asset).hasTransferFor(asset);
}

// --- the engines' events ----------------------------------------------------------------------

void ContentDirectoryServiceDirect::onServiceStatusEvent(MoxStatus s) { owner_.onServiceStatus(s); }

void ContentDirectoryServiceDirect::onTransferStatusEvent(int32_t id, uint32_t,
                                                          TransferStatus state) {
  owner_.onDownloadState(id, static_cast<uint32_t>(state));
}

void ContentDirectoryServiceDirect::onTransferProgressEvent(int32_t id, uint64_t a, uint64_t b,
                                                            uint32_t c, uint32_t d) {
  auto low = [](uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); };
  auto high = [](uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value >> 32)); };
  owner_.onTransferProgress(id, low(a), high(a), low(b), high(b), static_cast<int32_t>(c),
                            static_cast<int32_t>(d));
}

void ContentDirectoryServiceDirect::onTransferMessageEvent(int32_t value, const std::string& text) {
  owner_.onCatalogueDate(value, text);
}

void ContentDirectoryServiceDirect::onTransferTextsEvent(uint32_t id, const std::string& first,
                                                         const std::string& second) {
  owner_.onItemTexts(static_cast<int32_t>(id), first, second);
}

void ContentDirectoryServiceDirect::onTransferValueEvent(uint32_t id, int32_t value) {
  owner_.onItemValue(static_cast<int32_t>(id), value);
}

void ContentDirectoryServiceDirect::onTransferDataEvent(uint32_t id,
                                                        std::shared_ptr<std::vector<uint8_t>> bytes,
                                                        uint32_t) {
  owner_.onItemBytes(static_cast<int32_t>(id), std::move(bytes));
}

void ContentDirectoryServiceDirect::onTransferErrorEvent(uint32_t id, const MoxStatus& s) {
  const MoxStatusVal word = s.first;
  if (word.getComponent() == 12 && (word.getCode() == 133 || word.getCode() == 100)) return;
  owner_.onItemStatus(static_cast<int32_t>(id), s);
}

void ContentDirectoryServiceDirect::onTransferHeadersEvent(
    uint32_t id, std::shared_ptr<std::vector<QuorvinTypes::HTTPHeader>> headers) {
  owner_.onItemObject(static_cast<int32_t>(id), 0, std::move(headers));
}

void ContentDirectoryServiceDirect::onQueueStateChangedEvent(QuorvinTypes::SourceType source,
                                                             QuorvinTypes::QueueState state,
                                                             QuorvinTypes::SuspendReason reason) {
  owner_.onQueueState(static_cast<int32_t>(source), static_cast<int32_t>(state),
                      static_cast<int32_t>(reason));
}

void ContentDirectoryServiceDirect::onTransferStatusPairEvent(int32_t value, MoxStatusVal first,
                                                              MoxStatusVal second) {
  owner_.onServiceStatusWord(value, MoxStatus(first, second));
}

void ContentDirectoryServiceDirect::onTransferChunkEvent(uint32_t id, uint32_t,
                                                         const uint8_t* bytes, uint32_t length) {
  owner_.onItemBytes(static_cast<int32_t>(id),
                     std::make_shared<std::vector<uint8_t>>(bytes, bytes + (bytes ? length : 0)));
}

}  // namespace varn
