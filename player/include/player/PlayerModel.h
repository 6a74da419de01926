// The per-player object between the player, its state machine and its pipeline wrapper: owns
// the wrapper and the GLib main loop (on a thread of its own) that runs the wrapper's bus
// watches, keeps every playback setting and writes it into each new pipeline, and offers the
// actions of the state machine.
//
// Locks: `controllerMutex` (recursive) serialises every operation that changes the pipeline;
// the wrapper pointer itself is held by a shared pointer behind a short lock, so that queries
// (taken on GStreamer's streaming threads too) never wait for a pipeline change. `muteMutex`
// is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/GstPlayerPipeline.h"
#include "player/PlayerActions.h"

typedef struct _GMainLoop GMainLoop;

namespace player {

struct ThresholdSetting {
  int32_t bitrate = 0, width = 0, height = 0;
  bool useDefaults = true;
};

class PlayerModel : public PlayerActions {
 public:
  explicit PlayerModel(PipelineListener* listener);
  ~PlayerModel() override;

  void start(int32_t colorspaceOutput, bool webGl);
  void shutdown();
  std::unique_lock<std::recursive_mutex> lockController() {
    return std::unique_lock<std::recursive_mutex>(controllerMutex_);
  }
  // The wrapper (null before start and after shutdown).
  std::shared_ptr<GstPlayerPipeline> pipeline() const;

  // PlayerActions.
  void openPipeline() override;
  void setSource(const std::string& url) override;
  void stopOnce() override;
  void play() override;
  void pause() override;
  void setAbrState(int32_t value) override;
  void seek(int64_t position) override;
  void notifyStateChanged(int32_t state) override;
  void clearLastFrameTime() override;
  void stopAfterRejectedSource();

  // Setters.
  void setCaptionsEnabled(bool value);
  void setCaptionsPermitted(bool value);
  void setCaptionAccumulateMode(bool value);
  void setCaptionServiceType(bool value);
  void setCaptionServiceId(uint32_t value);
  void setCaptionServiceName(const std::string& value);
  void recheckCaptionAvailability();
  void setAudioLanguage(const std::string& value);
  void setSubtitleLanguage(const std::string& value);
  void clearSubtitleLanguage();
  void setAbrMaxTuningTime(int32_t value);
  void setAbrLowThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height);
  void setAbrHighThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height);
  void setAbrPersistency(bool value);
  void setStartPosition(int64_t value);
  void setDeviceId(const std::string& value);
  void setVolume(double value);
  void setMute(bool mute, bool override);
  void setVolumeFromUser(double value);

  // Getters.
  int64_t getDuration();
  int32_t getDurationStatus();
  int64_t getPosition();
  bool canSeek(int64_t target);
  int32_t getQos(int32_t kind);
  int32_t getDroppedFrames();
  int32_t getQosMessageCount();
  std::string getBusinessRules();
  std::string getCaptionServiceName();
  bool getCaptionServiceTypeFlag();
  bool getCaptionsEnabled();
  bool getUserMute();
  bool getOverrideMute();
  double getVolume();
  int32_t getOpenCount() const { return openCount_.load(); }
  bool isSourceFinished();
  bool isStopped() const { return stopped_.load(); }
  std::string getSourceUrl();
  int64_t getStartPosition();

 private:
  void applySettings(GstPlayerPipeline& pipeline);
  void storeThreshold(ThresholdSetting& setting, int32_t bitrate, int32_t width, int32_t height);
  // Stores one setting under settingsLock_ (for the pipeline a later open makes).
  template <class T>
  void keepSetting(T& field, const T& value);

  PipelineListener* listener_;
  std::recursive_mutex controllerMutex_;
  mutable std::mutex pipelineHold_;
  std::shared_ptr<GstPlayerPipeline> pipeline_;
  GMainContext* context_ = nullptr;
  GMainLoop* mainLoop_ = nullptr;
  std::thread loopThread_;

  std::atomic<bool> stopped_{true};
  std::atomic<int32_t> openCount_{0};
  std::mutex settingsLock_;  // the texts and records below
  std::string sourceUrl_;
  bool captionsEnabled_ = false, captionsPermitted_ = false, captionAccumulateMode_ = false,
       captionServiceTypeFlag_ = false;
  uint32_t captionServiceId_ = 0;
  std::string captionServiceName_;
  int64_t startPosition_ = 0;
  bool abrPersistency_ = true;
  ThresholdSetting low_, high_;
  std::string audioLanguage_;
  bool audioLanguageSet_ = false;
  std::string subtitleLanguage_;
  bool subtitleLanguageSet_ = false;
  int32_t maxTuningTime_ = 0;
  bool maxTuningTimeDefault_ = true;
  std::string deviceId_;
  std::atomic<double> volume_{1.0};
  std::recursive_mutex muteMutex_;
  bool userMute_ = false, overrideMute_ = false;
};

}  // namespace player
