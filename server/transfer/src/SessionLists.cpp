// The transfer engine's two session lists (streaming sessions, which the policy counts, and
// local playback sessions) and the forwarders that hand their callbacks to the catalogue.
#include "server/transfer/IngestEngine.h"

#include "common/Log.h"
#include "server/catalogue/ImportTypes.h"
#include "server/transfer/TransferStatus.h"

#include <algorithm>

namespace varn {

namespace {

MoxStatus alreadyOpen() { return xferStatus(3, xfercode::kGenericFailure); }
MoxStatus noData() { return MoxStatus(MoxStatusVal(3, 16, 1049101)); }
MoxStatus notFound() { return MoxStatus(MoxStatusVal(3, 16, 1049081)); }
MoxStatus notEnabled() { return xferStatus(3, xfercode::kPolicyRefused); }

}  // namespace

std::shared_ptr<StreamingSessionEntry> IngestMgrImpl::findStreaming(int key) {
  for (const auto& entry : streamingSessions_)
    if (entry->key() == key) return entry;
  return nullptr;
}

void IngestMgrImpl::claimSessionSlot(const std::string& importType) {
  if (importType != QUERY_IMPORT_TYPE::getName()) policy_->sessionOpened();
}

void IngestMgrImpl::releaseSessionSlot(const std::string& importType) {
  if (importType != QUERY_IMPORT_TYPE::getName()) policy_->sessionClosed();
}

void IngestMgrImpl::openStreamingSession(const Asset& asset, const std::string& text, int key,
                                         int& id) {
  std::shared_ptr<StreamingSessionEntry> entry;
  {
    // The key's check and the insertion are one hold of the lock: two concurrent opens of
    // one key make one session.
    Lock lock(sessionListLock_);
    if (findStreaming(key)) {
      reportSessionStatus(key, alreadyOpen());
      return;
    }
    if (!policy_->isEnabled()) {
      reportSessionStatus(key, notEnabled());
      return;
    }
    id = nextTransferId();
    entry = std::make_shared<StreamingSessionEntry>(id, asset, text, key, shared_from_this());
    streamingSessions_.push_back(entry);
  }
  const std::string importType = asset.getImportType();
  claimSessionSlot(importType);
  if (entry->open().first.getSeverity() != 3) return;
  entry->close(false);
  {
    Lock lock(sessionListLock_);
    streamingSessions_.remove(entry);
  }
  releaseSessionSlot(importType);
}

void IngestMgrImpl::openLocalSession(MoxStatus& status, const Asset& asset,
                                     const std::string& text, int key, int& id) {
  if (asset.getTransferredBytes() == 0) {
    status = noData();
    return;
  }
  Lock lock(localListLock_);
  for (const auto& entry : localSessions_)
    if (entry->key() == key) {
      status = alreadyOpen();
      return;
    }
  id = nextTransferId();
  auto entry = std::make_shared<LocalSessionEntry>(id, asset, text, key, shared_from_this());
  status = entry->open();
  if (status.first.getSeverity() != 0) entry->close();
  else localSessions_.push_back(entry);
}

MoxStatus IngestMgrImpl::getStreamingSessionResult(MoxStatus& status, int key,
                                                   std::shared_ptr<QueryResultList>& out) {
  Lock lock(sessionListLock_);
  auto entry = findStreaming(key);
  return status = entry ? entry->getResultList(out) : notFound();
}

MoxStatus IngestMgrImpl::getStreamingSessionInfo(MoxStatus& status, int key,
                                                 std::shared_ptr<QueryResultMap>& out) {
  Lock lock(sessionListLock_);
  auto entry = findStreaming(key);
  return status = entry ? entry->getResultMap(out) : notFound();
}

MoxStatus IngestMgrImpl::getStreamingSessionStatus(MoxStatus& status, int key) {
  Lock lock(sessionListLock_);
  auto entry = findStreaming(key);
  if (!entry) return status = notFound();
  std::shared_ptr<XferSession> session = entry->getSession();
  return status = session ? session->getStatus() : xferSuccess();
}

MoxStatus IngestMgrImpl::closeStreamingSession(MoxStatus& status, int key) {
  std::string importType;
  {
    Lock lock(sessionListLock_);
    auto entry = findStreaming(key);
    if (!entry) return status = notFound();
    status = xferSuccess();
    if (!entry->isActive()) return status;  // no longer wanted open: it stays
    status = entry->close(false);
    streamingSessions_.remove(entry);
    importType = entry->asset().getImportType();
  }
  {
    std::lock_guard lock(dataLock_);
    sessionData_.erase(key);
  }
  releaseSessionSlot(importType);
  return status;
}

bool IngestMgrImpl::closeStreamingSessionOfAsset(const std::string& assetKey) {
  std::string importType;
  MoxStatus closed;
  int key = 0;
  {
    Lock lock(sessionListLock_);
    auto at = std::find_if(streamingSessions_.begin(), streamingSessions_.end(),
                           [&](const auto& e) { return e->asset().getObjectId() == assetKey; });
    if (at == streamingSessions_.end() || !(*at)->isActive()) return true;
    auto entry = *at;
    closed = entry->close(false);
    streamingSessions_.erase(at);
    importType = entry->asset().getImportType();
    key = entry->key();
  }
  {
    std::lock_guard lock(dataLock_);
    sessionData_.erase(key);
  }
  releaseSessionSlot(importType);
  return closed.first.getSeverity() == 0;
}

bool IngestMgrImpl::closeLocalSession(int key) {
  Lock lock(localListLock_);
  auto at = std::find_if(localSessions_.begin(), localSessions_.end(),
                         [&](const auto& e) { return e->key() == key; });
  if (at == localSessions_.end()) return true;
  auto entry = *at;
  localSessions_.erase(at);
  return isXferSuccess(entry->close());
}

bool IngestMgrImpl::closeSession(int key) {
  MoxStatus status;
  closeStreamingSession(status, key);
  if (status == notFound()) return closeLocalSession(key);
  return true;
}

int IngestMgrImpl::closeAllSessions() {
  std::vector<std::string> released;
  {
    Lock lock(sessionListLock_);
    for (const auto& entry : streamingSessions_)
      if (entry->isActive()) {
        entry->close(false);
        released.push_back(entry->asset().getImportType());
      }
    streamingSessions_.clear();
  }
  for (const std::string& importType : released) releaseSessionSlot(importType);
  {
    std::lock_guard lock(dataLock_);
    sessionData_.clear();
  }
  Lock lock(localListLock_);
  for (const auto& entry : localSessions_) entry->close();
  localSessions_.clear();
  return 0;
}

bool IngestMgrImpl::hasLocalSession(const std::string& assetKey) {
  Lock lock(localListLock_);
  return std::any_of(localSessions_.begin(), localSessions_.end(),
                     [&](const auto& e) { return e->asset().getObjectId() == assetKey; });
}

bool IngestMgrImpl::hasLocalSessions() {
  Lock lock(localListLock_);
  return !localSessions_.empty();
}

bool IngestMgrImpl::hasStreamingSessions() {
  Lock lock(sessionListLock_);
  return !streamingSessions_.empty();
}

bool IngestMgrImpl::hasLocalSessionWithKey(int key) {
  Lock lock(localListLock_);
  return std::any_of(localSessions_.begin(), localSessions_.end(),
                     [&](const auto& e) { return e->key() == key; });
}

bool IngestMgrImpl::hasStreamingSessionWithKey(int key) {
  Lock lock(sessionListLock_);
  return findStreaming(key) != nullptr;
}

bool IngestMgrImpl::isStreamingSessionWantedOpen(const std::string& assetKey) {
  Lock lock(sessionListLock_);
  return std::any_of(streamingSessions_.begin(), streamingSessions_.end(), [&](const auto& e) {
    return e->asset().getObjectId() == assetKey && e->isActive();
  });
}

bool IngestMgrImpl::findSessionAsset(int key, Asset& out) {
  Lock lock(sessionListLock_);
  {
    Lock local(localListLock_);
    for (const auto& entry : localSessions_)
      if (entry->key() == key) {
        out = entry->asset();
        return true;
      }
  }
  if (auto entry = findStreaming(key)) {
    out = entry->asset();
    return true;
  }
  return false;
}

MoxStatus IngestMgrImpl::getSessionText(int key, std::string& text) {
  Lock lock(sessionListLock_);
  auto entry = findStreaming(key);
  if (entry && entry->hasOpenSession()) {
    std::shared_ptr<XferSession> session = entry->getSession();
    return session->getText(text);
  }
  text.clear();
  return xferFailure();
}

std::vector<std::string> IngestMgrImpl::sessionData(int key) {
  std::lock_guard lock(dataLock_);
  auto found = sessionData_.find(key);
  if (found == sessionData_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

void IngestMgrImpl::onStreamingPolicyChanged() {
  Lock lock(sessionListLock_);
  const bool enabled = policy_->isEnabled();
  for (const auto& entry : streamingSessions_) {
    if (!entry->isActive()) continue;
    if (enabled) entry->open();
    else entry->close(true);
  }
}

// --- forwarders ----------------------------------------------------------------------------

void IngestMgrImpl::reportSessionStatus(int key, const MoxStatus& status) {
  auto callback = onSessionStatus_;
  postToWorker([callback, key, status] { callback(static_cast<uint32_t>(key), status); });
}

void IngestMgrImpl::forwardText(int id, const std::string& text) {
  auto callback = onSessionText_;
  postToWorker([callback, id, text] { callback(id, text); });
}

void IngestMgrImpl::forwardHeaders(int key, const std::shared_ptr<HeaderItems>& items) {
  auto headers = std::make_shared<std::vector<QuorvinTypes::HTTPHeader>>();
  if (items)
    for (const auto& [name, value] : *items) headers->push_back({name, value});
  auto callback = onSessionHeaders_;
  postToWorker([callback, key, headers] { callback(static_cast<uint32_t>(key), headers); });
}

void IngestMgrImpl::forwardBuffer(int key, unsigned first, const uint8_t* bytes,
                                  unsigned length) {
  auto copy = std::make_shared<std::vector<uint8_t>>();
  if (bytes) copy->assign(bytes, bytes + length);
  auto callback = onSessionBuffer_;
  postToWorker([callback, key, first, copy] {
    callback(static_cast<uint32_t>(key), first, copy->data(), static_cast<uint32_t>(copy->size()));
  });
}

void IngestMgrImpl::forwardSessionData(int key, std::shared_ptr<ByteVector> data,
                                       unsigned length) {
  if (data) {
    std::lock_guard lock(dataLock_);
    std::deque<std::string>& kept = sessionData_[key];
    kept.emplace_back(data->begin(), data->begin() + std::min<size_t>(length, data->size()));
    while (kept.size() > kKeptSessionData) kept.pop_front();
  }
  // On the caller's thread, as the session hands it over.
  if (onSessionData_) onSessionData_(static_cast<uint32_t>(key), std::move(data), length);
}

}  // namespace varn
