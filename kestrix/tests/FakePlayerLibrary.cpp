// The fake player library (built as libLumetta.so for the tests only). Built with
// FAKE_PLAYER_WITHOUT_SEEK it lacks F_PlayerManager_seek, as a damaged library would.

#include "FakePlayer.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using orbel::mox::util::MoxStatusVal;

namespace {

constexpr uint32_t kOk = MoxStatusVal(0, 23, 0).value();
constexpr uint32_t kNoSuchPlayer = MoxStatusVal(3, 16, 0x100207).value();
constexpr uint32_t kTooManyPlayers = MoxStatusVal(3, 23, 12).value();

class FakePlayer : public FakePlayerControl {
 public:
  ~FakePlayer() override { stopEvents(); }

  void reset() override {
    std::lock_guard lock(mutex_);
    script_ = FakeScript();
    failures_.clear();
    calls_.clear();
  }
  void setScript(const FakeScript& script) override {
    std::lock_guard lock(mutex_);
    script_ = script;
  }
  std::vector<std::string> calls() override {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clearCalls() override {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  void failNext(const std::string& name, uint32_t statusWord) override {
    std::lock_guard lock(mutex_);
    failures_[name] = statusWord;
  }
  void emit(std::function<void(PlayerListener&)> event) override {
    std::lock_guard lock(mutex_);
    startEventsLocked();
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  void drain() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.empty() && !running_; });
  }
  int liveManagers() override {
    std::lock_guard lock(mutex_);
    return managers_;
  }
  bool presentationAlive() override {
    std::lock_guard lock(mutex_);
    return !presentation_.expired();
  }
  std::shared_ptr<WebGLVideoSink> sink(int32_t player) override {
    std::lock_guard lock(mutex_);
    auto found = sinks_.find(player);
    return found == sinks_.end() ? nullptr : found->second;
  }

  // --- what the exports use ---

  // Records the call and sets the status: the scripted failure of `name`, else success.
  // False when the call fails.
  template <class... Args>
  bool enter(PlayerStatusRecord* status, const char* name, const Args&... args) {
    std::ostringstream text;
    text << name;
    ((text << ' ' << args), ...);
    std::lock_guard lock(mutex_);
    calls_.push_back(text.str());
    uint32_t word = kOk;
    if (auto found = failures_.find(name); found != failures_.end()) {
      word = found->second;
      failures_.erase(found);
    }
    status->first = MoxStatusVal(word);
    status->second = MoxStatusVal(word);
    return MoxStatusVal(word).getSeverity() == 0;
  }
  bool fail(PlayerStatusRecord* status, uint32_t word) {
    status->first = MoxStatusVal(word);
    status->second = MoxStatusVal(word);
    return false;
  }

  FakeScript script() {
    std::lock_guard lock(mutex_);
    return script_;
  }
  bool knows(int32_t player) {
    std::lock_guard lock(mutex_);
    return players_.count(player) != 0;
  }
  int32_t addPlayer() {
    std::lock_guard lock(mutex_);
    if (static_cast<int32_t>(players_.size()) >= script_.maxPlayers) return -1;
    int32_t player = 0;
    while (players_.count(player)) ++player;
    players_[player] = true;
    return player;
  }
  void removePlayer(int32_t player) {
    std::lock_guard lock(mutex_);
    players_.erase(player);
    sinks_.erase(player);
  }
  void removeAllPlayers() {
    std::lock_guard lock(mutex_);
    players_.clear();
    sinks_.clear();
  }
  void setSink(int32_t player, std::shared_ptr<WebGLVideoSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_[player] = std::move(sink);
  }
  void managerCreated(const std::weak_ptr<PresentationListener>& presentation,
                      const std::weak_ptr<PlayerListener>& listener) {
    std::lock_guard lock(mutex_);
    ++managers_;
    presentation_ = presentation;
    listener_ = listener;
  }
  void managerDeleted() {
    {
      std::lock_guard lock(mutex_);
      --managers_;
      players_.clear();
      sinks_.clear();
    }
    drain();  // no event runs after the manager has gone
    std::lock_guard lock(mutex_);
    if (managers_ > 0) return;
    listener_.reset();
    presentation_.reset();
  }

 private:
  void startEventsLocked() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { runEvents(); });
  }
  void runEvents() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || !events_.empty(); });
      if (events_.empty()) return;
      std::function<void(PlayerListener&)> event = std::move(events_.front());
      events_.pop_front();
      running_ = true;
      std::shared_ptr<PlayerListener> listener = listener_.lock();
      lock.unlock();
      if (listener) event(*listener);
      listener.reset();
      lock.lock();
      running_ = false;
      changed_.notify_all();
    }
  }
  void stopEvents() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  FakeScript script_;
  std::map<std::string, uint32_t> failures_;
  std::vector<std::string> calls_;
  std::map<int32_t, bool> players_;
  std::map<int32_t, std::shared_ptr<WebGLVideoSink>> sinks_;
  int managers_ = 0;
  std::weak_ptr<PresentationListener> presentation_;
  std::weak_ptr<PlayerListener> listener_;
  std::deque<std::function<void(PlayerListener&)>> events_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

FakePlayer& fake() {
  static FakePlayer* instance = new FakePlayer();  // lives as long as the process
  return *instance;
}

// The handle the fake hands out; the fake keeps its state in one object.
int managerToken = 0;
PlayerManagerHandle handle() { return &managerToken; }

// A per-player call: recorded, failed as scripted, refused for an unknown player.
template <class... Args>
bool playerCall(PlayerStatusRecord* status, const char* name, int32_t player, const Args&... args) {
  if (!fake().enter(status, name, player, args...)) return false;
  if (!fake().knows(player)) return fake().fail(status, kNoSuchPlayer);
  return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakePlayerControl* fakePlayerControl() { return &fake(); }

PlayerManagerHandle F_PlayerManager_new(const std::weak_ptr<PresentationListener>* presentation,
                                        const std::weak_ptr<PlayerListener>* listener,
                                        PlayerStatusRecord* status) {
  if (!fake().enter(status, "new")) return nullptr;
  fake().managerCreated(*presentation, *listener);
  return handle();
}

int32_t F_PlayerManager_delete(PlayerManagerHandle manager, PlayerStatusRecord* status) {
  fake().enter(status, "delete", manager ? "manager" : "null");
  if (manager) fake().managerDeleted();
  return 0;
}

int32_t F_PlayerManager_init(PlayerManagerHandle, PlayerStatusRecord* status) {
  if (fake().enter(status, "init")) fake().removeAllPlayers();
  return 0;
}

int32_t F_PlayerManager_terminate(PlayerManagerHandle, PlayerStatusRecord* status) {
  if (fake().enter(status, "terminate")) fake().removeAllPlayers();
  return 0;
}

int32_t F_PlayerManager_createPlayer(PlayerManagerHandle, int32_t unused, int32_t kind,
                                     const PlayerCreationRecord* options,
                                     PlayerStatusRecord* status) {
  if (!fake().enter(status, "createPlayer", unused, kind, options->words[0], options->words[1],
                    options->words[2], options->words[3]))
    return -1;
  int32_t player = fake().addPlayer();
  if (player < 0) fake().fail(status, kTooManyPlayers);
  return player;
}

int32_t F_PlayerManager_destroyPlayer(PlayerManagerHandle, int32_t player,
                                      PlayerStatusRecord* status) {
  if (playerCall(status, "destroyPlayer", player)) fake().removePlayer(player);
  return 0;
}

int32_t F_PlayerManager_getQOSPerType(PlayerManagerHandle, int32_t player, int32_t type,
                                      PlayerStatusRecord* status) {
  return playerCall(status, "getQOSPerType", player, type) ? fake().script().qosBase + type : 0;
}

int32_t F_PlayerManager_setAbrLowThreshold(PlayerManagerHandle, int32_t player, int32_t bitrate,
                                           int32_t width, int32_t height,
                                           PlayerStatusRecord* status) {
  playerCall(status, "setAbrLowThreshold", player, bitrate, width, height);
  return 0;
}

int32_t F_PlayerManager_setAbrHighThreshold(PlayerManagerHandle, int32_t player, int32_t bitrate,
                                            int32_t width, int32_t height,
                                            PlayerStatusRecord* status) {
  playerCall(status, "setAbrHighThreshold", player, bitrate, width, height);
  return 0;
}

int32_t F_PlayerManager_setAbrMaxTuningTime(PlayerManagerHandle, int32_t player, int32_t time,
                                            PlayerStatusRecord* status) {
  playerCall(status, "setAbrMaxTuningTime", player, time);
  return 0;
}

int32_t F_PlayerManager_setAbrDefaultLowThreshold(PlayerManagerHandle, int32_t bitrate,
                                                  int32_t width, int32_t height,
                                                  PlayerStatusRecord* status) {
  fake().enter(status, "setAbrDefaultLowThreshold", bitrate, width, height);
  return 0;
}

int32_t F_PlayerManager_setAbrDefaultHighThreshold(PlayerManagerHandle, int32_t bitrate,
                                                   int32_t width, int32_t height,
                                                   PlayerStatusRecord* status) {
  fake().enter(status, "setAbrDefaultHighThreshold", bitrate, width, height);
  return 0;
}

int32_t F_PlayerManager_setAbrDefaultMaxTuningTime(PlayerManagerHandle, int32_t time,
                                                   PlayerStatusRecord* status) {
  fake().enter(status, "setAbrDefaultMaxTuningTime", time);
  return 0;
}

int32_t F_PlayerManager_setAudioLanguage(PlayerManagerHandle, int32_t player,
                                         const std::string* language, PlayerStatusRecord* status) {
  playerCall(status, "setAudioLanguage", player, *language);
  return 0;
}

int32_t F_PlayerManager_enableSubtitles(PlayerManagerHandle, int32_t player,
                                        const std::string* language, PlayerStatusRecord* status) {
  playerCall(status, "enableSubtitles", player, *language);
  return 0;
}

int32_t F_PlayerManager_disableSubtitles(PlayerManagerHandle, int32_t player,
                                         PlayerStatusRecord* status) {
  playerCall(status, "disableSubtitles", player);
  return 0;
}

int32_t F_PlayerManager_startPlayback(PlayerManagerHandle, int32_t player, const std::string* url,
                                      int64_t startPosition, PlayerStatusRecord* status) {
  playerCall(status, "startPlayback", player, *url, startPosition);
  return 0;
}

#define FAKE_PLAYER_CALL(name, Type)                                              \
  int32_t F_PlayerManager_##name(PlayerManagerHandle, int32_t player, Type value, \
                                 PlayerStatusRecord* status) {                    \
    playerCall(status, #name, player, value);                                     \
    return 0;                                                                     \
  }
FAKE_PLAYER_CALL(setCaptionsEnablement, bool)
FAKE_PLAYER_CALL(setCaptionAccumulateMode, bool)
FAKE_PLAYER_CALL(setMute, bool)
FAKE_PLAYER_CALL(setAutoStart, bool)
FAKE_PLAYER_CALL(setVolume, double)
FAKE_PLAYER_CALL(setCaptionServiceID, int32_t)
FAKE_PLAYER_CALL(setDigitalCaptionType, bool)
FAKE_PLAYER_CALL(enableCaption, bool)
FAKE_PLAYER_CALL(RequestReachedPositionEvent, int64_t)
#undef FAKE_PLAYER_CALL

int32_t F_PlayerManager_setCaptionLanguage(PlayerManagerHandle, int32_t player,
                                           const std::string* language,
                                           PlayerStatusRecord* status) {
  playerCall(status, "setCaptionLanguage", player, *language);
  return 0;
}

int32_t F_PlayerManager_setDeviceId(PlayerManagerHandle, int32_t player,
                                    const std::string* deviceId, PlayerStatusRecord* status) {
  playerCall(status, "setDeviceId", player, *deviceId);
  return 0;
}

#ifndef FAKE_PLAYER_WITHOUT_SEEK
int32_t F_PlayerManager_seek(PlayerManagerHandle, int32_t player, int64_t position,
                             PlayerStatusRecord* status) {
  if (!playerCall(status, "seek", player, position)) return 0;
  FakeScript script = fake().script();
  if (script.completeSeeks)
    fake().emit([player, position, second = script.seekSecondValue](PlayerListener& listener) {
      listener.onSeekCompleted(player, position, second);
    });
  return 0;
}
#endif

#define FAKE_PLAYER_ACTION(name)                                      \
  int32_t F_PlayerManager_##name(PlayerManagerHandle, int32_t player, \
                                 PlayerStatusRecord* status) {        \
    playerCall(status, #name, player);                                \
    return 0;                                                         \
  }
FAKE_PLAYER_ACTION(resetCaptionsList)
FAKE_PLAYER_ACTION(pause)
FAKE_PLAYER_ACTION(resume)
FAKE_PLAYER_ACTION(stop)
#undef FAKE_PLAYER_ACTION

#define FAKE_PLAYER_QUERY(Type, name, member, failure)                                           \
  Type F_PlayerManager_##name(PlayerManagerHandle, int32_t player, PlayerStatusRecord* status) { \
    return playerCall(status, #name, player) ? fake().script().member : failure;                 \
  }
FAKE_PLAYER_QUERY(int64_t, getDuration, duration, -1)
FAKE_PLAYER_QUERY(int32_t, getDurationStatus, durationStatus, -1)
FAKE_PLAYER_QUERY(int64_t, getPosition, position, -1)
FAKE_PLAYER_QUERY(bool, isPlaying, playing, false)
FAKE_PLAYER_QUERY(bool, isPlayingNotPausing, playingNotPausing, false)
FAKE_PLAYER_QUERY(float, getEncodedFrameRate, encodedFrameRate, 0.0f)
FAKE_PLAYER_QUERY(int32_t, getRenderedFrameRate, renderedFrameRate, 0)
FAKE_PLAYER_QUERY(float, getPipelineDroppedFrames, pipelineDroppedFrames, 0.0f)
#undef FAKE_PLAYER_QUERY

int32_t F_PlayerManager_SetTimeStampBase(PlayerManagerHandle, int32_t player, int64_t positionMs,
                                         int64_t pts90kHz, PlayerStatusRecord* status) {
  playerCall(status, "SetTimeStampBase", player, positionMs, pts90kHz);
  return 0;
}

int32_t F_PlayerManager_attachWebGLVideo(PlayerManagerHandle, int32_t player,
                                         const std::shared_ptr<WebGLVideoSink>* sink,
                                         PlayerStatusRecord* status) {
  if (playerCall(status, "attachWebGLVideo", player)) fake().setSink(player, *sink);
  return 0;
}

int32_t F_PlayerManager_getWebGLVideo(PlayerManagerHandle, int32_t player,
                                      std::shared_ptr<WebGLVideoSink>* sink,
                                      PlayerStatusRecord* status) {
  if (playerCall(status, "getWebGLVideo", player)) *sink = fake().sink(player);
  return 0;
}

}  // extern "C"
