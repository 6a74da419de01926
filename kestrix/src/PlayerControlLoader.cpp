#include "kestrix/PlayerControlLoader.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "kestrix/KestrixNames.h"

#include <dlfcn.h>

using orbel::mox::util::MoxStatusExceptionWrapper;

namespace {
// Any address inside the server library tells dladdr which file it came from.
void serverLibraryMarker() {}
}  // namespace

std::string PlayerLibraryLoader::libraryPath(const std::string& name) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&serverLibraryMarker), &info) == 0 ||
      info.dli_fname == nullptr)
    throw ExceptionPlayerManagerCode<100>();
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  // Without a folder the library would be searched on the system's paths: refuse that.
  if (slash == std::string::npos) throw ExceptionPlayerManagerCode<100>();
  return self.substr(0, slash + 1) + "lib" + name + ".so";
}

PlayerLibraryLoader::PlayerLibraryLoader(const std::string& name) {
  std::string path = libraryPath(name);
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    const char* why = dlerror();
    SV_LOG(ERR, "player", "player library %s not loaded: %s", path.c_str(), why ? why : "");
    throw ExceptionPlayerManagerCode<100>();
  }
#define SV_BIND(entry) \
  entry##_ = reinterpret_cast<decltype(entry##_)>(bind("F_PlayerManager_" #entry));
  SV_PLAYER_MANAGER_ENTRIES(SV_BIND)
#undef SV_BIND
}

PlayerLibraryLoader::~PlayerLibraryLoader() {
  if (delete_ == nullptr) return;  // binding failed: nothing was created
  PlayerStatusRecord status;
  delete_(manager_, &status);  // its status is of no use here
}

void* PlayerLibraryLoader::bind(const char* name) {
  void* entry = dlsym(module_, name);
  if (entry == nullptr) {
    SV_LOG(ERR, "player", "player library lacks %s", name);
    throw ExceptionPlayerManagerCode<100>();
  }
  return entry;
}

void PlayerLibraryLoader::raiseOnFailure(const PlayerStatusRecord& status) {
  if (status.first.getSeverity() != 0) throw MoxStatusExceptionWrapper(status);
}

void PlayerLibraryLoader::initManager() { call(init_); }
void PlayerLibraryLoader::terminate() { call(terminate_); }
int32_t PlayerLibraryLoader::createPlayer(int32_t kind, const PlayerCreationRecord* options) {
  return call(createPlayer_, 0, kind, options);
}
void PlayerLibraryLoader::destroyPlayer(int32_t player) { call(destroyPlayer_, player); }
int32_t PlayerLibraryLoader::getQOSPerType(int32_t player, QosStatistic type) {
  return call(getQOSPerType_, player, static_cast<int32_t>(type));
}
void PlayerLibraryLoader::setAbrLowThreshold(int32_t player, int32_t bitrate, int32_t width,
                                             int32_t height) {
  call(setAbrLowThreshold_, player, bitrate, width, height);
}
void PlayerLibraryLoader::setAbrHighThreshold(int32_t player, int32_t bitrate, int32_t width,
                                              int32_t height) {
  call(setAbrHighThreshold_, player, bitrate, width, height);
}
void PlayerLibraryLoader::setAbrMaxTuningTime(int32_t player, int32_t time) {
  call(setAbrMaxTuningTime_, player, time);
}
void PlayerLibraryLoader::setAbrDefaultLowThreshold(int32_t bitrate, int32_t width,
                                                    int32_t height) {
  call(setAbrDefaultLowThreshold_, bitrate, width, height);
}
void PlayerLibraryLoader::setAbrDefaultHighThreshold(int32_t bitrate, int32_t width,
                                                     int32_t height) {
  call(setAbrDefaultHighThreshold_, bitrate, width, height);
}
void PlayerLibraryLoader::setAbrDefaultMaxTuningTime(int32_t time) {
  call(setAbrDefaultMaxTuningTime_, time);
}
void PlayerLibraryLoader::setAudioLanguage(int32_t player, const std::string& language) {
  call(setAudioLanguage_, player, &language);
}
void PlayerLibraryLoader::enableSubtitles(int32_t player, const std::string& language) {
  call(enableSubtitles_, player, &language);
}
void PlayerLibraryLoader::disableSubtitles(int32_t player) { call(disableSubtitles_, player); }

PlayerControlLoader::PlayerControlLoader(const std::weak_ptr<PresentationListener>& presentation,
                                         const std::weak_ptr<PlayerListener>& listener)
    : PlayerLibraryLoader(kestrixnames::kPlayerLibrary) {
#define SV_BIND(entry) \
  entry##_ = reinterpret_cast<decltype(entry##_)>(bind("F_PlayerManager_" #entry));
  SV_PLAYER_CONTROL_ENTRIES(SV_BIND)
#undef SV_BIND
  PlayerStatusRecord status;
  manager_ = new_(&presentation, &listener, &status);
  raiseOnFailure(status);  // the base destructor deletes whatever handle came back
}

void PlayerControlLoader::startPlayback(int32_t player, const std::string& url,
                                        int64_t startPosition) {
  call(startPlayback_, player, &url, startPosition);
}
void PlayerControlLoader::resetCaptionsList(int32_t player) { call(resetCaptionsList_, player); }
void PlayerControlLoader::setCaptionsEnablement(int32_t player, bool enable) {
  call(setCaptionsEnablement_, player, enable);
}
void PlayerControlLoader::setCaptionAccumulateMode(int32_t player, bool accumulate) {
  call(setCaptionAccumulateMode_, player, accumulate);
}
void PlayerControlLoader::setMute(int32_t player, bool mute) { call(setMute_, player, mute); }
void PlayerControlLoader::setAutoStart(int32_t player, bool autoStart) {
  call(setAutoStart_, player, autoStart);
}
void PlayerControlLoader::setVolume(int32_t player, double volume) {
  call(setVolume_, player, volume);
}
void PlayerControlLoader::setCaptionServiceID(int32_t player, int32_t service) {
  call(setCaptionServiceID_, player, service);
}
void PlayerControlLoader::setDigitalCaptionType(int32_t player, bool digital) {
  call(setDigitalCaptionType_, player, digital);
}
void PlayerControlLoader::enableCaption(int32_t player, bool enable) {
  call(enableCaption_, player, enable);
}
void PlayerControlLoader::setCaptionLanguage(int32_t player, const std::string& language) {
  call(setCaptionLanguage_, player, &language);
}
void PlayerControlLoader::setDeviceId(int32_t player, const std::string& deviceId) {
  call(setDeviceId_, player, &deviceId);
}
void PlayerControlLoader::seek(int32_t player, int64_t position) { call(seek_, player, position); }
void PlayerControlLoader::pause(int32_t player) { call(pause_, player); }
void PlayerControlLoader::resume(int32_t player) { call(resume_, player); }
void PlayerControlLoader::stop(int32_t player) { call(stop_, player); }
int64_t PlayerControlLoader::getDuration(int32_t player) { return call(getDuration_, player); }
int32_t PlayerControlLoader::getDurationStatus(int32_t player) {
  return call(getDurationStatus_, player);
}
int64_t PlayerControlLoader::getPosition(int32_t player) { return call(getPosition_, player); }
bool PlayerControlLoader::isPlaying(int32_t player) { return call(isPlaying_, player); }
bool PlayerControlLoader::isPlayingNotPausing(int32_t player) {
  return call(isPlayingNotPausing_, player);
}
float PlayerControlLoader::getEncodedFrameRate(int32_t player) {
  return call(getEncodedFrameRate_, player);
}
int32_t PlayerControlLoader::getRenderedFrameRate(int32_t player) {
  return call(getRenderedFrameRate_, player);
}
float PlayerControlLoader::getPipelineDroppedFrames(int32_t player) {
  return call(getPipelineDroppedFrames_, player);
}
void PlayerControlLoader::RequestReachedPositionEvent(int32_t player, int64_t positionMs) {
  call(RequestReachedPositionEvent_, player, positionMs);
}
void PlayerControlLoader::SetTimeStampBase(int32_t player, int64_t positionMs, int64_t pts90kHz) {
  call(SetTimeStampBase_, player, positionMs, pts90kHz);
}
int32_t PlayerControlLoader::attachWebGLVideo(int32_t player,
                                              std::shared_ptr<WebGLVideoSink> sink) {
  return call(attachWebGLVideo_, player, &sink);  // the library takes its own reference
}
std::shared_ptr<WebGLVideoSink> PlayerControlLoader::getWebGLVideo(int32_t player) {
  std::shared_ptr<WebGLVideoSink> sink;
  call(getWebGLVideo_, player, &sink);
  return sink;
}
