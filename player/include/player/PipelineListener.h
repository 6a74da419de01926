// How a player's pipeline wrapper and player model reach the player that owns them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/PlayerManagerApi.h"

typedef struct _GstElement GstElement;

namespace player {

// The player states that reach the server (PlayerLibraryState numbers).
enum class ReportedState : int32_t {
  none = 0,
  stopped = 1,
  paused = 2,
  playing = 3,
  buffering = 4,
  ended = 5,
  pausedWaiting = 6,
};

// Word 3 of the creation record (getPlayerOptions).
inline constexpr int32_t kMultithreadedDecoderBit = 1;
inline constexpr int32_t kPerformanceMonitorBit = 2;

class PipelineListener {
 public:
  virtual ~PipelineListener() = default;
  virtual void onBuffering() = 0;
  virtual void onFatalNotification() = 0;
  virtual void onNotification(int32_t status, int32_t payload) = 0;
  virtual void onStarvation() = 0;
  virtual void onDurationKnown(int64_t duration) = 0;
  virtual void onError(int32_t severity, int32_t code) = 0;
  virtual void relayNotification(int32_t status, int32_t payload) = 0;
  virtual void onStateChanged(int32_t state, int64_t position, int64_t duration,
                              int32_t durationStatus) = 0;
  virtual const PlayerCreationRecord* getPlayerOptions() = 0;
  virtual void onFlushed() = 0;
  virtual GstElement* createVideoSink() = 0;
  virtual GstElement* createAudioSink() = 0;
  virtual GstElement* createCaptionSink() = 0;
  virtual void clearLastFrameTime() = 0;
  virtual void stampFrameTime() = 0;
  virtual int64_t frameAge() = 0;
  virtual std::unique_lock<std::recursive_mutex> lockController() = 0;
  virtual void requestStop(bool endOfStream) = 0;
  virtual void onPipelineClosed() = 0;
  virtual void onCaptionServices(int32_t cc608Present, int32_t cc708Present, int32_t serviceCount,
                                 const std::vector<CaptionServiceInfo>& services) = 0;
  virtual bool wantsCaptionServices() = 0;
  virtual std::string getName() = 0;
  virtual int32_t getPlayerId() = 0;
  virtual void setCaptionsEnablement(bool enable) = 0;
  virtual void onTimedMetadata(const std::string& tag, int64_t pts) = 0;
  virtual void onPositionChanged(int32_t value) = 0;
  virtual void onBitrateChanged(int32_t value) = 0;
  virtual void onPlaybackBitrateChanged(int32_t value) = 0;
  virtual void onAudioChangeWithSeek(uint32_t value) = 0;
  virtual void onSubtitles(int32_t kind, const std::string& time,
                           std::shared_ptr<std::vector<uint8_t>> bytes,
                           const std::string& language) = 0;
  virtual void onAbrInfo(const std::string& info) = 0;
};

}  // namespace player
