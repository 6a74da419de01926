#include "session/SessionContext.h"

#include "session/MediaStreamBase.h"
#include "session/Transfer.h"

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
  for (auto& [id, slot] : streams) {
    if (slot.active && slot.channel) slot.channel->cancel();
  }
}

bool SessionContext::anyTransferActive() const {
  for (const auto& [id, slot] : streams) {
    if (slot.active) return true;
  }
  return false;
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

}  // namespace orbel::abr
