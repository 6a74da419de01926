#include "player/PerformanceMonitor.h"

#include <chrono>
#include <climits>

#include "common/MoxConfig.h"
#include "player/PlayerSettings.h"
#include "player/ThreadName.h"

namespace player {

namespace {

// Upper bound of a bitrate range (exclusive) and the loss in percent tolerated below it.
struct LossBound {
  int32_t bound;
  int32_t percent;
};
constexpr LossBound kLossTable[] = {
    {0, 0}, {2000, 25}, {4000, 15}, {6000, 10}, {8000, 5}, {10000, 2}, {INT32_MAX, 1},
};

}  // namespace

int32_t PerformanceMonitor::toleratedLoss(int32_t bitrate) {
  for (const LossBound& entry : kLossTable)
    if (entry.bound > bitrate) return entry.percent;
  return -1;  // no entry
}

PerformanceMonitor::PerformanceMonitor(std::weak_ptr<PerformanceMonitorListener> listener,
                                       std::function<int64_t()> nowUs)
    : listener_(std::move(listener)), nowUs_(std::move(nowUs)) {
  periodSeconds_ = MoxConfig::optionalInt(playersettings::kMonitorPeriod,
                                          playersettings::kMonitorPeriodDefault, INT_MIN, INT_MAX);
  // Elapsed time is counted in whole seconds: a shorter period could measure over 0 s.
  if (periodSeconds_ < 1) periodSeconds_ = 1;
}

PerformanceMonitor::~PerformanceMonitor() {
  stop();
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  variants_.clear();
  listener_.reset();
}

int64_t PerformanceMonitor::now() const {
  if (nowUs_) return nowUs_();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void PerformanceMonitor::start() {
  stop();  // an earlier worker ends first (it needs the mutex to wake up)
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  running_ = true;
  worker_ = std::thread([this] {
    nameThisThread("plr-perf");
    loop();
  });
}

void PerformanceMonitor::stop() {
  std::thread worker;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    running_ = false;
    windowStart_.reset();
    ++wakeCount_;
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  if (worker.joinable()) worker.detach();
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  previousLossTotal_ = 0;
  lossTotal_ = 0;
  cap_ = -1;
}

bool PerformanceMonitor::running() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return running_;
}

void PerformanceMonitor::loop() {
  std::unique_lock<std::recursive_mutex> hold(mutex_);
  lossTotal_ = 0;
  previousLossTotal_ = 0;
  while (running_) {
    const uint64_t seen = wakeCount_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(periodSeconds_);
    const bool woken = wake_.wait_until(hold, deadline, [&] { return wakeCount_ != seen; });
    if (!woken && running_ && measure()) capDown();
  }
}

bool PerformanceMonitor::runPeriod() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return measure() && capDown();
}

bool PerformanceMonitor::measure() {
  std::shared_ptr<PerformanceMonitorListener> listener = listener_.lock();
  if (!listener) return false;
  lossTotal_ = static_cast<int32_t>(static_cast<uint32_t>(listener->qosMessageCount()) +
                                    static_cast<uint32_t>(listener->frameSinkDroppedFrames()) +
                                    static_cast<uint32_t>(listener->rendererDroppedFrames()) +
                                    static_cast<uint32_t>(listener->elementDroppedFrames()));
  bool tooHigh = false;
  const int64_t t = now();
  if (windowStart_) {
    const int64_t elapsedSeconds = (t - *windowStart_) / 1000000;
    // No decision without a frame rate, or over a window shorter than a second (the
    // period is at least one): the window stays open.
    if (expectedFrameRate_ == 0.0f || elapsedSeconds <= 0) return false;
    const uint32_t lost =
        static_cast<uint32_t>(lossTotal_) - static_cast<uint32_t>(previousLossTotal_);
    const float rate = static_cast<float>(lost) / static_cast<float>(elapsedSeconds);
    const float percent = rate / expectedFrameRate_ * 100.0f;
    const int32_t tolerated = toleratedLoss(playbackBitrate_);
    tooHigh = tolerated >= 0 && percent >= static_cast<float>(tolerated);
  }
  windowStart_ = t;
  previousLossTotal_ = lossTotal_;
  return tooHigh;
}

bool PerformanceMonitor::capDown() {
  if (variants_.size() < 2) return false;
  auto playing = variants_.find(playbackBitrate_);
  if (playing == variants_.end() || playing == variants_.begin()) return false;
  std::shared_ptr<PerformanceMonitorListener> listener = listener_.lock();
  if (!listener) return false;
  cap_ = std::prev(playing)->first;
  listener->applyAbrHighThreshold(kApplyThreshold, cap_, 0, 0);
  return true;
}

int32_t PerformanceMonitor::cap() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return cap_;
}

void PerformanceMonitor::onAbrInfo(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  variants_.clear();
  std::string audioLanguage, subtitleLanguage;
  auto video = std::make_shared<VideoTrackList>();
  auto audio = std::make_shared<LanguageTrackList>();
  auto subtitles = std::make_shared<LanguageTrackList>();
  if (!parseTrackListsJson(text, audioLanguage, subtitleLanguage, video, audio, subtitles)) return;
  for (const VideoTrack& track : *video)
    if (track.isEnabled) variants_.emplace(track.bitrate, track);
}

void PerformanceMonitor::setPlaybackBitrate(int32_t bitsPerSecond) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const int32_t bitrate = bitsPerSecond / 1000;
  if (bitrate == playbackBitrate_) return;
  playbackBitrate_ = bitrate;
  windowStart_.reset();
  ++wakeCount_;
  wake_.notify_all();
}

void PerformanceMonitor::setExpectedFrameRate(float rate) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  expectedFrameRate_ = rate;
  windowStart_.reset();
  ++wakeCount_;
  wake_.notify_all();
}

void PerformanceMonitor::onHighThreshold(int32_t bitrate, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<PerformanceMonitorListener> listener = listener_.lock();
  if (!listener) return;
  if (cap_ == -1 || (bitrate < cap_ && bitrate != 0)) {
    listener->applyAbrHighThreshold(kKeepAndApplyThreshold, bitrate, width, height);
    variants_.clear();
    windowStart_.reset();
    ++wakeCount_;
    wake_.notify_all();
  } else {
    // Kept for the next pipeline; the cap stays in force.
    listener->applyAbrHighThreshold(kKeepThreshold, bitrate, width, height);
  }
}

void PerformanceMonitor::onLowThreshold(int32_t bitrate, int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::shared_ptr<PerformanceMonitorListener> listener = listener_.lock();
  if (!listener) return;
  listener->applyAbrLowThreshold(kKeepAndApplyThreshold, bitrate, width, height);
  variants_.clear();
  windowStart_.reset();
  ++wakeCount_;
  wake_.notify_all();
}

}  // namespace player
