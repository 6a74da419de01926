#pragma once
// The elements of a transfer engine's two session lists: what the engine was asked to open
// (the caller's key, the asset, the caller's text), the one transfer session made for it
// through the engine's transfer manager, and its callbacks wired to the engine's forwarders.
// An entry holds its engine weakly; the session's callbacks hold it strongly until the
// session is closed.

#include "server/transfer/XferManager.h"

#include <memory>
#include <mutex>
#include <string>

namespace varn {

class IngestMgrImpl;

// An element of the streaming-session list. Its recursive lock serialises open, close,
// isActive and hasOpenSession (the policy's reopen on the scheduler against the catalogue's
// threads); getSession and the result reads take no lock (the engine's list lock covers them).
class StreamingSessionEntry {
 public:
  StreamingSessionEntry(int transferId, Asset asset, std::string text, int key,
                        const std::shared_ptr<IngestMgrImpl>& engine);
  ~StreamingSessionEntry();
  StreamingSessionEntry(const StreamingSessionEntry&) = delete;
  StreamingSessionEntry& operator=(const StreamingSessionEntry&) = delete;

  MoxStatus open();
  MoxStatus close(bool keepActive);
  bool isActive() const;
  bool hasOpenSession() const;
  std::shared_ptr<XferSession> getSession() const { return session_; }
  // (0, 12, 105) in both words, and the argument untouched, without a session.
  MoxStatus getResultList(std::shared_ptr<QueryResultList>& out);
  MoxStatus getResultMap(std::shared_ptr<QueryResultMap>& out);

  int key() const { return key_; }
  int transferId() const { return transferId_; }
  const Asset& asset() const { return asset_; }

 private:
  const int key_;
  const int transferId_;
  const Asset asset_;
  const std::string text_;
  std::shared_ptr<XferSession> session_;
  std::weak_ptr<IngestMgrImpl> engine_;
  bool active_ = true;
  mutable std::recursive_mutex lock_;
};

// An element of the local-playback list; its operations run under the engine's local-list
// lock, so it has none of its own.
class LocalSessionEntry {
 public:
  LocalSessionEntry(int transferId, Asset asset, std::string text, int key,
                    const std::shared_ptr<IngestMgrImpl>& engine);
  MoxStatus open();
  MoxStatus close();

  int key() const { return key_; }
  int transferId() const { return transferId_; }
  const Asset& asset() const { return asset_; }

 private:
  const int key_;
  const int transferId_;
  const Asset asset_;
  const std::string text_;
  std::shared_ptr<XferSession> session_;
  std::weak_ptr<IngestMgrImpl> engine_;
};

// The result without a session: (0, 12, 105) in both words.
MoxStatus noSessionResult();

}  // namespace varn
