// The part of a player built so far: it owns the player model and the state machine, is the
// pipeline's listener, runs the video frame path and the caption sink on GStreamer's streaming
// threads, and serves the renderer link. Reports go out through RendererPipelineCallbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kestrix/PlayerManagerApi.h"
#include "player/CaptionWindowTable.h"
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

struct PlayerSetup {
  int32_t handle = 0;
  // The creation flag of createPlayer: 0 sends pictures to an attached frame sink.
  int32_t kind = 1;
  PlayerCreationRecord record;
  int32_t colorspaceOutput = 2;
  // The monotonic time in nanoseconds (null: gst_util_get_timestamp).
  std::function<int64_t()> clock;
};

class Player : public PipelineListener, public std::enable_shared_from_this<Player> {
 public:
  Player(PlayerSetup setup, std::shared_ptr<RendererPipelineCallbacks> callbacks);
  ~Player() override;

  // Starts the model and the state machine, and the renderer link when a renderer draws the
  // player. Called once, right after construction (the player must be held by a shared pointer).
  void initialise();
  void shutdown();

  // Operations (each only queues an event).
  void start(const std::string& url, bool autoStart);
  void pause();
  void resume();
  void seek(int64_t position);
  void stop(bool endOfStream);
  void setMute(bool mute, bool fromRenderer);
  void setCaptionsPermitted(bool permitted);

  bool requestReachedPositionEvent(int64_t positionMs);
  void setTimeStampBase(int64_t positionMs, int64_t pts90kHz);
  void attachWebGLVideo(std::shared_ptr<WebGLVideoSink> sink);
  std::shared_ptr<WebGLVideoSink> getWebGLVideo();
  float getEncodedFrameRate() const { return encodedFrameRate_.load(); }
  int32_t getFrameRate() const { return frameRate_.load(); }
  int32_t getRenderedFrameRate();
  int32_t rendererDroppedFrames();
  int32_t getPipelineDroppedFrames();
  int32_t lastReportedState() const { return lastReportedState_.load(); }
  bool isWebGL() const { return isWebGL_; }
  bool flushPending() const { return flushed_.load(); }
  bool hasRendererLink() const;
  PlayerModel& model() { return *model_; }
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

 private:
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
  std::mutex webGLLock_;
  std::shared_ptr<WebGLVideoSink> webGLVideo_;

  mutable std::mutex linkLock_;
  std::shared_ptr<ipc::IPCReceiver> linkReceiver_;
  std::thread linkThread_;
  std::mutex renderedRateLock_;
  int32_t renderedFrameRate_ = 0;
  std::mutex rendererDroppedLock_;
  int32_t rendererDroppedFrames_ = 0;
  bool shutDown_ = false;
};

}  // namespace player
