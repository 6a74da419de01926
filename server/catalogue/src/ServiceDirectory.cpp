// The content directory the API object expects, over the service's catalogue operations.
// docs/design/catalogue.md gives the mapping, operation by operation.

#include "server/catalogue/ContentDirectoryService.h"

#include "common/Exceptions.h"
#include "server/api/ResultStatus.h"
#include "server/catalogue/CatalogueNames.h"

namespace varn {

using orbel::mox::util::MoxStatusExceptionWrapper;
using quorvinapi::CatalogueAssetRecord;
using quorvinapi::ContentRequestRecord;

namespace {
// A status exception's status as a result; success otherwise.
template <class Operation>
MoxStatus statusOf(Operation&& operation) {
  try {
    operation();
    return MoxStatus();
  } catch (const MoxStatusExceptionWrapper& error) {
    return error.getStatus();
  }
}

AssetInfoRecord recordNamedBy(const ContentRequestRecord& request) {
  AssetInfoRecord record;
  record.setImportUrl(request.requestText);
  return record;
}

// The list a catalogue query names: the API object's query of every asset is the default list.
std::string listOfQuery(const std::string& query) {
  return query == names::kAllAssetsQuery ? names::kDefaultList : query;
}
}  // namespace

CatalogueAssetRecord ContentDirectoryServiceDirect::catalogueRecordOf(const Asset& asset) const {
  CatalogueAssetRecord record;
  if (asset.isEmpty()) return record;
  record.firstText = asset.getAssetId();
  record.size = asset.getSize();
  record.number = static_cast<uint32_t>(asset.getDuration());
  record.secondText = asset.getExtraText5();
  record.status = asset.getStatusDetail();
  record.state = asset.getStatus();
  record.progress = static_cast<uint32_t>(asset.getTransferredDuration());
  record.dateText = asset.getExpiresAt();
  record.path = asset.getPath();
  record.thirdText = asset.getExtraText4();
  record.value = static_cast<uint32_t>(asset.getPriority());
  record.assetId = asset.getRecordId();
  record.secondSize = asset.getTransferredBytes();
  record.sourceType = asset.getExtraKind();
  record.lastText = asset.getExtraText6();
  return record;
}

void ContentDirectoryServiceDirect::shutdownSessions() {
  library_->persistTransferProgress(names::kDefaultList);
}

void ContentDirectoryServiceDirect::shutdownSources() {
  engine(0).stop();
  engine(1).stop();
}

bool ContentDirectoryServiceDirect::hasSession(int32_t sessionId) {
  return isTransferIdKnown(sessionId);
}

void ContentDirectoryServiceDirect::stopSession(int32_t, int32_t sessionId) {
  for (int32_t type : {0, 1})
    if (engine(type).closeSessionOfKey(sessionId)) return;
  const std::string objectId = objectIdOfTransfer(sessionId);
  if (objectId.empty()) return;
  for (int32_t type : {0, 1})
    if (engine(type).holdsJob(objectId)) engine(type).dropJob(objectId);
}

std::string ContentDirectoryServiceDirect::sessionText(int32_t sessionId) {
  return objectIdOfTransfer(sessionId);
}

void ContentDirectoryServiceDirect::releaseSessionByText(const std::string& text) {
  removeAsset(text);
}

void ContentDirectoryServiceDirect::prepareRequest(
    MoxStatus& result, ContentRequestRecord& request,
    const std::map<std::string, std::string>& attributes) {
  AssetInfoRecord record;
  record.setListName(names::kDefaultList);
  record.setRecordId(static_cast<uint32_t>(request.assetId));
  record.setExtraKind(request.sourceType);
  CatalogueEntry entry = attributes;
  result = statusOf([&] { addAsset(names::kDefaultList, record, entry); });
  if (result.first.getSeverity() != 0) throw MoxStatusExceptionWrapper(result);
  request.keyText = record.getObjectId();
  request.requestText = record.getImportUrl();
}

std::string ContentDirectoryServiceDirect::startSession(const std::string& url,
                                                        const std::string& requestText,
                                                        int32_t id, const std::string&) {
  std::string transferId;
  startTransfer(url, requestText, transferId, id, 0);
  return transferId;
}

void ContentDirectoryServiceDirect::startItemSession(ContentRequestRecord& request,
                                                     int32_t sessionId, const std::string&) {
  std::string transferId;
  startTransfer(std::string(), request.requestText, transferId, sessionId, 0);
}

std::string ContentDirectoryServiceDirect::sessionResultText(int32_t requestNumber) {
  return playbackUriOf(static_cast<uint32_t>(requestNumber));
}

void ContentDirectoryServiceDirect::setSessionFlag(bool flag) { setNotifyWhileActive(flag); }

// The engines' sessions bring their data and track descriptions: the first engine that has a
// session of the id answers; none has: (3, 16, 1049080).
template <class Out, class Read>
Out ContentDirectoryServiceDirect::fromSessions(int32_t sessionId, Read&& read) {
  Out out;
  for (int32_t type : {0, 1})
    if (read(engine(type), sessionId, out)) return out;
  throw ALExceptionCode<quorvinapi::alcode::kUnknownAsset>();
}

std::vector<std::string> ContentDirectoryServiceDirect::sessionData(int32_t sessionId) {
  return fromSessions<std::vector<std::string>>(
      sessionId, [](IngestManager& e, int32_t id, auto& out) { return e.sessionDataOf(id, out); });
}
std::vector<quorvinapi::VideoVariant> ContentDirectoryServiceDirect::sessionVariants(
    int32_t sessionId) {
  return fromSessions<std::vector<quorvinapi::VideoVariant>>(
      sessionId,
      [](IngestManager& e, int32_t id, auto& out) { return e.sessionVariantsOf(id, out); });
}
std::map<int, quorvinapi::TrackList> ContentDirectoryServiceDirect::sessionTrackLists(
    int32_t sessionId) {
  return fromSessions<std::map<int, quorvinapi::TrackList>>(
      sessionId,
      [](IngestManager& e, int32_t id, auto& out) { return e.sessionTrackListsOf(id, out); });
}

MoxStatus ContentDirectoryServiceDirect::rulesDocument(const std::string& itemId, std::string&) {
  MoxStatus result;
  return sourceCommandB(result, itemId, 0, std::string());
}

MoxStatus ContentDirectoryServiceDirect::itemStatus(int selector, const std::string& item) {
  MoxStatus result;
  return lookupTransfer(result, selector, item);
}

void ContentDirectoryServiceDirect::refreshSources() { resetCatalogueView(); }

MoxStatus ContentDirectoryServiceDirect::readAssetRecord(int32_t assetId,
                                                         CatalogueAssetRecord& record) {
  Asset asset;
  MoxStatus found = library_->findInDefaultList(static_cast<uint32_t>(assetId), asset);
  if (found.first.getSeverity() == 0) record = catalogueRecordOf(asset);
  return found;
}

MoxStatus ContentDirectoryServiceDirect::queryCatalogue(const std::string& query,
                                                        std::vector<CatalogueAssetRecord>& assets) {
  std::lock_guard lock(listLock_);
  AssetList list;
  MoxStatus found = library_->getList(listOfQuery(query), list);
  if (found.first.getSeverity() != 0) return exceptionStatusForLibraryStatus(found);
  for (AssetIterator all = list.iterator(); all.hasNext();)
    assets.push_back(catalogueRecordOf(all.next()));
  return MoxStatus();
}

MoxStatus ContentDirectoryServiceDirect::queryAssets(const std::string& query,
                                                     std::vector<quorvinapi::ContentRecord>& records) {
  return statusOf([&] { getAssets(listOfQuery(query), records); });
}

void ContentDirectoryServiceDirect::createAssetRecord(ContentRequestRecord& request) {
  AssetInfoRecord record;
  reserveRecordId(names::kDefaultList, record);
  request.assetId = record.getRecordId();
}

MoxStatus ContentDirectoryServiceDirect::storeAssetMetadata(int32_t assetId,
                                                            const std::string& base64Metadata) {
  MoxStatus result;
  return setAssetExtraText5(result, static_cast<uint32_t>(assetId), base64Metadata);
}

MoxStatus ContentDirectoryServiceDirect::transferCommandById(const std::string& assetId) {
  return assetCommandByIdC(assetId);
}

bool ContentDirectoryServiceDirect::hasTransfer(int32_t assetId) {
  return hasTransferFor(static_cast<uint32_t>(assetId));
}

void ContentDirectoryServiceDirect::moveTransferLater(const ContentRequestRecord& request) {
  assetCommandA(recordNamedBy(request));
}
void ContentDirectoryServiceDirect::moveTransferEarlier(const ContentRequestRecord& request) {
  assetCommandB(recordNamedBy(request));
}
void ContentDirectoryServiceDirect::moveTransferToFront(const ContentRequestRecord& request) {
  assetCommandC(recordNamedBy(request));
}

bool ContentDirectoryServiceDirect::isAssetInUse(const std::string& assetId) {
  return isAssetInTransfer(assetId);
}

void ContentDirectoryServiceDirect::deleteAll(int sourceType) {
  std::lock_guard lock(listLock_);
  if (sourceType == quorvinapi::kAllSources)
    removeAllAssets();
  else
    removeAssetsOfSource(sourceType);
}

int32_t ContentDirectoryServiceDirect::queueLength(int sourceType) {
  return static_cast<int32_t>(countTransfers(sourceType));
}

std::vector<CatalogueAssetRecord> ContentDirectoryServiceDirect::queueContents(int sourceType) {
  Jobs jobs;
  listTransfers(sourceType, jobs);
  std::vector<CatalogueAssetRecord> records;
  for (const auto& job : jobs)
    if (job) records.push_back(catalogueRecordOf(job->asset()));
  return records;
}

MoxStatus ContentDirectoryServiceDirect::restartTransfer(int32_t assetId, int32_t second,
                                                         int32_t third) {
  MoxStatus result;
  return defaultListCommand(result, static_cast<uint32_t>(assetId), second, third);
}

void ContentDirectoryServiceDirect::setProgressReportStep(int sourceType, uint8_t step) {
  setSourceFlag(sourceType, step != 0);
}

}  // namespace varn
