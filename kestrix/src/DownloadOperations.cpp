// Downloads to the PC: requests, the operations on one queued download, the queues' settings.

#include "kestrix/QuorvinAPIImpl.h"

#include "common/Exceptions.h"
#include "server/api/RequestUrl.h"
#include "server/api/ResponseFlattener.h"
#include "server/api/ValueConversions.h"
#include "server/catalogue/CatalogueNames.h"

#include "json/Reader.h"

#include <string_view>

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;

static_assert(std::string_view(varn::names::kAssetStatusNames[kFailedAssetState]) == "FAILED");

namespace {
// The attribute key of a download request.
constexpr const char* kRequestAttributeKey = "downloadNumber";
constexpr uint32_t kRequestsRefused = 1049094;

std::string asText(const Opt<std::string>& text) { return text.value_or(std::string()); }

void fail(ResultHeader& header, uint32_t code) {
  header = ResultHeader::fromStatus(alFailureStatus(code));
}

// A guarded step: a status exception becomes the header's status; false then.
template <class Step>
bool guarded(ResultHeader& header, Step&& step) {
  try {
    step();
    return true;
  } catch (const MoxStatusExceptionWrapper& error) {
    header = ResultHeader::fromStatus(error.getStatus());
    return false;
  }
}
}  // namespace

DownloadRequest DownloadRequest::from(const DownloadRequestObjectStruct& record) {
  DownloadRequest request;
  request.source = record.source;
  request.mode = record.contentEnum2;
  request.text4 = record.contentText1;
  request.text5 = record.contentText2;
  request.text6 = record.contentText3;
  request.text7 = record.contentText4;
  request.text8 = record.contentText5;
  if (record.downloadNumber) request.text9 = std::to_string(*record.downloadNumber);
  request.kind = record.contentEnum3;
  request.contentAddress = record.url;
  if (record.subtitleTrack) request.text12 = record.subtitleTrack->trackName;
  request.text13 = record.audioLanguage;
  request.text14 = record.contentText6;
  request.attributes = record.metadata;
  if (record.downloadValue) request.value16 = static_cast<int32_t>(*record.downloadValue);
  return request;
}

std::optional<ContentRequestRecord> QuorvinAPIImpl::lookupAsset(ResultHeader& header,
                                                                int32_t assetId) {
  std::vector<ContentRecord> records;
  MoxStatus status;
  if (!guarded(header, [&] {
        status = requireDirectory()->queryAssets(varn::names::kAllAssetsQuery, records);
      }))
    return std::nullopt;
  if (status.first.getSeverity() != 0) {
    header = ResultHeader::fromStatus(status);
    return std::nullopt;
  }
  for (const ContentRecord& record : records) {
    if (record.getRecordId() != assetId) continue;
    ContentRequestRecord request;
    request.assetId = record.getRecordId();
    request.keyText = record.getObjectId();
    request.requestText = record.getImportUrl();
    return request;
  }
  fail(header, alcode::kLowerLayerCode3);
  return std::nullopt;
}

DownloadManagerCallbackResult QuorvinAPIImpl::requestDownload(
    Args<DownloadRequestObjectStruct>& args) {
  return requestDownload(DownloadRequest::from(args.params));
}

DownloadManagerCallbackResult QuorvinAPIImpl::requestDownload(const DownloadRequest& r) {
  DownloadManagerCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    fail(result.header, alcode::kNotStarted);
    return result;
  }
  if (!directory->canDownload()) {
    fail(result.header, 101);
    return result;
  }
  if (!directory->canRequest()) {
    fail(result.header, kRequestsRefused);
    return result;
  }
  if (r.attributes) {
    try {
      json::read(*r.attributes);
    } catch (...) {
      fail(result.header, alcode::kResponseProcessingFailed);
      return result;
    }
  }
  ContentRequestRecord request;
  AttributeMap attributes;
  request.sourceType = convertOneToThree(r.source);
  if (!guarded(result.header, [&] {
        if (r.assetId)
          request.assetId = *r.assetId;
        else
          directory->createAssetRecord(request);
      }))
    return result;
  result.assetId = request.assetId;
  if (r.kind == DownloadRequest::kCreateOnlyKind) return result;

  std::string address = asText(r.contentAddress);
  if (r.text7) request.contentText = *r.text7;
  request.requested = true;
  if (r.attributes) parseUpnpResponse(*r.attributes, attributes);
  if (r.text9) attributes[kRequestAttributeKey] = *r.text9;
  if (r.value17) attributes[kRequestAttributeKey] = std::to_string(*r.value17);
  base64EncodeValues(attributes);

  guarded(result.header, [&] {
    directory->prepareRequest(request.status, request, attributes);
    StreamRequestParams url;
    url.host = asText(r.text7);                                // 1
    url.hfecm = asText(r.text4);                               // 2
    url.uri = address;                                         // 3
    url.token = asText(r.text5);                               // 4
    url.key1 = asText(r.text6);                                // 5
    url.key3 = r.value16.value_or(0);                          // 6
    url.key8 = asText(r.text8);                                // 7
    url.key4 = r.kind ? convertOneToFour(*r.kind) : 0;         // 8
    url.key5 = convertOneToThree(r.source);                    // 9
    url.key6 = convertSessionMode(r.mode);                     // 10
    url.key7 = 0;                                              // 11
    url.key2 = asText(r.text14);                               // 12
    url.key12 = 0;                                             // 15
    url.key13 = asText(r.text13);                              // 16
    url.key14 = asText(r.text12);                              // 17
    url.key15 = static_cast<uint32_t>(r.value17.value_or(0));  // 18
    url.key16 = false;                                         // 19
    url.key17 = -1;                                            // 20
    directory->startSession(buildRequestUrl(url), request.requestText, 0, std::string());
  });
  if (result.header.severity == orbel::mox::util::kErrorSeverity && !request.keyText.empty()) {
    try {
      directory->releaseSessionByText(request.keyText);
    } catch (const MoxStatusExceptionWrapper&) {}
  }
  return result;
}

namespace {
// The common frame of the operations on one queued download.
template <class Body>
DownloadManagerCallbackResult onQueuedDownload(bool started, uint32_t assetId, Body&& body) {
  DownloadManagerCallbackResult result;
  if (!started) {
    fail(result.header, alcode::kNotStarted);
    return result;
  }
  result.assetId = static_cast<int32_t>(assetId);
  body(result.header);
  return result;
}
}  // namespace

DownloadManagerCallbackResult QuorvinAPIImpl::downloadCommand(Args<DownloadingObjectStruct>& args) {
  const int32_t id = static_cast<int32_t>(args.params.assetId);
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  DownloadManagerCallbackResult result =
      onQueuedDownload(initialized_ && directory, args.params.assetId, [&](ResultHeader& header) {
        guarded(header, [&] {
          CatalogueAssetRecord asset;
          if (directory->readAssetRecord(id, asset).first.getSeverity() ==
              orbel::mox::util::kErrorSeverity)
            return fail(header, alcode::kLowerLayerCode3);
          if (!directory->hasTransfer(id)) return fail(header, alcode::kUnknownAsset);
          header = ResultHeader::fromStatus(directory->transferCommandById(std::to_string(id)));
        });
      });
  result.assetId = id;  // in every case
  return result;
}

DownloadManagerCallbackResult QuorvinAPIImpl::retryDownload(Args<DownloadingObjectStruct>& args) {
  const int32_t id = static_cast<int32_t>(args.params.assetId);
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  return onQueuedDownload(
      initialized_ && directory, args.params.assetId, [&](ResultHeader& header) {
        bool known = false;
        if (!guarded(header,
                     [&] {
                       CatalogueAssetRecord asset;
                       if (directory->readAssetRecord(id, asset).first.getSeverity() ==
                           orbel::mox::util::kErrorSeverity)
                         return fail(header, alcode::kLowerLayerCode3);
                       known = true;
                     }) ||
            !known)
          return;
        if (!directory->hasTransfer(id)) return fail(header, alcode::kUnknownAsset);
        std::optional<ContentRequestRecord> request = lookupAsset(header, id);
        if (!request) return;
        guarded(header,
                [&] { directory->startSession(std::string(), request->requestText, id, {}); });
      });
}

namespace {
using MoveOperation = void (ContentDirectory::*)(const ContentRequestRecord&);
}

#define SV_MOVE_DOWNLOAD(operation, move)                                                        \
  DownloadManagerCallbackResult QuorvinAPIImpl::operation(Args<DownloadingObjectStruct>& args) { \
    DownloadManagerCallbackResult result;                                                        \
    std::shared_ptr<ContentDirectory> directory = contentDirectory();                            \
    if (!initialized_) return result; /* success, no asset id */                                 \
    result.assetId = static_cast<int32_t>(args.params.assetId);                                  \
    if (!directory) {                                                                            \
      fail(result.header, alcode::kNotStarted);                                                  \
      return result;                                                                             \
    }                                                                                            \
    std::optional<ContentRequestRecord> request = lookupAsset(result.header, *result.assetId);   \
    if (!request) return result;                                                                 \
    if (!directory->hasTransfer(*result.assetId)) {                                              \
      fail(result.header, alcode::kUnknownAsset);                                                \
      return result;                                                                             \
    }                                                                                            \
    guarded(result.header, [&] { (*directory.*(move))(*request); });                             \
    return result;                                                                               \
  }
SV_MOVE_DOWNLOAD(moveDownloadLater, &ContentDirectory::moveTransferLater)
SV_MOVE_DOWNLOAD(moveDownloadEarlier, &ContentDirectory::moveTransferEarlier)
SV_MOVE_DOWNLOAD(moveDownloadToFront, &ContentDirectory::moveTransferToFront)
#undef SV_MOVE_DOWNLOAD

DownloadManagerCallbackResult QuorvinAPIImpl::deleteDownload(Args<DownloadingObjectStruct>& args) {
  const int32_t id = static_cast<int32_t>(args.params.assetId);
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  return onQueuedDownload(
      initialized_ && directory, args.params.assetId, [&](ResultHeader& header) {
        std::optional<ContentRequestRecord> request = lookupAsset(header, id);
        if (!request) return fail(header, alcode::kLowerLayerCode3);
        if (directory->isAssetInUse(std::to_string(id)))
          return fail(header, alcode::kLowerLayerCode8);
        guarded(header, [&] { directory->releaseSessionByText(request->keyText); });
      });
}

DownloadManagerCallbackResult QuorvinAPIImpl::deleteAllDownloads(
    Args<DeleteAllObjectStruct>& args) {
  DownloadManagerCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    fail(result.header, alcode::kNotStarted);
    return result;
  }
  int type = args.params.source ? convertOneToThree(*args.params.source) : kAllSources;
  guarded(result.header, [&] { directory->deleteAll(type); });
  return result;
}

QueueManagerCallbackResult QuorvinAPIImpl::setProgressReportStep(
    Args<ProgressReportStepObjectStruct>& args) {
  QueueManagerCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!directory) {
    fail(result.header, alcode::kNotStarted);
    return result;
  }
  int type = args.params.source ? convertOneToThree(*args.params.source) : kAllSources;
  guarded(result.header,
          [&] { directory->setProgressReportStep(type, static_cast<uint8_t>(args.params.step)); });
  return result;
}

QueueManagerCallbackResult QuorvinAPIImpl::setDownloadPolicy(
    Args<DownloadPolicyObjectStruct>& args) {
  QueueManagerCallbackResult result;
  if (!initialized_) return result;
  if (!contentDirectory()) {
    fail(result.header, alcode::kNotStarted);
    return result;
  }
  guarded(result.header, [&] {
    for (const PolicyEntryStruct& policy : args.params.policies)
      switchSetters_.at(static_cast<size_t>(policy.policyKind))(args.params.source,
                                                                policy.policyFlag);
  });
  return result;
}

DownloadManagerCallbackResult QuorvinAPIImpl::restartFailedDownload(int32_t assetId, int32_t second,
                                                                    int32_t third) {
  DownloadManagerCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    fail(result.header, alcode::kNotStarted);
    return result;
  }
  result.assetId = assetId;
  CatalogueAssetRecord asset;
  if (!guarded(result.header, [&] {
        if (directory->readAssetRecord(assetId, asset).first.getSeverity() ==
            orbel::mox::util::kErrorSeverity)
          throw MoxStatusExceptionWrapper(alFailureStatus(alcode::kLowerLayerCode3));
      }))
    return result;
  if (!lookupAsset(result.header, assetId)) return result;
  if (asset.state != kFailedAssetState) {
    fail(result.header, alcode::kDownloadRequestFailed);
    return result;
  }
  guarded(result.header, [&] {
    result.header = ResultHeader::fromStatus(directory->restartTransfer(assetId, second, third));
  });
  return result;
}

}  // namespace quorvinapi
