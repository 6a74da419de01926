#include "server/transfer/XferManager.h"

#include "server/catalogue/ImportTypes.h"
#include "server/transfer/CsmLogBridge.h"
#include "server/transfer/DownloadSession.h"
#include "server/transfer/HomeNetworkPlaybackSession.h"
#include "server/transfer/SessionVariants.h"
#include "server/transfer/TransferStatus.h"

namespace varn {

using orbel::mox::util::MoxStatusExceptionWrapper;

// ---- the handle ----

XferSession::XferSession() : implementation_(std::make_shared<XferSessionImpl>()) {}

void XferSession::reset(std::shared_ptr<XferSessionImpl> implementation) {
  valid_ = implementation != nullptr;
  implementation_ = implementation ? std::move(implementation) : std::make_shared<XferSessionImpl>();
}

void XferSession::setName(const std::string& name) {
  if (valid_) implementation_->setLabel(name);
}

MoxStatus XferSession::start(const XferSessionCallbacks& callbacks) {
  return implementation_->start(callbacks);
}

MoxStatus XferSession::close() {
  if (!valid_) return xferSuccess();
  const MoxStatus status = implementation_->stop();
  valid_ = false;
  return status;
}

MoxStatus XferSession::getStatus() { return valid_ ? implementation_->getStatus() : xferFailure(); }

MoxStatus XferSession::getResultMap(std::shared_ptr<QueryResultMap>& out) {
  return valid_ ? implementation_->getResultMap(out) : xferFailure();
}

MoxStatus XferSession::getResultList(std::shared_ptr<QueryResultList>& out) {
  return valid_ ? implementation_->getResultList(out) : xferFailure();
}

void XferSession::disableRetries() {
  if (valid_) implementation_->disableRetries();
}

MoxStatus XferSession::getText(std::string& out) {
  out.clear();
  return xferFailure();
}

// ---- the manager ----

struct XferManager::Record {
  explicit Record(const CsmApi& api) : api(api) {
    api.setGlobalOption(2, &csmLogBridge);
    api.init();
  }
  ~Record() { api.destroy(); }
  const CsmApi& api;
  std::recursive_mutex lock;
  uint32_t sessionCounter = 0;
  SessionMaker maker;  // empty: defaultSession
};

XferManager::XferManager(const CsmApi& api) : record_(std::make_shared<Record>(api)) {}

uint32_t XferManager::sessionCounter() const {
  std::lock_guard lock(record_->lock);
  return record_->sessionCounter;
}

// The class of an asset; null for an import type that names none.
std::shared_ptr<XferSessionImpl> XferManager::defaultSession(const Asset& asset, uint32_t number,
                                                             const std::string& name,
                                                             bool localFlag, const CsmApi& api) {
  const std::string type = asset.getImportType();
  const int32_t source = asset.getExtraKind();
  const bool download = type == DOWNLOAD_IMPORT_TYPE::getName();
  if (type == QUERY_IMPORT_TYPE::getName()) return std::make_shared<QuerySessionImpl>(asset, number, api);
  if (download && localFlag)
    return std::make_shared<LocalPlaybackSessionImpl>(asset, number, name, api);
  if (source == 1 || source == 2) {
    if (download) return std::make_shared<RemoteDownloadSessionImpl>(asset, number, api);
    return std::make_shared<SourceStreamSessionImpl>(asset, number, name, api);
  }
  using Form = HomeNetworkPlaybackSessionImpl::Form;
  if (type == LINEAR_IMPORT_TYPE::getName() || type == LINEAR_EVENT_IMPORT_TYPE::getName())
    return std::make_shared<HomeNetworkPlaybackSessionImpl>(Form::kLinear, asset, number, name, api);
  if (type == VOD_IMPORT_TYPE::getName())
    return std::make_shared<HomeNetworkPlaybackSessionImpl>(Form::kOnDemand, asset, number, name,
                                                            api);
  if (download) return std::make_shared<DownloadSessionImpl>(asset, number, api);
  return nullptr;
}

void XferManager::setSessionMaker(SessionMaker maker) {
  std::lock_guard lock(record_->lock);
  record_->maker = std::move(maker);
}

MoxStatus XferManager::createSession(const Asset& asset, XferSession& handle,
                                     const std::string& name, bool localFlag) {
  std::lock_guard lock(record_->lock);
  try {
    XferSession created;
    const SessionMaker& maker = record_->maker;
    auto session = maker ? maker(asset, record_->sessionCounter, name, localFlag, record_->api)
                         : defaultSession(asset, record_->sessionCounter, name, localFlag,
                                          record_->api);
    // A job must never wait on a session that cannot report: no class, no session.
    if (!session) return xferFailure();
    created.reset(std::move(session));
    if (!name.empty()) created.setName(name);
    ++record_->sessionCounter;
    handle = created;
    return xferSuccess();
  } catch (const MoxStatusExceptionWrapper& failure) {
    return failure.getStatus();
  } catch (...) {
    return xferFailure();
  }
}

MoxStatus XferManager::createStreamingSession(const Asset& asset, const std::string& name,
                                              XferSession& handle) {
  return createSession(asset, handle, name, false);
}

MoxStatus XferManager::createLocalPlaybackSession(const Asset& asset, const std::string& name,
                                                  XferSession& handle) {
  if (asset.getImportType() != DOWNLOAD_IMPORT_TYPE::getName()) return xferFailure();
  return createSession(asset, handle, name, true);
}

}  // namespace varn
