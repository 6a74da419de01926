#include "player/PlayerManager.h"

#include <climits>

#include "common/Exceptions.h"
#include "common/MoxConfig.h"
#include "player/GstSetup.h"
#include "player/PlayerSettings.h"

namespace player {

namespace ps = playersettings;
using orbel::mox::util::MoxStatusExceptionWrapper;

namespace {

int32_t configInt(const char* key) { return MoxConfig::optionalInt(key, 0, INT_MIN, INT_MAX); }

}  // namespace

PlayerManager::PlayerManager(std::weak_ptr<PresentationListener> presentation,
                             std::weak_ptr<PlayerListener> listener)
    : presentation_(std::move(presentation)), listener_(std::move(listener)) {
  const int configured =
      MoxConfig::optionalInt(ps::kMaximumPlayers, ps::kMaximumPlayersDefault, INT_MIN, INT_MAX);
  maximumPlayers_ = configured > 1 ? 1 : configured;
}

PlayerManager::~PlayerManager() = default;

void PlayerManager::init() { destroyAllPlayers(); }
void PlayerManager::terminate() { destroyAllPlayers(); }

size_t PlayerManager::playerCount() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return players_.size();
}

int32_t PlayerManager::allocateHandle() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  int32_t handle = 0;
  for (const auto& entry : players_) {
    if (entry.first != handle) break;
    ++handle;
  }
  return handle;
}

std::shared_ptr<Player> PlayerManager::find(int32_t player) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto it = players_.find(player);
  if (it == players_.end()) throw MoxStatusExceptionWrapper(kNoSuchPlayer);
  return it->second;
}

std::shared_ptr<Player> PlayerManager::makePlayer(
    PlayerSetup setup, std::shared_ptr<RendererPipelineCallbacks> callbacks) {
  setUpGstreamerOnce();
  try {
    return std::make_shared<Player>(std::move(setup), std::move(callbacks));
  } catch (...) {
    return nullptr;
  }
}

void PlayerManager::applyAbrDefaults(Player& player) {
  int32_t bitrate = 0, width = 0, height = 0, time = 0;
  getAbrDefaultLowThreshold(bitrate, width, height);
  player.setAbrLowThreshold(bitrate, width, height);
  getAbrDefaultHighThreshold(bitrate, width, height);
  player.setAbrHighThreshold(bitrate, width, height);
  getAbrDefaultMaxTuningTime(time);
  player.setAbrMaxTuningTime(time);
}

int32_t PlayerManager::createPlayer(const std::string&, int32_t kind,
                                    const PlayerCreationRecord& record) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (static_cast<int64_t>(players_.size()) >= maximumPlayers_)
    throw MoxStatusExceptionWrapper(kTooManyPlayers);
  const int32_t handle = allocateHandle();
  auto callbacks = std::make_shared<RendererPipelineCallbacks>(handle, presentation_, listener_,
                                                               record.words[1] != 0);
  PlayerSetup setup;
  setup.handle = handle;
  setup.kind = kind;
  setup.record = record;
  // The server hands every player the same record (kMultithreadedDecoderBit clear): the
  // operator setting is what turns several decoding threads on.
  if (MoxConfig::optionalString2Bool(ps::kMultithreadedDecoding, false))
    setup.record.words[3] |= kMultithreadedDecoderBit;
  setup.colorspaceOutput = kind == kFrameSinkPlayerKind ? kColourFormatI420 : kColourFormatBgra;
  std::shared_ptr<Player> player = makePlayer(std::move(setup), std::move(callbacks));
  if (!player) throw MoxStatusExceptionWrapper(kPlayerNotCreated);
  player->initialise();
  players_.emplace(handle, player);
  try {
    applyAbrDefaults(*player);
  } catch (...) {
    // A player whose creation is reported failed must not hold a place in the table (with a
    // maximum of one, every later create would fail).
    player->shutdown();
    players_.erase(handle);
    throw;
  }
  return handle;
}

void PlayerManager::destroyPlayer(int32_t handle) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<Player> player = find(handle);
  player->shutdown();
  players_.erase(handle);
  reevaluateAbrPersistency();
  if (players_.empty()) releaseIdleThreads();
}

void PlayerManager::destroyAllPlayers() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  for (auto& entry : players_) entry.second->shutdown();
  players_.clear();
  releaseIdleThreads();
}

void PlayerManager::reevaluateAbrPersistency() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Player* only = nullptr;
  int playing = 0;
  for (auto& entry : players_) {
    if (entry.second->isPlaying()) {
      ++playing;
      only = entry.second.get();
    }
  }
  if (playing == 1) only->setAbrPersistency(true);
}

int32_t PlayerManager::getQOSPerType(int32_t player, int32_t type) {
  return find(player)->getQOSPerType(type);
}
void PlayerManager::setAbrLowThreshold(int32_t player, int32_t bitrate, int32_t width,
                                       int32_t height) {
  find(player)->setAbrLowThreshold(bitrate, width, height);
}
void PlayerManager::setAbrHighThreshold(int32_t player, int32_t bitrate, int32_t width,
                                        int32_t height) {
  find(player)->setAbrHighThreshold(bitrate, width, height);
}
void PlayerManager::setAbrMaxTuningTime(int32_t player, int32_t time) {
  find(player)->setAbrMaxTuningTime(time);
}

void PlayerManager::setAbrDefaultLowThreshold(int32_t bitrate, int32_t width, int32_t height) {
  MoxConfig::set(ps::kLowBitrate, bitrate);
  MoxConfig::set(ps::kLowWidth, width);
  MoxConfig::set(ps::kLowHeight, height);
}
void PlayerManager::setAbrDefaultHighThreshold(int32_t bitrate, int32_t width, int32_t height) {
  MoxConfig::set(ps::kHighBitrate, bitrate);
  MoxConfig::set(ps::kHighWidth, width);
  MoxConfig::set(ps::kHighHeight, height);
}
void PlayerManager::setAbrDefaultMaxTuningTime(int32_t time) {
  MoxConfig::set(ps::kMaxTuningTime, time);
}
void PlayerManager::getAbrDefaultLowThreshold(int32_t& bitrate, int32_t& width, int32_t& height) {
  bitrate = configInt(ps::kLowBitrate);
  width = configInt(ps::kLowWidth);
  height = configInt(ps::kLowHeight);
}
void PlayerManager::getAbrDefaultHighThreshold(int32_t& bitrate, int32_t& width, int32_t& height) {
  bitrate = configInt(ps::kHighBitrate);
  width = configInt(ps::kHighWidth);
  height = configInt(ps::kHighHeight);
}
void PlayerManager::getAbrDefaultMaxTuningTime(int32_t& time) {
  time = configInt(ps::kMaxTuningTime);
}

void PlayerManager::setAudioLanguage(int32_t player, const std::string& language) {
  find(player)->setAudioLanguage(language);
}
void PlayerManager::enableSubtitles(int32_t player, const std::string& language) {
  find(player)->enableSubtitles(language);
}
void PlayerManager::disableSubtitles(int32_t player) { find(player)->disableSubtitles(); }

// --- per player -------------------------------------------------------------------------------

void PlayerManager::startPlayback(int32_t handle, const std::string& url, int64_t startPosition) {
  std::shared_ptr<Player> player = find(handle);
  player->setStartPosition(startPosition);
  player->startPlayback(url);
  std::string deviceId;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    deviceId = deviceId_;
  }
  player->setDeviceId(deviceId);
}
void PlayerManager::resetCaptionsList(int32_t player) { find(player)->resetCaptionsList(); }

void PlayerManager::setCaptionsEnablement(int32_t handle, bool enable) {
  std::shared_ptr<Player> player = find(handle);
  if (!enable) {
    if (player->getCaptionsEnabled()) player->enableCaption(false);
    player->setCaptionsEnablement(false);
    return;
  }
  // At most one player has captions permitted: the one that had them gives them up first.
  std::shared_ptr<Player> holder;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (auto& entry : players_) {
      if (entry.second->getCaptionsPermitted()) {
        holder = entry.second;
        break;
      }
    }
  }
  if (holder) holder->setCaptionsEnablement(false);
  player->setCaptionsEnablement(true);
}

void PlayerManager::setCaptionAccumulateMode(int32_t player, bool accumulate) {
  find(player)->setCaptionAccumulateMode(accumulate);
}
void PlayerManager::setMute(int32_t player, bool mute) { find(player)->setMute(mute, false); }
void PlayerManager::setAutoStart(int32_t player, bool autoStart) {
  find(player)->setAutoStart(autoStart);
}
void PlayerManager::setVolume(int32_t player, double volume) { find(player)->setVolume(volume); }
void PlayerManager::setCaptionServiceID(int32_t player, int32_t service) {
  find(player)->setCaptionServiceID(static_cast<uint32_t>(service));
}
void PlayerManager::setDigitalCaptionType(int32_t player, bool digital) {
  find(player)->setDigitalCaptionType(digital);
}
void PlayerManager::enableCaption(int32_t player, bool enable) {
  find(player)->enableCaption(enable);
}
void PlayerManager::setCaptionLanguage(int32_t player, const std::string& language) {
  find(player)->setCaptionLanguage(language);
}
void PlayerManager::setDeviceId(int32_t, const std::string& deviceId) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  deviceId_ = deviceId;
}

void PlayerManager::seek(int32_t handle, int64_t position) {
  std::shared_ptr<Player> player = find(handle);
  const int64_t duration = player->getDuration();
  int64_t target = position >= duration ? duration - 1000 : position;
  if (target < 0) target = 0;
  if (!player->canSeek(target)) throw MoxStatusExceptionWrapper(kNoSuchPlayer);
  player->seek(target);
}

void PlayerManager::pause(int32_t player) { find(player)->pause(); }
void PlayerManager::resume(int32_t player) { find(player)->resume(); }
void PlayerManager::stop(int32_t handle) {
  find(handle)->stop(false);
  reevaluateAbrPersistency();
}
int64_t PlayerManager::getDuration(int32_t player) { return find(player)->getDuration(); }
int32_t PlayerManager::getDurationStatus(int32_t player) {
  return find(player)->getDurationStatus();
}
int64_t PlayerManager::getPosition(int32_t player) { return find(player)->getPosition(); }
bool PlayerManager::isPlaying(int32_t player) { return find(player)->isPlaying(); }
bool PlayerManager::isPlayingNotPausing(int32_t player) {
  return find(player)->isPlayingNotPausing();
}
float PlayerManager::getEncodedFrameRate(int32_t player) {
  return find(player)->getEncodedFrameRate();
}
int32_t PlayerManager::getRenderedFrameRate(int32_t player) {
  return find(player)->getRenderedFrameRate();
}
float PlayerManager::getPipelineDroppedFrames(int32_t player) {
  return static_cast<float>(find(player)->getPipelineDroppedFrames());
}
void PlayerManager::RequestReachedPositionEvent(int32_t player, int64_t positionMs) {
  find(player)->requestReachedPositionEvent(positionMs);
}
void PlayerManager::SetTimeStampBase(int32_t player, int64_t positionMs, int64_t pts90kHz) {
  find(player)->setTimeStampBase(positionMs, pts90kHz);
}
int32_t PlayerManager::attachWebGLVideo(int32_t player, std::shared_ptr<WebGLVideoSink> sink) {
  find(player)->attachWebGLVideo(std::move(sink));
  return 0;
}
std::shared_ptr<WebGLVideoSink> PlayerManager::getWebGLVideo(int32_t player) {
  return find(player)->getWebGLVideo();
}

}  // namespace player
