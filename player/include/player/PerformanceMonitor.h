// Watches how many frames a playing player loses and, when the loss is too high for the
// bitrate being played, lowers the player's adaptive upper limit to the next lower video
// variant (without storing it as the user's limit). While a monitor exists the player hands
// it every request to set an adaptive threshold, and the monitor decides how it is applied.
//
// One measurement per period (seconds, from the configuration; at least 1 because elapsed
// time is counted in whole seconds): the loss over the window, per second, against the
// expected frame rate, compared with the tolerated loss for the bitrate.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "player/TrackLists.h"

namespace player {

// Where an ABR threshold goes: kept for the next pipeline (the model's settings), given to the
// running pipeline, or both. The modes are the int32 of the threshold calls.
enum AbrThresholdMode : int32_t {
  kKeepThreshold = 0,
  kApplyThreshold = 1,
  kKeepAndApplyThreshold = 2,
};

// The player as the monitor sees it.
class PerformanceMonitorListener {
 public:
  virtual ~PerformanceMonitorListener() = default;
  // The four loss counters; the monitor uses their sum.
  virtual int32_t qosMessageCount() = 0;
  virtual int32_t frameSinkDroppedFrames() = 0;
  virtual int32_t rendererDroppedFrames() = 0;
  virtual int32_t elementDroppedFrames() = 0;
  // `mode` is an AbrThresholdMode.
  virtual void applyAbrHighThreshold(int32_t mode, int32_t bitrate, int32_t width,
                                     int32_t height) = 0;
  virtual void applyAbrLowThreshold(int32_t mode, int32_t bitrate, int32_t width,
                                    int32_t height) = 0;
};

class PerformanceMonitor {
 public:
  // `nowUs` is the wall clock in microseconds (null: the system clock).
  explicit PerformanceMonitor(std::weak_ptr<PerformanceMonitorListener> listener,
                              std::function<int64_t()> nowUs = nullptr);
  ~PerformanceMonitor();
  PerformanceMonitor(const PerformanceMonitor&) = delete;
  PerformanceMonitor& operator=(const PerformanceMonitor&) = delete;

  // Starts the measuring thread (stopping an earlier one first).
  void start();
  // Ends the thread and clears the loss totals and the cap.
  void stop();
  bool running() const;

  // The track-list document: its enabled video variants, by bitrate.
  void onAbrInfo(const std::string& text);
  // Bits per second.
  void setPlaybackBitrate(int32_t bitsPerSecond);
  void setExpectedFrameRate(float rate);
  void onHighThreshold(int32_t bitrate, int32_t width, int32_t height);
  void onLowThreshold(int32_t bitrate, int32_t width, int32_t height);

  // One period's work, as the thread does it at each time-out: measure, and cap when the
  // loss is too high. Returns whether it capped.
  bool runPeriod();
  int32_t cap() const;
  int32_t periodSeconds() const { return periodSeconds_; }
  // The tolerated loss in percent for a bitrate (in the unit of the playback bitrate / 1000).
  static int32_t toleratedLoss(int32_t bitrate);

 private:
  bool measure();
  bool capDown();
  void loop();
  int64_t now() const;

  mutable std::recursive_mutex mutex_;
  std::condition_variable_any wake_;
  bool running_ = false;
  int32_t playbackBitrate_ = 0;
  int32_t periodSeconds_ = 10;
  int32_t cap_ = -1;
  int32_t lossTotal_ = 0;
  int32_t previousLossTotal_ = 0;
  float expectedFrameRate_ = 0.0f;
  std::optional<int64_t> windowStart_;
  std::weak_ptr<PerformanceMonitorListener> listener_;
  std::map<int32_t, VideoTrack> variants_;
  std::function<int64_t()> nowUs_;
  std::thread worker_;
  uint64_t wakeCount_ = 0;
};

}  // namespace player
