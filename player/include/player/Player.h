// One playback instance: it owns its player model (with the pipeline and its GLib main loop),
// its state machine and worker, its monitor thread, the optional performance monitor and
// renderer link; it is the pipeline's listener, runs the video frame path and the caption
// sink on GStreamer's streaming threads, and turns the manager's requests into state-machine
// events or settings of the model. Reports go out through RendererPipelineCallbacks only.
//
// Life: constructed → initialise (all threads running) → shutdown (every thread joined; the
// model, shut down, and the machine, ended, stay until the player goes, so that a request
// racing with the shutdown finds objects that do nothing) → destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gsttsp/TspEntries.h"
#include "kestrix/PlayerManagerApi.h"
#include "player/CaptionWindowTable.h"
#include "player/PerformanceMonitor.h"
#include "player/PipelineListener.h"
#include "player/PlayerModel.h"
#include "player/PlayerStateMachine.h"
#include "player/RendererPipelineCallbacks.h"

typedef struct _GstSample GstSample;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstCaps GstCaps;

namespace ipc {
class IPCReceiver;
}

namespace player {

// The kind of createPlayer whose pictures go to an attached frame sink (the WebGL video).
inline constexpr int32_t kFrameSinkPlayerKind = 0;

// The colour formats of the video output, as the streaming element's "colorspace_output"
// codes them.
inline constexpr int32_t kColourFormatYuy2 = TSP_COLOUR_YUY2;  // packed 4:2:2, 16 bits a pixel
inline constexpr int32_t kColourFormatI420 = TSP_COLOUR_I420;  // planar 4:2:0, 12 bits a pixel
inline constexpr int32_t kColourFormatBgra = TSP_COLOUR_BGRX;  // 32 bits a pixel

struct PlayerSetup {
  int32_t handle = 0;
  // The creation flag of createPlayer: kFrameSinkPlayerKind sends pictures to an attached
  // frame sink.
  int32_t kind = 1;
  PlayerCreationRecord record;
  int32_t colorspaceOutput = kColourFormatYuy2;
  // The monotonic time in nanoseconds (null: gst_util_get_timestamp).
  std::function<int64_t()> clock;
  // The wall clock of the performance monitor in microseconds (null: the system clock).
  std::function<int64_t()> monitorClock;
  // The monitor thread's periodic check (tests that call checkPlayback themselves turn it off).
  bool monitorThread = true;
};

class Player : public PipelineListener,
               public PerformanceMonitorListener,
               public std::enable_shared_from_this<Player> {
 public:
  Player(PlayerSetup setup, std::shared_ptr<RendererPipelineCallbacks> callbacks);
  ~Player() override;

  // Builds the working parts, in this order: the performance monitor (word 3 bit 1), the
  // model with its loop thread, the renderer link (word 1), the state machine with its
  // worker, the monitor thread. Once, right after construction, on a player held by a shared
  // pointer; nothing after shutdown.
  void initialise();
  // Stops the producers of work first (monitor thread, renderer link), then the model, then
  // the state machine, joining every thread. A second call does nothing.
  void shutdown();
  bool isShutDown() const;

  // Operations: each queues an event or passes a setting on; none waits for its effect.
  void startPlayback(const std::string& url);
  void start(const std::string& url, bool autoStart);  // posts the start event only
  void pause();
  void resume();
  void seek(int64_t position);
  bool canSeek(int64_t position);
  void stop(bool endOfStream);
  void setAutoStart(bool autoStart) { autoStart_ = autoStart; }
  bool getAutoStart() const { return autoStart_.load(); }
  void setColourFormat(int32_t format) { setup_.colorspaceOutput = format; }
  void setVolume(double volume);
  double getVolume();
  void setMute(bool mute, bool fromRenderer);
  bool getMute();
  void setDeviceId(const std::string& id);
  void setStartPosition(int64_t position);
  void setAbrPersistency(bool value);
  void setAbrMaxTuningTime(int32_t value);
  void setAbrLowThreshold(int32_t bitrate, int32_t width, int32_t height);
  void setAbrHighThreshold(int32_t bitrate, int32_t width, int32_t height);
  void setAudioLanguage(const std::string& language);
  void enableSubtitles(const std::string& language);
  void disableSubtitles();
  void enableCaption(bool enable);
  bool getCaptionsEnabled();
  bool getCaptionsPermitted() const { return captionsPermitted_.load(); }
  void resetCaptionsList();
  void setCaptionAccumulateMode(bool accumulate);
  void setCaptionLanguage(const std::string& language);
  std::string getCaptionServiceName();
  void setCaptionServiceID(uint32_t service);
  void setDigitalCaptionType(bool digital);
  bool getDigitalCaptionType();
  int32_t getQOSPerType(int32_t type);
  std::string getBusinessRules();
  bool isSourceFinished();
  int64_t getDuration();
  int32_t getDurationStatus();
  int64_t getPosition();
  bool isPlaying() const;
  bool isPlayingNotPausing() const;
  int32_t getHandle() const { return setup_.handle; }
  PerformanceMonitor* performanceMonitor() { return monitor_.get(); }

  // The monitor thread's periodic work: a starved player whose pictures stopped for 3.75
  // frame durations goes buffering; a buffering player whose source has finished stops.
  void checkPlayback();
  void stopMonitor();
  // Counts of the events the player has posted, by event (for tests and diagnostics).
  int postedCount(PlayerEventId id) const;

  bool requestReachedPositionEvent(int64_t positionMs);
  void setTimeStampBase(int64_t positionMs, int64_t pts90kHz);
  void attachWebGLVideo(std::shared_ptr<WebGLVideoSink> sink);
  std::shared_ptr<WebGLVideoSink> getWebGLVideo();
  float getEncodedFrameRate() const { return encodedFrameRate_.load(); }
  int32_t getFrameRate() const { return frameRate_.load(); }
  int32_t getRenderedFrameRate();
  int32_t getPipelineDroppedFrames();
  int32_t lastReportedState() const { return lastReportedState_.load(); }
  ReportedState reportedState() const {
    return static_cast<ReportedState>(lastReportedState_.load());
  }
  bool isWebGL() const { return isWebGL_; }
  bool flushPending() const { return flushed_.load(); }
  // Caption windows wait to go out with the next picture.
  bool captionUpdatePending() const { return captionUpdatePending_.load(); }
  // Caption buffers the caption sink has handled.
  int captionBuffersHandled() const { return captionBuffersHandled_.load(); }
  bool hasRendererLink() const;
  PlayerModel& model() { return *model_; }
  bool hasModel() const { return model_ != nullptr; }
  bool hasMonitorThread() const;
  PlayerStateMachine& machine() { return *machine_; }
  RendererPipelineCallbacks& callbacks() { return *callbacks_; }

  // The renderer link's three methods.
  void a(bool mute);
  void frameDropped();
  void renderedFrameRateChanged(int32_t rate);

  // The sink callbacks.
  void processVideoSample(GstSample* sample);
  void onVideoEndOfStream();
  void onCaptionSample(GstSample* sample);

  // PipelineListener.
  void onBuffering() override;
  void onFatalNotification() override;
  void onNotification(int32_t status, int32_t payload) override;
  void onStarvation() override;
  void onDurationKnown(int64_t duration) override;
  void onError(int32_t severity, int32_t code) override;
  void relayNotification(int32_t status, int32_t payload) override;
  void onStateChanged(int32_t state, int64_t position, int64_t duration,
                      int32_t durationStatus) override;
  const PlayerCreationRecord* getPlayerOptions() override { return &setup_.record; }
  void onFlushed() override;
  GstElement* createVideoSink() override;
  GstElement* createAudioSink() override;
  GstElement* createCaptionSink() override;
  void clearLastFrameTime() override;
  void stampFrameTime() override;
  int64_t frameAge() override;
  std::unique_lock<std::recursive_mutex> lockController() override;
  void requestStop(bool endOfStream) override;
  void onPipelineClosed() override;
  void onCaptionServices(int32_t cc608Present, int32_t cc708Present, int32_t serviceCount,
                         const std::vector<CaptionServiceInfo>& services) override;
  bool wantsCaptionServices() override { return captionsPermitted_.load(); }
  std::string getName() override;
  int32_t getPlayerId() override { return setup_.handle; }
  void setCaptionsEnablement(bool enable) override;
  void onTimedMetadata(const std::string& tag, int64_t pts) override;
  void onPositionChanged(int32_t value) override;
  void onBitrateChanged(int32_t value) override;
  void onPlaybackBitrateChanged(int32_t value) override;
  void onAudioChangeWithSeek(uint32_t value) override;
  void onSubtitles(int32_t kind, const std::string& time,
                   std::shared_ptr<std::vector<uint8_t>> bytes,
                   const std::string& language) override;
  void onAbrInfo(const std::string& info) override;

  // PerformanceMonitorListener.
  int32_t qosMessageCount() override;
  int32_t frameSinkDroppedFrames() override;
  int32_t rendererDroppedFrames() override;
  int32_t elementDroppedFrames() override;
  void applyAbrHighThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height) override;
  void applyAbrLowThreshold(int32_t mode, int32_t bitrate, int32_t width, int32_t height) override;

 private:
  void post(PlayerEvent event);
  void post(PlayerEventId id) { post(PlayerEvent{id, {}, 0}); }
  void monitorLoop();
  bool onNewVideoBuffer(GstBuffer* buffer, GstCaps* caps);
  void noteFrameArrival();
  void startRendererLink();
  void stopRendererLink();
  int64_t now() const;

  PlayerSetup setup_;
  const bool isWebGL_;
  std::shared_ptr<RendererPipelineCallbacks> callbacks_;
  std::shared_ptr<PlayerModel> model_;
  std::unique_ptr<PlayerStateMachine> machine_;
  std::shared_ptr<PerformanceMonitor> monitor_;
  mutable std::mutex playerLock_;  // initialise and shutdown
  bool shutDown_ = false;
  std::atomic<bool> autoStart_{true};
  std::atomic<int64_t> lastSeekOrigin_{0};
  std::mutex languagesLock_;
  std::string audioLanguage_, subtitleLanguage_;
  std::atomic<int> posted_[kPlayerEventCount] = {};

  // The monitor thread and its stop latch.
  std::mutex monitorLock_;
  std::condition_variable monitorWake_;
  bool monitorStopRequested_ = false;
  std::mutex monitorStopLock_;
  bool monitorStopped_ = false;
  std::thread monitorThread_;

  std::recursive_mutex frameMutex_;
  std::atomic<int32_t> frameRate_{0};
  std::atomic<float> encodedFrameRate_{0.0f};
  std::atomic<bool> flushed_{false};
  std::mutex frameTimeLock_;
  int64_t lastFrameTime_ = -1;
  std::atomic<bool> starving_{false};
  std::atomic<int32_t> lastReportedState_{0};
  std::atomic<int64_t> targetPosition_{0}, targetTicks_{0}, timestampBase_{0};
  std::atomic<bool> targetArmed_{false};
  std::atomic<bool> captionsPermitted_{false};

  std::recursive_mutex captionDeliveryMutex_;
  CaptionWindowTable captionWindows_;
  std::atomic<bool> captionUpdatePending_{false};
  std::atomic<int> captionBuffersHandled_{0};
  std::mutex webGLLock_;
  std::shared_ptr<WebGLVideoSink> webGLVideo_;

  mutable std::mutex linkLock_;
  std::shared_ptr<ipc::IPCReceiver> linkReceiver_;
  std::thread linkThread_;
  std::mutex renderedRateLock_;
  int32_t renderedFrameRate_ = 0;
  std::mutex rendererDroppedLock_;
  int32_t rendererDroppedFrames_ = 0;
};

}  // namespace player
