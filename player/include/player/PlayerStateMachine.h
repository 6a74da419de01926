// The player state machine: a hierarchical machine whose events are handled one at a time on
// a worker thread of its own, with entry actions run outermost first and exits innermost
// first. Posting copies the event into the queue and never waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/PlayerActions.h"

namespace player {

enum class PlayerStateId : int32_t {
  Idle,
  Opened,
  Active,
  Running,
  Playing,
  Buffering,
  Halted,
  Stopped,
  Ended,
  Holding,
  Paused,
  PausedWaiting,
  Loading,
};
inline constexpr int kPlayerStateCount = 13;

enum class PlayerEventId : int32_t {
  Start,
  AutoStart,
  Seek,
  Pause,
  Resume,
  Stop,
  EndOfStream,
  Buffering,
  FrameArrived,
};
inline constexpr int kPlayerEventCount = 9;

struct PlayerEvent {
  PlayerEventId id;
  std::string url;       // Start, AutoStart
  int64_t position = 0;  // Seek
};

const char* stateName(PlayerStateId state);
const char* eventName(PlayerEventId event);

class PlayerStateMachine {
 public:
  // Starts the worker, which enters Idle (no report).
  explicit PlayerStateMachine(std::shared_ptr<PlayerActions> model);
  // Handles the events queued before, leaves every active state (the exit of Opened runs),
  // then ends the worker. Events posted afterwards are dropped.
  ~PlayerStateMachine();
  PlayerStateMachine(const PlayerStateMachine&) = delete;
  PlayerStateMachine& operator=(const PlayerStateMachine&) = delete;

  // What the destructor does, once: the machine ends and later posts are dropped.
  void terminate();
  void post(PlayerEvent event);
  void post(PlayerEventId id) { post(PlayerEvent{id, {}, 0}); }
  // Waits until every event posted before has been handled (for tests and teardown).
  void drain();
  // The current leaf; read on any thread.
  PlayerStateId current() const;

 private:
  void run();
  void handle(const PlayerEvent& event);
  void enter(PlayerStateId state);
  void exit(PlayerStateId state);

  std::shared_ptr<PlayerActions> model_;
  std::string sourceUrl_;
  mutable std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<PlayerEvent> queue_;
  bool busy_ = false;
  bool ending_ = false;
  PlayerStateId leaf_ = PlayerStateId::Idle;
  std::mutex terminateLock_;
  std::thread worker_;
};

}  // namespace player
