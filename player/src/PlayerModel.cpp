#include "player/PlayerModel.h"

#include <glib.h>

#include <algorithm>

#include "common/MoxConfig.h"
#include "player/PerformanceMonitor.h"
#include "player/PlayerErrors.h"
#include "player/PlayerSettings.h"
#include "player/ThreadName.h"

namespace player {

namespace ps = playersettings;

PlayerModel::PlayerModel(PipelineListener* listener) : listener_(listener) {}

PlayerModel::~PlayerModel() {
  shutdown();
  if (mainLoop_) g_main_loop_unref(mainLoop_);
  if (context_) g_main_context_unref(context_);
}

std::shared_ptr<GstPlayerPipeline> PlayerModel::pipeline() const {
  std::lock_guard<std::mutex> hold(pipelineHold_);
  return pipeline_;
}

void PlayerModel::start(int32_t colorspaceOutput, bool webGl) {
  context_ = g_main_context_new();
  mainLoop_ = g_main_loop_new(context_, FALSE);
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  {
    std::lock_guard<std::mutex> hold(pipelineHold_);
    pipeline_ = std::make_shared<GstPlayerPipeline>(listener_, colorspaceOutput, webGl, context_);
  }
  GMainLoop* loop = mainLoop_;
  GMainContext* context = context_;
  loopThread_ = std::thread([loop, context] {
    nameThisThread("plr-loop");
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  stopped_ = false;
}

void PlayerModel::shutdown() {
  if (mainLoop_) {
    // The loop may not have started yet: quit it from inside, so the quit is never lost.
    GMainLoop* loop = mainLoop_;
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_quit(loop);
  }
  if (loopThread_.joinable()) loopThread_.join();
  std::shared_ptr<GstPlayerPipeline> gone;
  {
    std::lock_guard<std::recursive_mutex> control(controllerMutex_);
    stopped_ = true;
    std::lock_guard<std::mutex> hold(pipelineHold_);
    gone = std::move(pipeline_);
  }
  // Closed here, outside the locks: a streaming thread may still hold a copy of the pointer
  // for a moment, and must never be the one that tears the graph down.
  if (gone) gone->close();
  gone.reset();
}

void PlayerModel::openPipeline() {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  std::shared_ptr<GstPlayerPipeline> p = pipeline();
  if (p && p->open()) {
    applySettings(*p);
    ++openCount_;
    stopped_ = false;
    return;
  }
  stopOnce();
  listener_->onError(3, kPipelineFailedCode);
}

void PlayerModel::setSource(const std::string& url) {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  std::shared_ptr<GstPlayerPipeline> p = pipeline();
  if (url.empty() || !p) {
    listener_->onError(3, kMissingPipelineCode);
    return;
  }
  if (!p->setSource(url)) {
    stopAfterRejectedSource();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    sourceUrl_ = url;
  }
  listener_->onDurationKnown(p->getDuration());
}

void PlayerModel::stopAfterRejectedSource() {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  std::shared_ptr<GstPlayerPipeline> p = pipeline();
  if (!stopped_ && p) p->stop();
}

void PlayerModel::stopOnce() {
  if (stopped_.exchange(true)) return;
  // The wrapper swaps its graph out under its own short lock and tears it down here, with no
  // lock of ours held, so streaming threads that query the model never block the close.
  if (std::shared_ptr<GstPlayerPipeline> p = pipeline()) p->close();
}

void PlayerModel::pause() {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  if (auto p = pipeline()) p->pause();
}

void PlayerModel::play() {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  auto p = pipeline();
  if (p && !stopped_) p->play();
}

void PlayerModel::setAbrState(int32_t value) {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  if (auto p = pipeline()) p->setAbrState(value);
}

void PlayerModel::seek(int64_t position) {
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  if (auto p = pipeline()) p->seek(position);
}

void PlayerModel::notifyStateChanged(int32_t state) {
  auto p = pipeline();
  int32_t durationStatus = p ? p->getDurationStatus() : 0;
  int64_t position = p ? p->getPosition() : -1;
  int64_t duration = getDuration();
  listener_->onStateChanged(state, position, duration, durationStatus);
}

void PlayerModel::clearLastFrameTime() { listener_->clearLastFrameTime(); }

void PlayerModel::applySettings(GstPlayerPipeline& p) {
  ThresholdSetting low, high;
  int32_t tuning;
  int64_t startPosition;
  std::string audio, subtitle, device;
  bool audioSet, subtitleSet, persistency;
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    auto fromConfig = [](ThresholdSetting& t, const char* b, const char* w, const char* h) {
      if (!t.useDefaults) return;
      t.bitrate = MoxConfig::optionalInt(b, 0, INT32_MIN, INT32_MAX, false);
      t.width = MoxConfig::optionalInt(w, 0, INT32_MIN, INT32_MAX, false);
      t.height = MoxConfig::optionalInt(h, 0, INT32_MIN, INT32_MAX, false);
    };
    fromConfig(low_, ps::kLowBitrate, ps::kLowWidth, ps::kLowHeight);
    low = low_;
    storeThreshold(low_, low.bitrate, low.width, low.height);
    fromConfig(high_, ps::kHighBitrate, ps::kHighWidth, ps::kHighHeight);
    high = high_;
    storeThreshold(high_, high.bitrate, high.width, high.height);
    tuning = maxTuningTimeDefault_ ? 0 : maxTuningTime_;
    maxTuningTime_ = tuning;
    maxTuningTimeDefault_ = false;
    startPosition = std::exchange(startPosition_, 0);
    audio = audioLanguage_;
    audioSet = audioLanguageSet_;
    subtitle = subtitleLanguage_;
    subtitleSet = subtitleLanguageSet_;
    persistency = abrPersistency_;
    device = deviceId_;
  }
  p.setAbrLowThreshold(low.bitrate, low.width, low.height);
  p.setAbrHighThreshold(high.bitrate, high.width, high.height);
  p.setAbrMaxTuningTime(tuning);
  setVolume(volume_);
  bool userMute, overrideMute;
  {
    std::lock_guard<std::recursive_mutex> mute(muteMutex_);
    userMute = userMute_;
    overrideMute = overrideMute_;
  }
  setMute(userMute, overrideMute);
  p.setStartPosition(startPosition);
  if (audioSet) p.setAudioLanguage(audio);
  if (subtitleSet) p.setSubtitleLanguage(subtitle);
  p.setAbrPersistency(persistency);
  p.setDeviceId(device);
}

void PlayerModel::storeThreshold(ThresholdSetting& setting, int32_t bitrate, int32_t width,
                                 int32_t height) {
  if (bitrate < 0 || width < 0 || height < 0) {
    setting.useDefaults = true;
    return;
  }
  setting = ThresholdSetting{bitrate, width, height, false};
}

// --- setters ----------------------------------------------------------------------------------

template <class T>
void PlayerModel::keepSetting(T& field, const T& value) {
  std::lock_guard<std::mutex> hold(settingsLock_);
  field = value;
}

#define SV_FORWARD(call)     \
  if (auto p = pipeline()) { \
    p->call;                 \
  }

void PlayerModel::setCaptionsEnabled(bool value) {
  keepSetting(captionsEnabled_, value);
  SV_FORWARD(setCaptionsEnabled(value))
}
void PlayerModel::setCaptionsPermitted(bool value) {
  keepSetting(captionsPermitted_, value);
  SV_FORWARD(setCaptionsPermitted(value))
}
void PlayerModel::setCaptionAccumulateMode(bool value) {
  keepSetting(captionAccumulateMode_, value);
  SV_FORWARD(setCaptionAccumulateMode(value))
}
void PlayerModel::setCaptionServiceType(bool value) {
  keepSetting(captionServiceTypeFlag_, value);
  SV_FORWARD(setCaptionServiceType(value))
}
void PlayerModel::setCaptionServiceId(uint32_t value) {
  keepSetting(captionServiceId_, value);
  SV_FORWARD(setCaptionServiceId(value))
}
void PlayerModel::setCaptionServiceName(const std::string& value) {
  keepSetting(captionServiceName_, value);
  SV_FORWARD(setCaptionServiceName(value))
}
void PlayerModel::recheckCaptionAvailability() { SV_FORWARD(recheckCaptionAvailability()) }
void PlayerModel::setAudioLanguage(const std::string& value) {
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    audioLanguage_ = value;
    audioLanguageSet_ = true;
  }
  SV_FORWARD(setAudioLanguage(value))
}
void PlayerModel::setSubtitleLanguage(const std::string& value) {
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    subtitleLanguage_ = value;
    subtitleLanguageSet_ = true;
  }
  SV_FORWARD(setSubtitleLanguage(value))
}
void PlayerModel::clearSubtitleLanguage() {
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    subtitleLanguage_.clear();
    subtitleLanguageSet_ = false;
  }
  SV_FORWARD(clearSubtitleLanguage())
}
void PlayerModel::setAbrMaxTuningTime(int32_t value) {
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    maxTuningTime_ = value;
    maxTuningTimeDefault_ = false;
  }
  SV_FORWARD(setAbrMaxTuningTime(value))
}
void PlayerModel::setAbrLowThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height) {
  auto p = pipeline();
  if (!p) return;
  if (mode != kApplyThreshold) {
    std::lock_guard<std::mutex> hold(settingsLock_);
    storeThreshold(low_, bitrate, width, height);
  }
  if (mode != kKeepThreshold) p->setAbrLowThreshold(bitrate, width, height);
}
void PlayerModel::setAbrHighThreshold(int32_t mode, int32_t bitrate, int32_t width,
                                      int32_t height) {
  auto p = pipeline();
  if (!p) return;
  if (mode != kApplyThreshold) {
    std::lock_guard<std::mutex> hold(settingsLock_);
    storeThreshold(high_, bitrate, width, height);
  }
  if (mode != kKeepThreshold) p->setAbrHighThreshold(bitrate, width, height);
}
void PlayerModel::setAbrPersistency(bool value) {
  keepSetting(abrPersistency_, value);
  SV_FORWARD(setAbrPersistency(value))
}
void PlayerModel::setStartPosition(int64_t value) {
  keepSetting(startPosition_, value);
  SV_FORWARD(setStartPosition(value))
}
void PlayerModel::setDeviceId(const std::string& value) {
  keepSetting(deviceId_, value);
  SV_FORWARD(setDeviceId(value))
}
#undef SV_FORWARD

void PlayerModel::setVolume(double value) {
  double x = std::clamp(value, 0.0, 1.0);
  volume_ = x;
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  if (auto p = pipeline()) p->setVolume(x);
}

void PlayerModel::setMute(bool mute, bool override) {
  bool effective;
  {
    std::lock_guard<std::recursive_mutex> hold(muteMutex_);
    if (!overrideMute_) {
      (override ? overrideMute_ : userMute_) = mute;
    } else if (override) {
      overrideMute_ = mute;
    } else {
      return;
    }
    effective = userMute_ || overrideMute_;
  }
  std::lock_guard<std::recursive_mutex> control(controllerMutex_);
  if (auto p = pipeline()) p->setMute(effective);
}

void PlayerModel::setVolumeFromUser(double value) {
  bool overridden;
  {
    std::lock_guard<std::recursive_mutex> hold(muteMutex_);
    overridden = overrideMute_;
  }
  if (overridden) return;
  setVolume(value);
  setMute(false, false);
}

// --- getters ----------------------------------------------------------------------------------

int64_t PlayerModel::getDuration() {
  auto p = pipeline();
  return p ? p->getDuration() : 0;
}
int32_t PlayerModel::getDurationStatus() {
  auto p = pipeline();
  return p ? p->getDurationStatus() : 0;
}
int64_t PlayerModel::getPosition() {
  auto p = pipeline();
  return p ? p->getPosition() : -1;
}
bool PlayerModel::canSeek(int64_t target) {
  auto p = pipeline();
  return p && p->canSeek(target);
}
int32_t PlayerModel::getQos(int32_t kind) {
  auto p = pipeline();
  return p ? p->getQos(kind) : 0;
}
int32_t PlayerModel::getDroppedFrames() {
  auto p = pipeline();
  return p ? p->getDroppedFrames() : 0;
}
int32_t PlayerModel::getQosMessageCount() {
  auto p = pipeline();
  return p ? p->getQosMessageCount() : 0;
}
std::string PlayerModel::getBusinessRules() {
  auto p = pipeline();
  return p ? p->getBusinessRules() : std::string();
}
std::string PlayerModel::getCaptionServiceName() {
  auto p = pipeline();
  return p ? p->getCaptionServiceName() : std::string();
}
bool PlayerModel::getCaptionServiceTypeFlag() {
  auto p = pipeline();
  return p && p->getCaptionServiceTypeFlag();
}
bool PlayerModel::getCaptionsEnabled() {
  auto p = pipeline();
  return p && p->getCaptionsEnabled();
}
bool PlayerModel::getUserMute() {
  std::lock_guard<std::recursive_mutex> hold(muteMutex_);
  return userMute_;
}
bool PlayerModel::getOverrideMute() {
  std::lock_guard<std::recursive_mutex> hold(muteMutex_);
  return overrideMute_;
}
double PlayerModel::getVolume() { return volume_; }
bool PlayerModel::isSourceFinished() {
  auto p = pipeline();
  return p && p->isSourceFinished();
}
std::string PlayerModel::getSourceUrl() {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return sourceUrl_;
}
int64_t PlayerModel::getStartPosition() {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return startPosition_;
}

}  // namespace player
