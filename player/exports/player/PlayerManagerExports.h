#pragma once
// The exports of the player library libLumetta.so, the only names it makes visible: the
// library defines them, the server library's loader binds them by these types
// (kestrix/PlayerControlLoader.h), so a signature that changes on one side stops the other
// side's build. kestrix/PlayerManagerApi.h describes the objects that cross and the rules.

#include "kestrix/PlayerManagerApi.h"

// --- the exports --------------------------------------------------------------------------

using PlayerManagerHandle = void*;
using PlayerStatusRecord = orbel::mox::util::MoxStatus;

extern "C" {
// Manager operations. Failure results: null for new, -1 for createPlayer, 0 otherwise.
PlayerManagerHandle F_PlayerManager_new(const std::weak_ptr<PresentationListener>* presentation,
                                        const std::weak_ptr<PlayerListener>* listener,
                                        PlayerStatusRecord* status);
int32_t F_PlayerManager_delete(PlayerManagerHandle manager,
                               PlayerStatusRecord* status);  // null: nothing
int32_t F_PlayerManager_init(PlayerManagerHandle manager, PlayerStatusRecord* status);
int32_t F_PlayerManager_terminate(PlayerManagerHandle manager, PlayerStatusRecord* status);
int32_t F_PlayerManager_createPlayer(PlayerManagerHandle manager, int32_t unused, int32_t kind,
                                     const PlayerCreationRecord* options,
                                     PlayerStatusRecord* status);
int32_t F_PlayerManager_destroyPlayer(PlayerManagerHandle manager, int32_t player,
                                      PlayerStatusRecord* status);
int32_t F_PlayerManager_getQOSPerType(PlayerManagerHandle manager, int32_t player, int32_t type,
                                      PlayerStatusRecord* status);
int32_t F_PlayerManager_setAbrLowThreshold(PlayerManagerHandle manager, int32_t player,
                                           int32_t bitrate, int32_t width, int32_t height,
                                           PlayerStatusRecord* status);
int32_t F_PlayerManager_setAbrHighThreshold(PlayerManagerHandle manager, int32_t player,
                                            int32_t bitrate, int32_t width, int32_t height,
                                            PlayerStatusRecord* status);
int32_t F_PlayerManager_setAbrMaxTuningTime(PlayerManagerHandle manager, int32_t player,
                                            int32_t time, PlayerStatusRecord* status);
int32_t F_PlayerManager_setAbrDefaultLowThreshold(PlayerManagerHandle manager, int32_t bitrate,
                                                  int32_t width, int32_t height,
                                                  PlayerStatusRecord* status);
int32_t F_PlayerManager_setAbrDefaultHighThreshold(PlayerManagerHandle manager, int32_t bitrate,
                                                   int32_t width, int32_t height,
                                                   PlayerStatusRecord* status);
int32_t F_PlayerManager_setAbrDefaultMaxTuningTime(PlayerManagerHandle manager, int32_t time,
                                                   PlayerStatusRecord* status);
int32_t F_PlayerManager_setAudioLanguage(PlayerManagerHandle manager, int32_t player,
                                         const std::string* language, PlayerStatusRecord* status);
int32_t F_PlayerManager_enableSubtitles(PlayerManagerHandle manager, int32_t player,
                                        const std::string* language, PlayerStatusRecord* status);
int32_t F_PlayerManager_disableSubtitles(PlayerManagerHandle manager, int32_t player,
                                         PlayerStatusRecord* status);

// Per-player operations. Failure results: -1 for getDuration, getDurationStatus and
// getPosition, false, 0 or 0.0 otherwise.
int32_t F_PlayerManager_startPlayback(PlayerManagerHandle manager, int32_t player,
                                      const std::string* url, int64_t startPosition,
                                      PlayerStatusRecord* status);
int32_t F_PlayerManager_resetCaptionsList(PlayerManagerHandle manager, int32_t player,
                                          PlayerStatusRecord* status);
int32_t F_PlayerManager_setCaptionsEnablement(PlayerManagerHandle manager, int32_t player,
                                              bool enable, PlayerStatusRecord* status);
int32_t F_PlayerManager_setCaptionAccumulateMode(PlayerManagerHandle manager, int32_t player,
                                                 bool accumulate, PlayerStatusRecord* status);
int32_t F_PlayerManager_setMute(PlayerManagerHandle manager, int32_t player, bool mute,
                                PlayerStatusRecord* status);
int32_t F_PlayerManager_setAutoStart(PlayerManagerHandle manager, int32_t player, bool autoStart,
                                     PlayerStatusRecord* status);
int32_t F_PlayerManager_setVolume(PlayerManagerHandle manager, int32_t player, double volume,
                                  PlayerStatusRecord* status);
int32_t F_PlayerManager_setCaptionServiceID(PlayerManagerHandle manager, int32_t player,
                                            int32_t service, PlayerStatusRecord* status);
int32_t F_PlayerManager_setDigitalCaptionType(PlayerManagerHandle manager, int32_t player,
                                              bool digital, PlayerStatusRecord* status);
int32_t F_PlayerManager_enableCaption(PlayerManagerHandle manager, int32_t player, bool enable,
                                      PlayerStatusRecord* status);
int32_t F_PlayerManager_setCaptionLanguage(PlayerManagerHandle manager, int32_t player,
                                           const std::string* language, PlayerStatusRecord* status);
int32_t F_PlayerManager_setDeviceId(PlayerManagerHandle manager, int32_t player,
                                    const std::string* deviceId, PlayerStatusRecord* status);
int32_t F_PlayerManager_seek(PlayerManagerHandle manager, int32_t player, int64_t position,
                             PlayerStatusRecord* status);
int32_t F_PlayerManager_pause(PlayerManagerHandle manager, int32_t player,
                              PlayerStatusRecord* status);
int32_t F_PlayerManager_resume(PlayerManagerHandle manager, int32_t player,
                               PlayerStatusRecord* status);
int32_t F_PlayerManager_stop(PlayerManagerHandle manager, int32_t player,
                             PlayerStatusRecord* status);
int64_t F_PlayerManager_getDuration(PlayerManagerHandle manager, int32_t player,
                                    PlayerStatusRecord* status);
int32_t F_PlayerManager_getDurationStatus(PlayerManagerHandle manager, int32_t player,
                                          PlayerStatusRecord* status);
int64_t F_PlayerManager_getPosition(PlayerManagerHandle manager, int32_t player,
                                    PlayerStatusRecord* status);
bool F_PlayerManager_isPlaying(PlayerManagerHandle manager, int32_t player,
                               PlayerStatusRecord* status);
bool F_PlayerManager_isPlayingNotPausing(PlayerManagerHandle manager, int32_t player,
                                         PlayerStatusRecord* status);
float F_PlayerManager_getEncodedFrameRate(PlayerManagerHandle manager, int32_t player,
                                          PlayerStatusRecord* status);
int32_t F_PlayerManager_getRenderedFrameRate(PlayerManagerHandle manager, int32_t player,
                                             PlayerStatusRecord* status);
float F_PlayerManager_getPipelineDroppedFrames(PlayerManagerHandle manager, int32_t player,
                                               PlayerStatusRecord* status);
int32_t F_PlayerManager_RequestReachedPositionEvent(PlayerManagerHandle manager, int32_t player,
                                                    int64_t positionMs, PlayerStatusRecord* status);
int32_t F_PlayerManager_SetTimeStampBase(PlayerManagerHandle manager, int32_t player,
                                         int64_t positionMs, int64_t pts90kHz,
                                         PlayerStatusRecord* status);
int32_t F_PlayerManager_attachWebGLVideo(PlayerManagerHandle manager, int32_t player,
                                         const std::shared_ptr<WebGLVideoSink>* sink,
                                         PlayerStatusRecord* status);
// Moves the player's sink into *sink; on failure *sink is left as it was.
int32_t F_PlayerManager_getWebGLVideo(PlayerManagerHandle manager, int32_t player,
                                      std::shared_ptr<WebGLVideoSink>* sink,
                                      PlayerStatusRecord* status);
}

// The export names, in the order the server binds them: X(name) per export.
// clang-format off
#define SV_PLAYER_MANAGER_ENTRIES(X)                                                               \
  X(new) X(delete) X(init) X(terminate) X(createPlayer) X(destroyPlayer) X(getQOSPerType)          \
  X(setAbrLowThreshold) X(setAbrHighThreshold) X(setAbrMaxTuningTime) X(setAbrDefaultLowThreshold) \
  X(setAbrDefaultHighThreshold) X(setAbrDefaultMaxTuningTime) X(setAudioLanguage)                  \
  X(enableSubtitles) X(disableSubtitles)
// clang-format on
// clang-format off
#define SV_PLAYER_CONTROL_ENTRIES(X)                                                               \
  X(startPlayback) X(resetCaptionsList) X(setCaptionsEnablement) X(setCaptionAccumulateMode)       \
  X(setCaptionServiceID) X(setDigitalCaptionType) X(enableCaption) X(setCaptionLanguage)           \
  X(setMute) X(setAutoStart) X(setVolume) X(seek) X(pause) X(resume) X(stop) X(getDuration)        \
  X(getDurationStatus) X(getPosition) X(isPlaying) X(isPlayingNotPausing) X(getEncodedFrameRate)   \
  X(getRenderedFrameRate) X(getPipelineDroppedFrames) X(RequestReachedPositionEvent)               \
  X(SetTimeStampBase) X(attachWebGLVideo) X(getWebGLVideo) X(setDeviceId)
// clang-format on
