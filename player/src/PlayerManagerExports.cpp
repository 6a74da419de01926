// The exports: each resets the caller's status record to success, calls one operation of the
// manager, and turns every exception into a status and the export's failure result. No
// exception leaves the library.
#include <stdexcept>

#include "common/Exceptions.h"
#include "common/Log.h"
#include "player/PlayerManager.h"
#include "player/PlayerManagerExports.h"

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;
using player::PlayerManager;

namespace {

constexpr MoxStatusVal kSuccess{0, 23, 0};
constexpr MoxStatusVal kGenericFailure{3, 23, 0x1001F4};

void setStatus(PlayerStatusRecord* status, MoxStatusVal word) {
  if (!status) return;
  status->first = word;
  status->second = word;
}

// A pointer the caller must pass; a missing one fails the call rather than the process.
template <class T>
T& required(T* pointer) {
  if (!pointer) throw std::invalid_argument("null argument");
  return *pointer;
}

PlayerManager& managerOf(PlayerManagerHandle handle) {
  return required(static_cast<PlayerManager*>(handle));
}

template <class Result, class Operation>
Result guarded(PlayerStatusRecord* status, Result failure, Operation&& operation) {
  setStatus(status, kSuccess);
  try {
    return operation();
  } catch (const MoxStatusExceptionWrapper& e) {
    if (status) {
      status->first = e.getStatus().first;
      status->second = e.getStatus().second;
    }
  } catch (...) {
    setStatus(status, kGenericFailure);
  }
  return failure;
}

// The exports whose result carries nothing: 0 on success and failure alike.
template <class Operation>
int32_t guardedCall(PlayerStatusRecord* status, Operation&& operation) {
  return guarded(status, int32_t{0}, [&] {
    operation();
    return int32_t{0};
  });
}

}  // namespace

extern "C" {

PlayerManagerHandle F_PlayerManager_new(const std::weak_ptr<PresentationListener>* presentation,
                                        const std::weak_ptr<PlayerListener>* listener,
                                        PlayerStatusRecord* status) {
  try {
    registerLogGroup("Lumetta");
  } catch (...) {
    // Logging that cannot be set up is no reason to refuse the manager.
  }
  return guarded(status, PlayerManagerHandle{nullptr}, [&]() -> PlayerManagerHandle {
    return new PlayerManager(required(presentation), required(listener));
  });
}

int32_t F_PlayerManager_delete(PlayerManagerHandle manager, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { delete static_cast<PlayerManager*>(manager); });
}

int32_t F_PlayerManager_init(PlayerManagerHandle manager, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).init(); });
}

int32_t F_PlayerManager_terminate(PlayerManagerHandle manager, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).terminate(); });
}

int32_t F_PlayerManager_createPlayer(PlayerManagerHandle manager, int32_t, int32_t kind,
                                     const PlayerCreationRecord* options,
                                     PlayerStatusRecord* status) {
  return guarded(status, int32_t{-1}, [&] {
    return managerOf(manager).createPlayer(std::string(), kind, required(options));
  });
}

int32_t F_PlayerManager_destroyPlayer(PlayerManagerHandle manager, int32_t player,
                                      PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).destroyPlayer(player); });
}

int32_t F_PlayerManager_getQOSPerType(PlayerManagerHandle manager, int32_t player, int32_t type,
                                      PlayerStatusRecord* status) {
  return guarded(status, int32_t{0},
                 [&] { return managerOf(manager).getQOSPerType(player, type); });
}

int32_t F_PlayerManager_setAbrLowThreshold(PlayerManagerHandle manager, int32_t player,
                                           int32_t bitrate, int32_t width, int32_t height,
                                           PlayerStatusRecord* status) {
  return guardedCall(
      status, [&] { managerOf(manager).setAbrLowThreshold(player, bitrate, width, height); });
}

int32_t F_PlayerManager_setAbrHighThreshold(PlayerManagerHandle manager, int32_t player,
                                            int32_t bitrate, int32_t width, int32_t height,
                                            PlayerStatusRecord* status) {
  return guardedCall(
      status, [&] { managerOf(manager).setAbrHighThreshold(player, bitrate, width, height); });
}

int32_t F_PlayerManager_setAbrMaxTuningTime(PlayerManagerHandle manager, int32_t player,
                                            int32_t time, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setAbrMaxTuningTime(player, time); });
}

int32_t F_PlayerManager_setAbrDefaultLowThreshold(PlayerManagerHandle manager, int32_t bitrate,
                                                  int32_t width, int32_t height,
                                                  PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).setAbrDefaultLowThreshold(bitrate, width, height); });
}

int32_t F_PlayerManager_setAbrDefaultHighThreshold(PlayerManagerHandle manager, int32_t bitrate,
                                                   int32_t width, int32_t height,
                                                   PlayerStatusRecord* status) {
  return guardedCall(
      status, [&] { managerOf(manager).setAbrDefaultHighThreshold(bitrate, width, height); });
}

int32_t F_PlayerManager_setAbrDefaultMaxTuningTime(PlayerManagerHandle manager, int32_t time,
                                                   PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setAbrDefaultMaxTuningTime(time); });
}

int32_t F_PlayerManager_setAudioLanguage(PlayerManagerHandle manager, int32_t player,
                                         const std::string* language, PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).setAudioLanguage(player, required(language)); });
}

int32_t F_PlayerManager_enableSubtitles(PlayerManagerHandle manager, int32_t player,
                                        const std::string* language, PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).enableSubtitles(player, required(language)); });
}

int32_t F_PlayerManager_disableSubtitles(PlayerManagerHandle manager, int32_t player,
                                         PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).disableSubtitles(player); });
}

int32_t F_PlayerManager_startPlayback(PlayerManagerHandle manager, int32_t player,
                                      const std::string* url, int64_t startPosition,
                                      PlayerStatusRecord* status) {
  return guardedCall(
      status, [&] { managerOf(manager).startPlayback(player, required(url), startPosition); });
}

int32_t F_PlayerManager_resetCaptionsList(PlayerManagerHandle manager, int32_t player,
                                          PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).resetCaptionsList(player); });
}

int32_t F_PlayerManager_setCaptionsEnablement(PlayerManagerHandle manager, int32_t player,
                                              bool enable, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setCaptionsEnablement(player, enable); });
}

int32_t F_PlayerManager_setCaptionAccumulateMode(PlayerManagerHandle manager, int32_t player,
                                                 bool accumulate, PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).setCaptionAccumulateMode(player, accumulate); });
}

int32_t F_PlayerManager_setMute(PlayerManagerHandle manager, int32_t player, bool mute,
                                PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setMute(player, mute); });
}

int32_t F_PlayerManager_setAutoStart(PlayerManagerHandle manager, int32_t player, bool autoStart,
                                     PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setAutoStart(player, autoStart); });
}

int32_t F_PlayerManager_setVolume(PlayerManagerHandle manager, int32_t player, double volume,
                                  PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setVolume(player, volume); });
}

int32_t F_PlayerManager_setCaptionServiceID(PlayerManagerHandle manager, int32_t player,
                                            int32_t service, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setCaptionServiceID(player, service); });
}

int32_t F_PlayerManager_setDigitalCaptionType(PlayerManagerHandle manager, int32_t player,
                                              bool digital, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setDigitalCaptionType(player, digital); });
}

int32_t F_PlayerManager_enableCaption(PlayerManagerHandle manager, int32_t player, bool enable,
                                      PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).enableCaption(player, enable); });
}

int32_t F_PlayerManager_setCaptionLanguage(PlayerManagerHandle manager, int32_t player,
                                           const std::string* language,
                                           PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).setCaptionLanguage(player, required(language)); });
}

int32_t F_PlayerManager_setDeviceId(PlayerManagerHandle manager, int32_t player,
                                    const std::string* deviceId, PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).setDeviceId(player, required(deviceId)); });
}

int32_t F_PlayerManager_seek(PlayerManagerHandle manager, int32_t player, int64_t position,
                             PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).seek(player, position); });
}

int32_t F_PlayerManager_pause(PlayerManagerHandle manager, int32_t player,
                              PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).pause(player); });
}

int32_t F_PlayerManager_resume(PlayerManagerHandle manager, int32_t player,
                               PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).resume(player); });
}

int32_t F_PlayerManager_stop(PlayerManagerHandle manager, int32_t player,
                             PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).stop(player); });
}

int64_t F_PlayerManager_getDuration(PlayerManagerHandle manager, int32_t player,
                                    PlayerStatusRecord* status) {
  return guarded(status, int64_t{-1}, [&] { return managerOf(manager).getDuration(player); });
}

int32_t F_PlayerManager_getDurationStatus(PlayerManagerHandle manager, int32_t player,
                                          PlayerStatusRecord* status) {
  return guarded(status, int32_t{-1}, [&] { return managerOf(manager).getDurationStatus(player); });
}

int64_t F_PlayerManager_getPosition(PlayerManagerHandle manager, int32_t player,
                                    PlayerStatusRecord* status) {
  return guarded(status, int64_t{-1}, [&] { return managerOf(manager).getPosition(player); });
}

bool F_PlayerManager_isPlaying(PlayerManagerHandle manager, int32_t player,
                               PlayerStatusRecord* status) {
  return guarded(status, false, [&] { return managerOf(manager).isPlaying(player); });
}

bool F_PlayerManager_isPlayingNotPausing(PlayerManagerHandle manager, int32_t player,
                                         PlayerStatusRecord* status) {
  return guarded(status, false, [&] { return managerOf(manager).isPlayingNotPausing(player); });
}

float F_PlayerManager_getEncodedFrameRate(PlayerManagerHandle manager, int32_t player,
                                          PlayerStatusRecord* status) {
  return guarded(status, 0.0f, [&] { return managerOf(manager).getEncodedFrameRate(player); });
}

int32_t F_PlayerManager_getRenderedFrameRate(PlayerManagerHandle manager, int32_t player,
                                             PlayerStatusRecord* status) {
  return guarded(status, int32_t{0},
                 [&] { return managerOf(manager).getRenderedFrameRate(player); });
}

float F_PlayerManager_getPipelineDroppedFrames(PlayerManagerHandle manager, int32_t player,
                                               PlayerStatusRecord* status) {
  return guarded(status, 0.0f, [&] { return managerOf(manager).getPipelineDroppedFrames(player); });
}

int32_t F_PlayerManager_RequestReachedPositionEvent(PlayerManagerHandle manager, int32_t player,
                                                    int64_t positionMs,
                                                    PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).RequestReachedPositionEvent(player, positionMs); });
}

int32_t F_PlayerManager_SetTimeStampBase(PlayerManagerHandle manager, int32_t player,
                                         int64_t positionMs, int64_t pts90kHz,
                                         PlayerStatusRecord* status) {
  return guardedCall(status,
                     [&] { managerOf(manager).SetTimeStampBase(player, positionMs, pts90kHz); });
}

int32_t F_PlayerManager_attachWebGLVideo(PlayerManagerHandle manager, int32_t player,
                                         const std::shared_ptr<WebGLVideoSink>* sink,
                                         PlayerStatusRecord* status) {
  return guardedCall(status, [&] { managerOf(manager).attachWebGLVideo(player, required(sink)); });
}

int32_t F_PlayerManager_getWebGLVideo(PlayerManagerHandle manager, int32_t player,
                                      std::shared_ptr<WebGLVideoSink>* sink,
                                      PlayerStatusRecord* status) {
  return guardedCall(status, [&] {
    std::shared_ptr<WebGLVideoSink>& out = required(sink);
    out = managerOf(manager).getWebGLVideo(player);
  });
}

}  // extern "C"
