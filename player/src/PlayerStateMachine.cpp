#include "player/PlayerStateMachine.h"

#include "player/ThreadName.h"

#include <array>
#include <vector>

namespace player {

namespace {

using S = PlayerStateId;
using E = PlayerEventId;

constexpr int index(S s) { return static_cast<int>(s); }

// The parent of each state; Idle and Opened are inside the machine itself.
constexpr std::array<S, kPlayerStateCount> kParent = {
    S::Idle,     // Idle (no parent)
    S::Opened,   // Opened (no parent)
    S::Opened,   // Active
    S::Active,   // Running
    S::Running,  // Playing
    S::Running,  // Buffering
    S::Active,   // Halted
    S::Halted,   // Stopped
    S::Halted,   // Ended
    S::Active,   // Holding
    S::Holding,  // Paused
    S::Holding,  // PausedWaiting
    S::Active,   // Loading
};
constexpr bool isTop(S s) { return s == S::Idle || s == S::Opened; }

enum class Act { None, StoreUrl, ClearFrameTime, ClearFrameTimeAndPlay, Seek, AbrStateOne };

// One reaction: the state that reacts, the event, the action before the change, the outermost
// state left (none: no change of state) and the new leaf.
struct Reaction {
  S state;
  E event;
  Act action;
  bool changes;
  S outermostExit;
  S target;
};

// clang-format off
constexpr Reaction kReactions[] = {
    {S::Idle,          E::Start,        Act::StoreUrl,              true,  S::Idle,          S::Loading},
    {S::Idle,          E::AutoStart,    Act::StoreUrl,              true,  S::Idle,          S::Buffering},
    {S::Opened,        E::Start,        Act::StoreUrl,              true,  S::Opened,        S::Loading},
    {S::Opened,        E::AutoStart,    Act::StoreUrl,              true,  S::Opened,        S::Buffering},
    {S::Active,        E::Stop,         Act::None,                  true,  S::Active,        S::Stopped},
    {S::Active,        E::EndOfStream,  Act::None,                  true,  S::Active,        S::Ended},
    {S::Loading,       E::FrameArrived, Act::ClearFrameTime,        true,  S::Loading,       S::Paused},
    {S::Loading,       E::Resume,       Act::None,                  true,  S::Loading,       S::Buffering},
    {S::Loading,       E::Seek,         Act::Seek,                  true,  S::Loading,       S::PausedWaiting},
    {S::Paused,        E::Resume,       Act::AbrStateOne,           true,  S::Holding,       S::Playing},
    {S::Paused,        E::Seek,         Act::Seek,                  true,  S::Paused,        S::PausedWaiting},
    {S::PausedWaiting, E::FrameArrived, Act::ClearFrameTime,        true,  S::PausedWaiting, S::Paused},
    {S::PausedWaiting, E::Resume,       Act::None,                  true,  S::Holding,       S::Buffering},
    {S::PausedWaiting, E::Seek,         Act::Seek,                  false, S::PausedWaiting, S::PausedWaiting},
    {S::Playing,       E::Buffering,    Act::None,                  true,  S::Playing,       S::Buffering},
    {S::Playing,       E::Pause,        Act::None,                  true,  S::Running,       S::Paused},
    {S::Playing,       E::Seek,         Act::Seek,                  true,  S::Playing,       S::Buffering},
    {S::Buffering,     E::FrameArrived, Act::ClearFrameTimeAndPlay, true,  S::Buffering,     S::Playing},
    {S::Buffering,     E::Pause,        Act::None,                  true,  S::Running,       S::PausedWaiting},
    {S::Buffering,     E::Seek,         Act::Seek,                  false, S::Buffering,     S::Buffering},
    {S::Stopped,       E::Stop,         Act::None,                  false, S::Stopped,       S::Stopped},
    {S::Ended,         E::EndOfStream,  Act::None,                  false, S::Ended,         S::Ended},
};
// clang-format on

const Reaction* findReaction(S leaf, E event) {
  for (S s = leaf;; s = kParent[index(s)]) {
    for (const Reaction& r : kReactions)
      if (r.state == s && r.event == event) return &r;
    if (isTop(s)) return nullptr;
  }
}

}  // namespace

const char* stateName(PlayerStateId state) {
  static const char* const kNames[kPlayerStateCount] = {
      "Idle",    "Opened", "Active",  "Running", "Playing",       "Buffering", "Halted",
      "Stopped", "Ended",  "Holding", "Paused",  "PausedWaiting", "Loading"};
  return kNames[index(state)];
}

const char* eventName(PlayerEventId event) {
  static const char* const kNames[kPlayerEventCount] = {"Start",       "AutoStart", "Seek",
                                                        "Pause",       "Resume",    "Stop",
                                                        "EndOfStream", "Buffering", "FrameArrived"};
  return kNames[static_cast<int>(event)];
}

PlayerStateMachine::PlayerStateMachine(std::shared_ptr<PlayerActions> model)
    : model_(std::move(model)) {
  worker_ = std::thread([this] {
    nameThisThread("plr-machine");
    run();
  });
}

PlayerStateMachine::~PlayerStateMachine() { terminate(); }

void PlayerStateMachine::terminate() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
    wake_.notify_all();
  }
  std::lock_guard<std::mutex> once(terminateLock_);
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void PlayerStateMachine::post(PlayerEvent event) {
  // Woken under the lock: once terminate has taken the lock after us, no poster is still
  // inside the condition, which the destructor may then free.
  std::lock_guard<std::mutex> hold(lock_);
  if (ending_) return;
  queue_.push_back(std::move(event));
  wake_.notify_one();
}

void PlayerStateMachine::drain() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [&] { return (queue_.empty() && !busy_) || !worker_.joinable(); });
}

PlayerStateId PlayerStateMachine::current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return leaf_;
}

void PlayerStateMachine::run() {
  for (;;) {
    PlayerEvent event;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) break;  // ending, with everything before it handled
      event = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    handle(event);
    {
      std::lock_guard<std::mutex> hold(lock_);
      busy_ = false;
    }
    idle_.notify_all();
  }
  // Destroying the machine leaves every active state, innermost first.
  PlayerStateId leaf = current();
  for (S s = leaf;; s = kParent[index(s)]) {
    exit(s);
    if (isTop(s)) break;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    leaf_ = S::Idle;
    busy_ = false;
  }
  idle_.notify_all();
}

void PlayerStateMachine::handle(const PlayerEvent& event) {
  const S leaf = current();
  const Reaction* r = findReaction(leaf, event.id);
  if (!r) return;
  switch (r->action) {
    case Act::None: break;
    case Act::StoreUrl: sourceUrl_ = event.url; break;
    case Act::ClearFrameTime: model_->clearLastFrameTime(); break;
    case Act::ClearFrameTimeAndPlay:
      model_->clearLastFrameTime();
      model_->play();
      break;
    case Act::Seek: model_->seek(event.position); break;
    case Act::AbrStateOne: model_->setAbrState(1); break;
  }
  if (!r->changes) return;
  // Leave from the leaf up to and including the outermost state the reaction leaves.
  for (S s = leaf;; s = kParent[index(s)]) {
    exit(s);
    if (s == r->outermostExit || isTop(s)) break;
  }
  // Enter from below the parent of that state down to the new leaf.
  std::vector<S> path;
  const bool fromTop = isTop(r->outermostExit);
  const S stopAt = kParent[index(r->outermostExit)];
  for (S s = r->target;; s = kParent[index(s)]) {
    if (!fromTop && s == stopAt) break;
    path.push_back(s);
    if (isTop(s)) break;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    leaf_ = r->target;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) enter(*it);
}

void PlayerStateMachine::enter(PlayerStateId state) {
  PlayerActions& m = *model_;
  switch (state) {
    case S::Opened:
      m.openPipeline();
      m.setSource(sourceUrl_);
      break;
    case S::Running: m.play(); break;
    case S::Playing: m.notifyStateChanged(3); break;
    case S::Buffering:
      m.notifyStateChanged(4);
      m.pause();
      break;
    case S::Halted: m.stopOnce(); break;
    case S::Stopped: m.notifyStateChanged(1); break;
    case S::Ended: m.notifyStateChanged(5); break;
    case S::Holding:
      m.pause();
      m.setAbrState(0);
      break;
    case S::Paused: m.notifyStateChanged(2); break;
    case S::PausedWaiting: m.notifyStateChanged(6); break;
    case S::Loading:
      m.notifyStateChanged(6);
      m.pause();
      break;
    default: break;
  }
}

void PlayerStateMachine::exit(PlayerStateId state) {
  if (state == S::Opened) model_->stopOnce();
}

}  // namespace player
