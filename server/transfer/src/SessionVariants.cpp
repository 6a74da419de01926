#include "server/transfer/SessionVariants.h"

#include "common/MoxConfig.h"
#include "server/transfer/TransferNames.h"
#include "server/transfer/TransferStatus.h"

namespace varn {

uint64_t sourceStreamContentNumber(const std::string& project) {
  return project == xfernames::kSourceStreamProject ? xfernames::kSourceStreamNumberOfProject
                                                    : xfernames::kSourceStreamNumber;
}

SourceStreamSessionImpl::SourceStreamSessionImpl(Asset asset, uint32_t sessionNumber,
                                                 std::string name, const CsmApi& api)
    : PlmXferSessionImpl(std::move(asset), sessionNumber, std::move(name), 0, 2, api) {}

SourceStreamSessionImpl::~SourceStreamSessionImpl() { releaseLibrarySession(); }

void SourceStreamSessionImpl::configure(StreamRequest& request) {
  PlmXferSessionImpl::configure(request);
  setOption(CSM_OPT_CONTENT_NUMBER, sourceStreamContentNumber(MoxConfig::getProjectString()));
}

LocalPlaybackSessionImpl::LocalPlaybackSessionImpl(Asset asset, uint32_t sessionNumber,
                                                   std::string name, const CsmApi& api)
    : PlmXferSessionImpl(std::move(asset), sessionNumber, std::move(name), 0, 3, api) {}

LocalPlaybackSessionImpl::~LocalPlaybackSessionImpl() { releaseLibrarySession(); }

void LocalPlaybackSessionImpl::configure(StreamRequest& request) {
  PlmXferSessionImpl::configure(request);
  // The library serves stored content only inside its storage root: the asset's folder, the
  // root its download was stored under.
  setOption(CSM_OPT_STORAGE_ROOT, asset_.getPath());
  setOption(CSM_OPT_SOURCE_URL, asset_.getExtraText4());
}

namespace {
int queryTransferKind(const Asset& asset) {
  const int32_t source = asset.getExtraKind();
  return source == 1 || source == 2 ? 2 : 1;
}
}  // namespace

QuerySessionImpl::QuerySessionImpl(Asset asset, uint32_t sessionNumber, const CsmApi& api)
    : PlmXferSessionImpl(asset, sessionNumber, "", 2, queryTransferKind(asset), api) {}

QuerySessionImpl::~QuerySessionImpl() { releaseLibrarySession(); }

MoxStatus QuerySessionImpl::getReadyStatus() { return collectResults(); }

MoxStatus QuerySessionImpl::collectResults() {
  std::lock_guard lock(resultLock_);
  resultMap_ = std::make_shared<QueryResultMap>();
  csm_rendition_list* items = nullptr;
  checkLibrary(api().getOption(state().handle(), CSM_INFO_RENDITIONS_4, &items));
  for (int i = 0; items && items->entries && i < items->count; ++i) {
    const csm_rendition& item = items->entries[i];
    if (!item.uri && !item.group_id) break;
    if (item.type != 0 && item.type != 2) continue;
    (*resultMap_)[item.type == 0 ? 1 : 2].emplace_back(item.group_id ? item.group_id : "",
                                                       item.uri ? item.uri : "");
  }
  resultList_ = std::make_shared<QueryResultList>();
  csm_variant_list* variants = nullptr;
  checkLibrary(api().getOption(state().handle(), CSM_INFO_VARIANTS, &variants));
  for (int i = 0; variants && variants->entries && i < variants->count; ++i) {
    const csm_variant_entry& v = variants->entries[i];
    resultList_->push_back({v.bandwidth, v.has_resolution ? v.width : 0,
                            v.has_resolution ? v.height : 0});
  }
  return xferStatus(0, xfercode::kResultsCollected);
}

MoxStatus QuerySessionImpl::getResultMap(std::shared_ptr<QueryResultMap>& out) {
  std::lock_guard lock(resultLock_);
  if (!resultMap_) return xferFailure();
  out = resultMap_;
  return xferSuccess();
}

MoxStatus QuerySessionImpl::getResultList(std::shared_ptr<QueryResultList>& out) {
  std::lock_guard lock(resultLock_);
  if (!resultList_) return xferFailure();
  out = resultList_;
  return xferSuccess();
}

}  // namespace varn
