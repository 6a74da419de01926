#include "session/BandwidthSelector.h"

#include <algorithm>
#include <mutex>

#include "session/SaturatingMath.h"

namespace orbel::abr {
namespace {

std::mutex& tuningMutex() {
  static std::mutex m;
  return m;
}

const SelectorTuning& tuningRecord() {
  static const SelectorTuning t;
  return t;
}

int64_t round64(float x) { return roundToInt64(x); }
int32_t round32(float x) { return roundToInt32(x); }

}  // namespace

SelectorTuning selectorTuning() {
  std::lock_guard lock(tuningMutex());
  return tuningRecord();
}

BandwidthSelector::BandwidthSelector(const std::vector<VariantEntry>* variants,
                                     int32_t levelTargetMs)
    : variants_(variants), levelTarget_(levelTargetMs) {
  const SelectorTuning t = selectorTuning();
  maxStep_ = t.maxStep;
  fastGain_ = t.fastGain;
  slowGain_ = t.slowGain;
  hysteresis_ = t.hysteresis;
  levelGain_ = t.levelGain;
}

BandwidthSelector::Pick BandwidthSelector::pickVariant(int64_t budget) const {
  Pick pick;
  if (variants_ == nullptr || variants_->empty()) return pick;
  pick = {variants_->front().effectiveRate(), variants_->front().name()};
  for (size_t i = 1; i < variants_->size(); ++i) {
    const int64_t rate = (*variants_)[i].effectiveRate();
    if (rate > budget) break;
    pick = {rate, (*variants_)[i].name()};
  }
  return pick;
}

SelectorChoice BandwidthSelector::update(int64_t startBitrate, int32_t referenceMs,
                                         int64_t throughput, int32_t levelMs, int32_t spanMs) {
  if (restart_) {
    restart_ = false;
    Pick start = pickVariant(startBitrate);
    currentBitrate_ = start.bitrate;
    currentName_ = std::move(start.name);
    fast_ = throughput;
    slow_ = throughput;
    lastTiming_ = 0;
  }
  const int64_t lowest = pickVariant(0).bitrate;
  const int32_t span = std::max(spanMs, lastTiming_);
  const int32_t ref = referenceMs != 0 ? referenceMs : defaultReference_;

  const float w = fastGain_ * static_cast<float>(span) / static_cast<float>(ref);
  const int64_t step = std::min(saturatingSub(throughput, fast_), maxStep_);
  int64_t fast = round64(w * static_cast<float>(step) + static_cast<float>(fast_));
  if (fast <= 0) fast = throughput;
  const int64_t floor = truncateToInt64(static_cast<float>(lowest) / (1.0f - hysteresis_));
  if (fast < floor) fast = floor;

  const float g = slowGain_ * static_cast<float>(span) / static_cast<float>(ref);
  int64_t slow = round64(static_cast<float>(slow_) -
                         g * (static_cast<float>(slow_) - static_cast<float>(fast)));
  if (slow <= 0) slow = fast;
  if (slow < floor) slow = floor;

  const Pick up = pickVariant(round64((1.0f - hysteresis_) * static_cast<float>(slow)));
  const Pick down = pickVariant(slow);
  Pick choice;
  if (currentBitrate_ < up.bitrate) {
    choice = up;
  } else if (currentBitrate_ > down.bitrate) {
    choice = down;
  } else {
    choice = {currentBitrate_, currentName_};
  }

  int32_t timing = 0;
  if (slow > 0) {
    const int64_t fetch = saturatingMul(referenceMs, choice.bitrate);
    const int32_t r =
        round32(static_cast<float>(int64_t{referenceMs} + levelMs - levelTarget_) * levelGain_ +
                static_cast<float>(fetch) / static_cast<float>(slow));
    const int64_t capped = std::min<int64_t>(r, int64_t{levelMs} - referenceMs);
    timing = capped > 0 ? static_cast<int32_t>(capped) : 0;
  }

  fast_ = fast;
  slow_ = slow;
  currentBitrate_ = choice.bitrate;
  currentName_ = choice.name;
  lastTiming_ = timing;
  return {std::move(choice.name), timing};
}

}  // namespace orbel::abr
