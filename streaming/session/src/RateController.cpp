#include "session/RateController.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "session/PcrClock.h"
#include "session/SaturatingMath.h"

namespace orbel::abr {

int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

RateController::RateController(MillisecondClock& clock, PcrClock* streamClock,
                               const RateSettings& settings)
    : clock_(clock),
      streamClock_(streamClock),
      fetchMode_(settings.consumerVariant),
      rateAlgorithm_(settings.modeD == 0 ? 1 : settings.modeD),
      maxTuningTime_(std::max(0, settings.maxTuningTime)),
      startupCredit_(static_cast<int16_t>(settings.controllerValue16 & 0xffff)),
      durations_(kMaxSamples, 2000),
      fragmentStopwatch_(clock),
      levelTarget_(settings.levelTarget) {
  current_ = noneIndex();
  setFragmentDuration(2000);
  if (rateAlgorithm_ == 1)
    selector_ = std::make_unique<BandwidthSelector>(&variants_, levelTarget_);
}

RateController::~RateController() = default;

void RateController::setThroughputListener(std::shared_ptr<ThroughputListener> listener) {
  std::lock_guard lock(phaseMutex_);
  listener_ = std::move(listener);
}

void RateController::addDownloadedMedia(int32_t ms) {
  std::lock_guard lock(levelMutex_);
  downloadedMedia_ = clampToInt32(int64_t{downloadedMedia_} + ms);
}

void RateController::advancePhase(DownloadPhase to) { changeDownloadPhase(phase_, to); }

void RateController::onFragmentDone() {
  std::lock_guard lock(phaseMutex_);
  ++fragmentsSinceChange_;
  switch (phase_) {
    case DownloadPhase::INITIAL_TUNE: advancePhase(DownloadPhase::INITIAL_TUNE_2ND_CHUNK); break;
    case DownloadPhase::INITIAL_TUNE_2ND_CHUNK:
      advancePhase(DownloadPhase::INITIAL_TUNE_3RD_CHUNK);
      break;
    case DownloadPhase::INITIAL_TUNE_3RD_CHUNK:
      advancePhase(DownloadPhase::NORMAL_PLAYBACK);
      if (selector_) selector_->restart();
      break;
    case DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK:
      if (maxTuning() != 0) {
        advancePhase(DownloadPhase::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS);
      } else {
        advancePhase(DownloadPhase::INITIAL_TUNE);
        advancePhase(DownloadPhase::INITIAL_TUNE_2ND_CHUNK);
      }
      break;
    case DownloadPhase::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS:
      if (fragmentsSinceChange_ >= 5) {
        advancePhase(DownloadPhase::NORMAL_PLAYBACK);
        if (selector_) selector_->restart();
      }
      break;
    default: break;
  }
  preferLatest_ = false;
  switchRequested_ = false;
  abortReason_ = 0;
  fragmentInterval_ = static_cast<int32_t>(fragmentStopwatch_.elapsed());
  fragmentStopwatch_.restart();
}

int32_t RateController::durationFromBytes(int64_t bitrate, int32_t bytes) {
  if (bytes <= 0 || bitrate == 0 || constantDuration_) return fragmentDuration_;
  // Widened before the multiplication: bytes x 8000 overflows 32 bits above 268 435 bytes.
  return clampToInt32(int64_t{bytes} * 8000 / bitrate);
}

void RateController::selectLowest() {
  std::lock_guard lock(variantMutex_);
  current_ = 0;  // one past the last (none) when the list is empty
}

int32_t RateController::bufferLevel() {
  std::lock_guard lock(levelMutex_);
  const uint32_t t = now();
  if (creditStart_ == 0) creditStart_ = t;
  const uint32_t elapsed = t - creditStart_;
  int32_t credit = 0;
  if (startupCredit_ > 0 && elapsed <= 30u * static_cast<uint32_t>(startupCredit_)) {
    credit = startupCredit_ - static_cast<int32_t>(elapsed / 30);
  }
  return clampToInt32(int64_t{downloadedMedia_} + pipelineLevel_ + credit);
}

bool RateController::addVariantSample(const std::string& name, int64_t sample) {
  if (sample == 0) return true;
  std::lock_guard lock(variantMutex_);
  for (VariantEntry& e : variants_) {
    if (e.name() == name) {
      e.addSample(sample);
      return true;
    }
  }
  return false;
}

int64_t RateController::variantBitrate(const std::string& name) {
  std::lock_guard lock(variantMutex_);
  for (const VariantEntry& e : variants_) {
    if (e.name() != name) continue;
    const int64_t rate = e.effectiveRate();
    if (rate != 0) return rate;
  }
  return 0;
}

const std::string& RateController::currentName() const {
  static const std::string kNone;
  return hasCurrent() ? variants_[current_].name() : kNone;
}

int64_t RateController::expectedFragmentBytes() {
  std::lock_guard lock(variantMutex_);
  return saturatingMul(variantBitrate(currentName()), fragmentDuration_) / 8000;
}

const RateController::Handler* RateController::nextVariantTable() {
  static const Handler table[6] = {
      &RateController::handleInitialTune,
      &RateController::handleSecondChunk,
      &RateController::handleThirdChunk,
      &RateController::handleChannelChangeFirst,
      &RateController::handleChannelChangeSubsequent,
      &RateController::handleNormalPlayback,
  };
  return table;
}

VariantEntry RateController::nextVariant(bool channelChange, int32_t, int32_t* timingMs) {
  std::lock_guard variantLock(variantMutex_);
  selectorTiming_ = 0;
  lastBudget_ = 0;
  {
    std::lock_guard phaseLock(phaseMutex_);
    if (channelChange && phase_ != DownloadPhase::INITIAL_TUNE) {
      advancePhase(DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK);
      fragmentsSinceChange_ = 0;
    }
    const auto index = static_cast<uint32_t>(phase_);
    if (index < 6) (this->*nextVariantTable()[index])();
  }
  if (timingMs != nullptr) *timingMs = selectorTiming_;
  if (!hasCurrent()) return VariantEntry();
  variants_[current_].clearMarker();
  return variants_[current_];
}

bool RateController::isAtLowest() {
  std::lock_guard lock(variantMutex_);
  return variants_.empty() || currentName() == variants_.front().name();
}

void RateController::preferLatestSample() {
  std::lock_guard lock(phaseMutex_);
  preferLatest_ = true;
}

bool RateController::hasSelection() {
  std::lock_guard lock(variantMutex_);
  return !variants_.empty() && hasCurrent() && !currentName().empty();
}

void RateController::removeVariant(const std::string& name) {
  std::lock_guard lock(variantMutex_);
  std::erase_if(variants_, [&](const VariantEntry& e) { return e.name() == name; });
  selectLowest();
}

void RateController::addDurationSample(int32_t ms) {
  std::lock_guard lock(durationMutex_);
  if (durations_.size() >= kMaxSamples) durations_.pop_front();
  durations_.push_back(ms);
}

void RateController::setPipelineLevel(int32_t levelMs, int32_t consumedMs) {
  std::lock_guard lock(levelMutex_);
  pipelineLevel_ = levelMs;
  if (consumedMs != 0) {
    downloadedMedia_ = clampToInt32(std::max<int64_t>(0, int64_t{downloadedMedia_} - consumedMs));
  }
}

void RateController::clearLevels() {
  std::lock_guard lock(levelMutex_);
  downloadedMedia_ = 0;
  pipelineLevel_ = 0;
}

void RateController::setAbandonAtLowest(bool value) {
  std::lock_guard lock(phaseMutex_);
  abandonAtLowest_ = value;
}

bool RateController::abandonAtLowest() {
  std::lock_guard lock(phaseMutex_);
  return abandonAtLowest_;
}

void RateController::setVariants(const std::vector<StreamDescription>& descriptions, bool marker) {
  std::lock_guard lock(variantMutex_);
  variants_.clear();
  for (const StreamDescription& d : descriptions) {
    if (d.isVariant()) variants_.emplace_back(d.url, marker);
  }
  std::sort(variants_.begin(), variants_.end(), [](const VariantEntry& a, const VariantEntry& b) {
    return a.declaredBitrate() < b.declaredBitrate();
  });
  {
    std::lock_guard phaseLock(phaseMutex_);
    switchCostA_ = 0;
    switchCostB_ = 0;
  }
  selectLowest();
}

void RateController::setFragmentDuration(int32_t ms) {
  {
    std::lock_guard lock(phaseMutex_);
    const int32_t old = fragmentDuration_;
    fragmentDuration_ = ms;
    reserve_ = ms;
    if (ms != old && (phase_ == DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK ||
                      phase_ == DownloadPhase::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS)) {
      channelChangeDeadline_ = static_cast<int32_t>(static_cast<uint32_t>(channelChangeStart_) +
                                                    static_cast<uint32_t>(4 * int64_t{ms}));
    }
    constantDuration_ = false;
  }
  std::lock_guard lock(durationMutex_);
  durations_.assign(kMaxSamples, ms);
}

int32_t RateController::fragmentDuration() {
  std::lock_guard lock(phaseMutex_);
  return fragmentDuration_;
}

void RateController::setNominalDuration(int32_t ms, bool constant) {
  std::lock_guard lock(phaseMutex_);
  fragmentDuration_ = ms;
  reserve_ = ms;
  constantDuration_ = constant;
}

int64_t RateController::averageLocked() const { return exactMean(throughput_); }

int64_t RateController::averageThroughput() {
  std::lock_guard lock(phaseMutex_);
  return averageLocked();
}

void RateController::recordThroughput(int64_t value, int32_t transferMs, LowRateListener* listener,
                                      int32_t latencyMs) {
  // The lowest variant's rate is read first: the variant lock comes before the phase lock.
  int64_t lowest = 0;
  if (listener != nullptr) {
    std::lock_guard lock(variantMutex_);
    if (!variants_.empty()) lowest = variantBitrate(variants_.front().name());
  }
  std::lock_guard lock(phaseMutex_);
  lastTransferTime_ = transferMs;
  const int64_t average = averageLocked();
  if (value <= 0) return;
  if (average / 3 >= value) throughput_.clear();
  if (throughput_.size() >= kMaxSamples) throughput_.pop_front();
  throughput_.push_back(value);
  if (throughput_.size() == kMaxSamples && listener != nullptr) {
    const int64_t now = averageLocked();
    if (now >= lowest && belowLowest_) {
      belowLowest_ = false;
      listener->onLowRate(true);
    } else if (now < lowest && !belowLowest_) {
      belowLowest_ = true;
      listener->onLowRate(false);
    }
  }
  if (latencyMs >= 0) {
    if (latency_.size() >= kMaxSamples) latency_.pop_front();
    latency_.push_back(latencyMs);
  }
  if (listener_) listener_->onThroughput(value, false);
}

bool RateController::switchRequested() {
  std::lock_guard lock(phaseMutex_);
  return switchRequested_;
}

int32_t RateController::abortReason() {
  std::lock_guard lock(phaseMutex_);
  return abortReason_;
}

int32_t RateController::averageDurationSample() {
  std::lock_guard lock(durationMutex_);
  return static_cast<int32_t>(exactMean(durations_));
}

int32_t RateController::latestDurationSample() {
  std::lock_guard lock(durationMutex_);
  return durations_.empty() ? 0 : durations_.back();
}

int32_t RateController::lowestFetchTime() {
  std::lock_guard variantLock(variantMutex_);
  std::lock_guard phaseLock(phaseMutex_);
  const int64_t lowest = variants_.empty() ? 0 : variantBitrate(variants_.front().name());
  const int32_t d = switchRequested_ ? transferDurationEstimate_ : averageDurationSample();
  return fetchTime(lowest, d, averageLocked());
}

void RateController::setMaxTuningTime(int32_t ms) {
  std::lock_guard lock(tuningMutex_);
  maxTuningTime_ = ms;
}

int32_t RateController::maxTuning() {
  std::lock_guard lock(tuningMutex_);
  return maxTuningTime_;
}

VariantEntry RateController::stepDown() {
  std::lock_guard lock(variantMutex_);
  if (hasCurrent() && current_ > 0) --current_;
  return hasCurrent() ? variants_[current_] : VariantEntry();
}

int32_t RateController::markTuneStart() {
  std::lock_guard lock(phaseMutex_);
  tuneStart_ = static_cast<int32_t>(now());
  ++tuneStarts_;
  return tuneStart_;
}

bool RateController::usesSelector() { return rateAlgorithm_ == 1; }

void RateController::setIgnoreStartupReserve(bool value) {
  std::lock_guard lock(phaseMutex_);
  ignoreStartupReserve_ = value;
}

void RateController::setStartupReserveTime(ClockTime time) {
  std::lock_guard lock(phaseMutex_);
  startupReserveTime_ = time;
}

void RateController::setLatencyFactor(int32_t factor, bool suppress) {
  std::lock_guard lock(phaseMutex_);
  latencyFactor_ = factor;
  transferTestsSuppressed_ = suppress;
}

void RateController::raiseSwitchCostA(int32_t bytes) {
  std::lock_guard lock(phaseMutex_);
  switchCostA_ = std::max(switchCostA_, bytes);
}

void RateController::raiseSwitchCostB(int32_t bytes) {
  std::lock_guard lock(phaseMutex_);
  switchCostB_ = std::max(switchCostB_, bytes);
}

int32_t RateController::latencyOverhead() {
  std::lock_guard lock(phaseMutex_);
  return clampToInt32(saturatingMul(exactMean(latency_), latencyFactor_));
}

int32_t RateController::fetchTime(int64_t bitrate, int32_t durationMs, int64_t throughput) {
  if (throughput <= 0) throughput = 1;
  return clampToInt32(
      saturatingAdd(latencyOverhead(), saturatingMul(durationMs, bitrate) / throughput));
}

int32_t RateController::setInitialThroughput(const void* record, uint32_t* size) {
  if (record == nullptr || size == nullptr) {
    if (size != nullptr) *size = sizeof(RateInfoRecord);
    return 2;
  }
  const uint32_t given = *size;
  *size = sizeof(RateInfoRecord);
  if (given < 4) return 1;
  uint32_t version = 0;
  std::memcpy(&version, record, 4);
  if (version != 0) return 3;
  if (given < sizeof(RateInfoRecord)) return 1;
  RateInfoRecord info;
  std::memcpy(&info, record, sizeof info);
  const int64_t value = static_cast<int64_t>(info.throughput);
  std::shared_ptr<ThroughputListener> listener;
  {
    std::lock_guard lock(phaseMutex_);
    advancePhase(value != 0 ? DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK
                            : DownloadPhase::INITIAL_TUNE);
    throughput_.assign(1, value);
    listener = listener_;
  }
  if (listener) listener->onThroughput(value, true);
  return 0;
}

int32_t RateController::queryRateInfo(void* record, uint32_t* size) {
  if (record == nullptr || size == nullptr) {
    if (size != nullptr) *size = sizeof(RateInfoRecord);
    return 2;
  }
  const uint32_t given = *size;
  *size = sizeof(RateInfoRecord);
  if (given < sizeof(RateInfoRecord)) return 1;
  RateInfoRecord info;
  {
    std::lock_guard lock(phaseMutex_);
    info.phase = static_cast<uint32_t>(phase_);
    info.throughput = static_cast<uint64_t>(averageLocked());
  }
  std::memcpy(record, &info, sizeof info);
  return 0;
}

DownloadPhase RateController::phase() {
  std::lock_guard lock(phaseMutex_);
  return phase_;
}

std::vector<int64_t> RateController::throughputSamples() {
  std::lock_guard lock(phaseMutex_);
  return {throughput_.begin(), throughput_.end()};
}

std::vector<VariantEntry> RateController::variants() {
  std::lock_guard lock(variantMutex_);
  return variants_;
}

VariantEntry RateController::current() {
  std::lock_guard lock(variantMutex_);
  return hasCurrent() ? variants_[current_] : VariantEntry();
}

int32_t RateController::reserve() {
  std::lock_guard lock(phaseMutex_);
  return reserve_;
}

int32_t RateController::lastBudget() {
  std::lock_guard lock(variantMutex_);
  return lastBudget_;
}

uint32_t RateController::fragmentsSinceChange() {
  std::lock_guard lock(phaseMutex_);
  return fragmentsSinceChange_;
}

int32_t RateController::downloadedMedia() {
  std::lock_guard lock(levelMutex_);
  return downloadedMedia_;
}

int32_t RateController::pipelineLevel() {
  std::lock_guard lock(levelMutex_);
  return pipelineLevel_;
}

int32_t RateController::transferDurationEstimate() {
  std::lock_guard lock(phaseMutex_);
  return transferDurationEstimate_;
}

int32_t RateController::channelChangeDeadline() {
  std::lock_guard lock(phaseMutex_);
  return channelChangeDeadline_;
}

}  // namespace orbel::abr
