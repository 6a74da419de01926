#include "kestrix/PageConnection.h"

#include "common/Exceptions.h"

#include <algorithm>

namespace quorvinapi {

void PageConnection::removeContentSession(int32_t sessionId) {
  auto found = std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const auto& s) { return s.first == sessionId; });
  if (found != sessions_.end()) sessions_.erase(found);
}

void PageConnection::removePlayer(int32_t playerId) {
  auto found = std::find(players_.begin(), players_.end(), playerId);
  if (found != players_.end()) players_.erase(found);
}

void PageConnection::close() {
  initialized_ = false;
  std::shared_ptr<SessionCleanup> cleanup = cleanup_.lock();
  if (!cleanup) return;
  if (streamsOpen_) {
    cleanup->stopStreams();
    streamsOpen_ = false;
  }
  if (windowLoaded_) {
    cleanup->releaseWindowWork();
    windowLoaded_ = false;
  }
  if (exclusiveOwner_) {
    cleanup->releaseExclusiveUse();
    exclusiveOwner_ = false;
  }
  for (const auto& [sessionId, source] : sessions_) {
    try {
      cleanup->closeContentSession(sessionId);
    } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {}
  }
}

}  // namespace quorvinapi
