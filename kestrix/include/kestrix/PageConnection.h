#pragma once
// What the server keeps per page connection: whether it completed "Init", what it holds
// (exclusive use, players, content sessions), and how to release that when it ends.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvinapi {

// Releases what a page connection held; implemented by the API implementation object.
class SessionCleanup {
 public:
  virtual ~SessionCleanup() = default;
  virtual void releaseExclusiveUse() = 0;
  virtual void stopStreams() = 0;
  virtual void releaseWindowWork() = 0;
  virtual void closeContentSession(int32_t sessionId) = 0;
};

class PageConnection {
 public:
  explicit PageConnection(std::weak_ptr<SessionCleanup> cleanup) : cleanup_(std::move(cleanup)) {}

  bool initialized() const { return initialized_; }
  void setInitialized(bool value) { initialized_ = value; }
  bool exclusiveOwner() const { return exclusiveOwner_; }
  void setExclusiveOwner(bool value) { exclusiveOwner_ = value; }
  bool streamsOpen() const { return streamsOpen_; }
  void setStreamsOpen(bool value) { streamsOpen_ = value; }
  bool windowLoaded() const { return windowLoaded_; }
  void setWindowLoaded(bool value) { windowLoaded_ = value; }

  void addContentSession(int32_t sessionId, int32_t source) {
    sessions_.emplace_back(sessionId, source);
  }
  void removeContentSession(int32_t sessionId);
  const std::vector<std::pair<int32_t, int32_t>>& contentSessions() const { return sessions_; }
  void addPlayer(int32_t playerId) { players_.push_back(playerId); }
  void removePlayer(int32_t playerId);
  const std::vector<int32_t>& players() const { return players_; }

  // Clears `initialized` and releases, in this order, the players, the window, exclusive use
  // and the content sessions (in the order they were opened).
  void close();

 private:
  std::weak_ptr<SessionCleanup> cleanup_;
  bool initialized_ = false;
  bool exclusiveOwner_ = false;
  bool streamsOpen_ = false;
  bool windowLoaded_ = false;
  std::vector<std::pair<int32_t, int32_t>> sessions_;
  std::vector<int32_t> players_;
};

}  // namespace quorvinapi
