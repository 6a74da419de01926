#include "session/SessionContext.h"

#include "session/HttpTransport.h"

namespace orbel::abr {

SessionContext::SessionContext(const SessionParts& parts)
    : addressBuilder(parts.host != nullptr ? parts.host->maxRedirects() : 0), parts(parts) {
  for (int32_t kind : {0, 1, 2}) streams.emplace(kind, StreamRecord(kind));
}

SessionContext::~SessionContext() = default;

StreamRecord& SessionContext::streamRecord(int32_t kind) {
  const auto it = streams.find(kind);
  if (it != streams.end()) return it->second;
  empty_ = StreamRecord();
  return empty_;
}

StreamRecord& SessionContext::streamRecordForTransfer(int32_t transferId) {
  for (auto& [kind, record] : streams) {
    if (!record.pendingPieces.empty() && record.pendingPieces.front().transferId() == transferId) {
      return record;
    }
  }
  empty_ = StreamRecord();
  return empty_;
}

void SessionContext::cancelActiveRequests() {
  for (auto& [kind, record] : streams) {
    if (record.activeTransfer != 0 && record.request && record.request->transport != nullptr) {
      record.request->transport->cancelRequest(record.request->request);
    }
  }
}

void SessionContext::answerPendingAttainedPosition() {
  if (!pendingAttained) return;
  std::unique_ptr<std::promise<AttainedPositionAnswer>> promise = std::move(pendingAttained);
  promise->set_value(AttainedPositionAnswer{});
}

void SessionContext::answerPendingCurrentPosition() {
  if (!pendingCurrent) return;
  std::unique_ptr<std::promise<CurrentPositionAnswer>> promise = std::move(pendingCurrent);
  promise->set_value(CurrentPositionAnswer{pendingCurrentKind, 0, false});
}

void SessionContext::setStreamRequest(int32_t kind, std::shared_ptr<StreamRequest> request) {
  const auto it = streams.find(kind);
  if (it != streams.end()) it->second.request = std::move(request);
}

}  // namespace orbel::abr
