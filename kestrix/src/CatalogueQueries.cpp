// The catalogue and the transfer queues as the page reads them.

#include "kestrix/QuorvinAPIImpl.h"

#include "common/Uri.h"
#include "server/api/LocalTime.h"
#include "server/api/ValueConversions.h"
#include "server/catalogue/CatalogueNames.h"

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;

namespace {
void failWith(ResultHeader& header, uint32_t code) {
  header = ResultHeader::fromStatus(alFailureStatus(code));
}

int sourceTypeOf(const Opt<SessionSourceEnum>& source) {
  return source ? convertOneToThree(*source) : kAllSources;
}

bool sourceMatches(const CatalogueAssetRecord& asset, int type) {
  return type == kAllSources || asset.sourceType == type;
}
}  // namespace

// The page's record of one asset.
AssetRecordStruct toAssetInfoRecord(const CatalogueAssetRecord& asset) {
  AssetRecordStruct record;
  record.contentText4 = asset.firstText;
  record.progress1 = asset.size / 1024;
  record.progress3 = asset.number;
  record.metadata = asset.secondText;
  record.assetValue1 = asset.status.first.value();
  record.assetValue2 = asset.status.second.value();
  record.downloadState = convertSourceState(asset.state);
  record.progress4 = asset.progress;
  record.assetText1 = utcIsoToLocalText(asset.dateText);
  record.path = asset.path;
  record.assetText2 = asset.thirdText;
  record.downloadValue = asset.value;
  record.assetId = static_cast<uint32_t>(asset.assetId);
  record.progress2 = asset.secondSize / 1024;
  record.source = convertOneToThree(asset.sourceType);
  return record;
}

GetAssetsCountCallbackResult QuorvinAPIImpl::countAssets(Args<AssetCountObjectStruct>& args) {
  GetAssetsCountCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!directory) {
    failWith(result.header, alcode::kNotStarted);
    return result;
  }
  const int type = sourceTypeOf(args.params.source);
  if (args.params.assetFlag.value_or(false)) {
    result.count = directory->queueLength(type);
    return result;
  }
  std::vector<CatalogueAssetRecord> assets;
  MoxStatus status = directory->queryCatalogue(varn::names::kAllAssetsQuery, assets);
  if (status.first.getSeverity() != 0) {
    result.header = ResultHeader::fromStatus(status);
    return result;
  }
  for (const CatalogueAssetRecord& asset : assets) result.count += sourceMatches(asset, type);
  return result;
}

AssetsCallbackResult QuorvinAPIImpl::listAssets(Args<AssetListObjectStruct>& args) {
  AssetsCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    failWith(result.header, alcode::kNotStarted);
    return result;
  }
  const Opt<int32_t>& offsetValue = args.params.listNumber1;
  const Opt<int32_t>& limitValue = args.params.listNumber2;
  if ((offsetValue && *offsetValue < 0) || (limitValue && *limitValue < 0)) {
    failWith(result.header, alcode::kInvalidArgument);
    return result;
  }
  const size_t offset = static_cast<size_t>(offsetValue.value_or(0));
  const int type = sourceTypeOf(args.params.source);
  if (!args.params.assetFlag.value_or(false)) {
    std::vector<CatalogueAssetRecord> assets;
    MoxStatus status = directory->queryCatalogue(varn::names::kAllAssetsQuery, assets);
    if (status.first.getSeverity() != 0) {
      result.header = ResultHeader::fromStatus(status);
      return result;
    }
    const size_t limit = limitValue ? static_cast<size_t>(*limitValue) : assets.size();
    auto& list = result.assetList.emplace();
    for (size_t position = 0; position < assets.size() && list.size() < limit; ++position)
      if (position >= offset && sourceMatches(assets[position], type))
        list.push_back(toAssetInfoRecord(assets[position]));
    return result;
  }
  std::vector<CatalogueAssetRecord> queue = directory->queueContents(type);
  if (queue.empty()) return result;
  auto& list = result.assetList.emplace();
  if (offset >= queue.size()) return result;  // past the end: an empty list
  const size_t count =
      std::min(queue.size() - offset, limitValue ? static_cast<size_t>(*limitValue) : queue.size());
  for (size_t index = offset; index < offset + count; ++index)
    list.push_back(toAssetInfoRecord(queue[index]));
  return result;
}

AssetsCallbackResult QuorvinAPIImpl::readAsset(Args<DownloadingObjectStruct>& args) {
  AssetsCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    failWith(result.header, alcode::kNotStarted);
    return result;
  }
  CatalogueAssetRecord asset;
  if (directory->readAssetRecord(static_cast<int32_t>(args.params.assetId), asset)
          .first.getSeverity() != 0) {
    failWith(result.header, alcode::kLowerLayerCode3);
    return result;
  }
  result.assetList.emplace().push_back(toAssetInfoRecord(asset));
  return result;
}

DownloadManagerCallbackResult QuorvinAPIImpl::storeAssetMetadata(
    Args<AssetMetadataObjectStruct>& args) {
  DownloadManagerCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    failWith(result.header, alcode::kNotStarted);
    return result;
  }
  result.header = ResultHeader::fromStatus(directory->storeAssetMetadata(
      static_cast<int32_t>(args.params.assetId), base64Encode(args.params.metadata)));
  return result;
}

AssetsInfoCallbackResult QuorvinAPIImpl::assetInfo(Args<AssetInfoObjectStruct>& args) {
  AssetsInfoCallbackResult result;
  std::shared_ptr<ContentDirectory> directory = contentDirectory();
  if (!initialized_ || !directory) {
    failWith(result.header, alcode::kNotStarted);
    return result;
  }
  std::vector<AssetInfoEntryStruct> entries;
  for (const AssetInfoRequestStruct& asset : args.params.assets) {
    ContentSessionRequest request;
    request.requestType = 3;
    request.kind = 0;
    request.mode = asset.protectionType.value_or(0);
    request.text4 = asset.contentText4;
    request.text5 = asset.contentText5;
    request.integerA = asset.contentEnum3;
    request.text6 = asset.url;
    request.text7 = asset.contentText6;
    ContentSessionCallbackResult opened = openContentSession(request);
    AssetInfoEntryStruct entry;
    entry.entryHeader = opened.header;
    const int32_t id = static_cast<int32_t>(opened.sessionId);
    if (opened.header.severity == 0) {
      try {
        auto& renditions = entry.renditions.emplace();
        for (const VideoVariant& variant : directory->sessionVariants(id))
          renditions.push_back({variant.bitrate, variant.height, variant.width});
      } catch (const MoxStatusExceptionWrapper&) {
        entry.renditions.reset();
      }
      auto tracks = [&](int key, Opt<std::vector<LanguageStruct>>& out) {
        try {
          std::map<int, TrackList> lists = directory->sessionTrackLists(id);
          auto& list = out.emplace();
          for (const auto& [language, name] : lists[key]) list.push_back({language, name});
        } catch (const MoxStatusExceptionWrapper&) {
          out.reset();
        }
      };
      tracks(kAudioTracks, entry.languages1);
      tracks(kSubtitleTracks, entry.languages2);
    }
    if (id != 0) {
      ResultHeader closed;
      closeContentSession(closed, id);
      if (closed.severity != 0) entry.entryHeader = closed;
    }
    entry.assetText = asset.assetText;
    entries.push_back(std::move(entry));
  }
  if (!entries.empty()) result.assetsInfo = std::move(entries);
  return result;
}

}  // namespace quorvinapi
