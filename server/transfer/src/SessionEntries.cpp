#include "server/transfer/SessionEntries.h"

#include "server/transfer/IngestEngine.h"
#include "server/transfer/TransferStatus.h"

namespace varn {

MoxStatus noSessionResult() { return xferStatus(0, xfercode::kGenericFailure); }

namespace {

using EnginePtr = std::shared_ptr<IngestMgrImpl>;

// The streaming entry's record: every entry reports the caller's key.
XferSessionCallbacks streamingCallbacks(const EnginePtr& engine, int key) {
  XferSessionCallbacks c;
  c.onStatus = [engine, key](const MoxStatus& status) { engine->reportSessionStatus(key, status); };
  c.onTexts = [engine, key](std::string first, std::string second) {
    engine->notifyTexts(key, first, second);
  };
  c.onData = [engine, key](unsigned, std::shared_ptr<ByteVector> data, unsigned length) {
    engine->forwardSessionData(key, std::move(data), length);
    return 0;
  };
  c.onValue = [engine, key](int64_t value) {
    engine->notifyValue(key, static_cast<int>(value));
  };
  c.onHeaders = [engine, key](std::shared_ptr<HeaderItems> items) {
    engine->forwardHeaders(key, items);
    return 0;
  };
  c.onBuffer = [engine, key](unsigned first, const uint8_t* bytes, unsigned length) {
    engine->forwardBuffer(key, first, bytes, length);
  };
  return c;
}

}  // namespace

// ---- the streaming entry ----

StreamingSessionEntry::StreamingSessionEntry(int transferId, Asset asset, std::string text,
                                             int key, const EnginePtr& engine)
    : key_(key),
      transferId_(transferId),
      asset_(std::move(asset)),
      text_(std::move(text)),
      engine_(engine) {}

StreamingSessionEntry::~StreamingSessionEntry() {
  std::lock_guard lock(lock_);
  close(false);
}

MoxStatus StreamingSessionEntry::open() {
  std::lock_guard lock(lock_);
  MoxStatus result = xferSuccess();
  EnginePtr engine = engine_.lock();
  if (!engine) return result;
  if (session_) return result;
  session_ = std::make_shared<XferSession>();
  result = engine->transferManager().createStreamingSession(asset_, text_, *session_);
  if (isXferSuccess(result)) {
    result = session_->start(streamingCallbacks(engine, key_));
    if (result.first.getSeverity() != 0) engine->reportSessionStatus(key_, result);
    if (result.first.getSeverity() == 3) {
      session_->close();
      session_.reset();
    }
  }
  // A failed creation keeps its empty handle: a later open answers success without another
  // attempt, and the engine removes the entry.
  active_ = true;
  return result;
}

MoxStatus StreamingSessionEntry::close(bool keepActive) {
  std::lock_guard lock(lock_);
  MoxStatus result = xferSuccess();
  if (session_) result = session_->close();
  session_.reset();
  active_ = keepActive;
  return result;
}

bool StreamingSessionEntry::isActive() const {
  std::lock_guard lock(lock_);
  return active_;
}

bool StreamingSessionEntry::hasOpenSession() const {
  std::lock_guard lock(lock_);
  return active_ && session_;
}

MoxStatus StreamingSessionEntry::getResultList(std::shared_ptr<QueryResultList>& out) {
  std::shared_ptr<XferSession> session = session_;
  return session ? session->getResultList(out) : noSessionResult();
}

MoxStatus StreamingSessionEntry::getResultMap(std::shared_ptr<QueryResultMap>& out) {
  std::shared_ptr<XferSession> session = session_;
  return session ? session->getResultMap(out) : noSessionResult();
}

// ---- the local entry ----

LocalSessionEntry::LocalSessionEntry(int transferId, Asset asset, std::string text, int key,
                                     const EnginePtr& engine)
    : key_(key),
      transferId_(transferId),
      asset_(std::move(asset)),
      text_(std::move(text)),
      engine_(engine) {}

MoxStatus LocalSessionEntry::open() {
  MoxStatus result = xferSuccess();
  EnginePtr engine = engine_.lock();
  if (!engine) return result;
  if (session_) return result;
  session_ = std::make_shared<XferSession>();
  result = engine->transferManager().createLocalPlaybackSession(asset_, text_, *session_);
  if (isXferSuccess(result)) {
    XferSessionCallbacks c;
    const int key = key_;
    // The status reports the caller's key, the text the asset's record id.
    const int record = asset_.getRecordId();
    c.onStatus = [engine, key](const MoxStatus& status) { engine->reportSessionStatus(key, status); };
    c.onText = [engine, record](const std::string& text) { engine->forwardText(record, text); };
    result = session_->start(c);
    if (result.first.getSeverity() == 3) {
      session_->close();
      session_.reset();
    }
  }
  return result;
}

MoxStatus LocalSessionEntry::close() {
  MoxStatus result = xferSuccess();
  if (session_) result = session_->close();
  session_.reset();
  return result;
}

}  // namespace varn
