#pragma once
// The binding of the player library: loads libLumetta.so from the folder of the server
// library, binds every F_PlayerManager_* export by name, creates the player manager and
// offers it as manager operations (PlayerLibraryLoader) and per-player operations
// (PlayerControl). Each operation is one call: the manager handle first, the arguments, a
// fresh status record last; a status of non-zero severity is thrown as
// MoxStatusExceptionWrapper.
//
// The library is never unloaded: a later loader finds the module already in the process.
// The loader holds no lock and nothing in it changes after construction, so any thread may
// use it while it exists.

#include "player/PlayerManagerExports.h"

#include <memory>
#include <string>

class PlayerLibraryLoader {
 public:
  PlayerLibraryLoader(const PlayerLibraryLoader&) = delete;
  PlayerLibraryLoader& operator=(const PlayerLibraryLoader&) = delete;
  // Deletes the player manager (a null handle is passed on: the library accepts it). It
  // does not terminate the players first; callers use terminate when they need that.
  virtual ~PlayerLibraryLoader();

  virtual void initManager();
  virtual void terminate();
  virtual int32_t createPlayer(int32_t kind, const PlayerCreationRecord* options);
  virtual void destroyPlayer(int32_t player);
  virtual int32_t getQOSPerType(int32_t player, QosStatistic type);
  virtual void setAbrLowThreshold(int32_t player, int32_t bitrate, int32_t width, int32_t height);
  virtual void setAbrHighThreshold(int32_t player, int32_t bitrate, int32_t width, int32_t height);
  virtual void setAbrMaxTuningTime(int32_t player, int32_t time);
  virtual void setAbrDefaultLowThreshold(int32_t bitrate, int32_t width, int32_t height);
  virtual void setAbrDefaultHighThreshold(int32_t bitrate, int32_t width, int32_t height);
  virtual void setAbrDefaultMaxTuningTime(int32_t time);
  virtual void setAudioLanguage(int32_t player, const std::string& language);
  virtual void enableSubtitles(int32_t player, const std::string& language);
  virtual void disableSubtitles(int32_t player);

  // The file the loader loads: "lib<name>.so" in the folder of the server library. Throws
  // ExceptionPlayerManagerCode<100> when that folder cannot be told.
  static std::string libraryPath(const std::string& name);

 protected:
  // Loads the library and binds the manager exports. A library that does not load, or one
  // that lacks an export, throws ExceptionPlayerManagerCode<100> (3, 0, 100).
  explicit PlayerLibraryLoader(const std::string& name);

  // The address of export `name`; ExceptionPlayerManagerCode<100> when it is missing.
  void* bind(const char* name);
  // Calls a bound export with the manager handle, the arguments and a fresh status record;
  // throws the status when its severity is not 0.
  template <class Entry, class... Args>
  auto call(Entry entry, Args... args) const {
    PlayerStatusRecord status;
    auto result = entry(manager_, args..., &status);
    raiseOnFailure(status);
    return result;
  }
  static void raiseOnFailure(const PlayerStatusRecord& status);

  void* module_ = nullptr;
  PlayerManagerHandle manager_ = nullptr;

 private:
#define SV_ENTRY(name) decltype(&F_PlayerManager_##name) name##_ = nullptr;
  SV_PLAYER_MANAGER_ENTRIES(SV_ENTRY)
#undef SV_ENTRY
  friend class PlayerControlLoader;
};

class PlayerControlLoader : public PlayerLibraryLoader, public PlayerControl {
 public:
  // Loads the player library (Lumetta) and creates its manager with the two listeners the
  // player reports to. A failed creation status is thrown; the manager handle returned with
  // it is deleted on the way out.
  PlayerControlLoader(const std::weak_ptr<PresentationListener>& presentation,
                      const std::weak_ptr<PlayerListener>& listener);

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

 private:
#define SV_ENTRY(name) decltype(&F_PlayerManager_##name) name##_ = nullptr;
  SV_PLAYER_CONTROL_ENTRIES(SV_ENTRY)
#undef SV_ENTRY
};
