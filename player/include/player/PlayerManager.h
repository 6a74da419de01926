// The one object behind the exports: owns the players (by handle, ascending), hands out the
// smallest free handle, enforces the maximum number of players, keeps the ABR defaults in
// the configuration, gives every new player its callbacks with the server's two listeners,
// and forwards each per-player request to the player its handle names. Failures are thrown
// as MoxStatusExceptionWrapper; the exports turn them into status records.
//
// Locking: one recursive mutex guards the table. createPlayer, destroyPlayer, terminate and
// the ABR persistency re-evaluation hold it throughout; a per-player request holds it only
// for the lookup and calls the player outside it, with its own reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kestrix/PlayerManagerApi.h"
#include "player/Player.h"

namespace player {

// The statuses the manager throws.
inline constexpr orbel::mox::util::MoxStatusVal kTooManyPlayers{3, 23, 12};
inline constexpr orbel::mox::util::MoxStatusVal kPlayerNotCreated{3, 16, 0x1001F4};
inline constexpr orbel::mox::util::MoxStatusVal kNoSuchPlayer{3, 16, 0x100207};

class PlayerManager : public PlayerControl {
 public:
  PlayerManager(std::weak_ptr<PresentationListener> presentation,
                std::weak_ptr<PlayerListener> listener);
  // Releases the table; players end when their last reference goes (terminate first).
  ~PlayerManager() override;

  void init();
  void terminate();
  int32_t createPlayer(const std::string& unused, int32_t kind, const PlayerCreationRecord& record);
  void destroyPlayer(int32_t player);
  int32_t getQOSPerType(int32_t player, int32_t type);
  void setAbrLowThreshold(int32_t player, int32_t bitrate, int32_t width, int32_t height);
  void setAbrHighThreshold(int32_t player, int32_t bitrate, int32_t width, int32_t height);
  void setAbrMaxTuningTime(int32_t player, int32_t time);
  void setAbrDefaultLowThreshold(int32_t bitrate, int32_t width, int32_t height);
  void setAbrDefaultHighThreshold(int32_t bitrate, int32_t width, int32_t height);
  void setAbrDefaultMaxTuningTime(int32_t time);
  void setAudioLanguage(int32_t player, const std::string& language);
  void enableSubtitles(int32_t player, const std::string& language);
  void disableSubtitles(int32_t player);
  void getAbrDefaultLowThreshold(int32_t& bitrate, int32_t& width, int32_t& height);
  void getAbrDefaultHighThreshold(int32_t& bitrate, int32_t& width, int32_t& height);
  void getAbrDefaultMaxTuningTime(int32_t& time);
  int32_t maximumPlayers() const { return maximumPlayers_; }
  size_t playerCount();

  // PlayerControl.
  void startPlayback(int32_t player, const std::string& url, int64_t startPosition) override;
  void resetCaptionsList(int32_t player) override;
  void setCaptionsEnablement(int32_t player, bool enable) override;
  void setCaptionAccumulateMode(int32_t player, bool accumulate) override;
  void setMute(int32_t player, bool mute) override;
  void setAutoStart(int32_t player, bool autoStart) override;
  void setVolume(int32_t player, double volume) override;
  void setCaptionServiceID(int32_t player, int32_t service) override;
  void setDigitalCaptionType(int32_t player, bool digital) override;
  void enableCaption(int32_t player, bool enable) override;
  void setCaptionLanguage(int32_t player, const std::string& language) override;
  void setDeviceId(int32_t player, const std::string& deviceId) override;
  void seek(int32_t player, int64_t position) override;
  void pause(int32_t player) override;
  void resume(int32_t player) override;
  void stop(int32_t player) override;
  int64_t getDuration(int32_t player) override;
  int32_t getDurationStatus(int32_t player) override;
  int64_t getPosition(int32_t player) override;
  bool isPlaying(int32_t player) override;
  bool isPlayingNotPausing(int32_t player) override;
  float getEncodedFrameRate(int32_t player) override;
  int32_t getRenderedFrameRate(int32_t player) override;
  float getPipelineDroppedFrames(int32_t player) override;
  void RequestReachedPositionEvent(int32_t player, int64_t positionMs) override;
  void SetTimeStampBase(int32_t player, int64_t positionMs, int64_t pts90kHz) override;
  int32_t attachWebGLVideo(int32_t player, std::shared_ptr<WebGLVideoSink> sink) override;
  std::shared_ptr<WebGLVideoSink> getWebGLVideo(int32_t player) override;

  // The player a handle names (kNoSuchPlayer when none).
  std::shared_ptr<Player> find(int32_t player);

 protected:
  // Makes a player (null when that fails); the first call sets GStreamer up.
  virtual std::shared_ptr<Player> makePlayer(PlayerSetup setup,
                                             std::shared_ptr<RendererPipelineCallbacks> callbacks);
  // Gives a new player the ABR defaults of the configuration.
  virtual void applyAbrDefaults(Player& player);

 private:
  int32_t allocateHandle();
  void destroyAllPlayers();
  void reevaluateAbrPersistency();

  std::recursive_mutex mutex_;
  int32_t maximumPlayers_;
  std::map<int32_t, std::shared_ptr<Player>> players_;
  std::string deviceId_;
  std::weak_ptr<PresentationListener> presentation_;
  std::weak_ptr<PlayerListener> listener_;
};

}  // namespace player
