// The rate controller's decisions: the abandon tests of a running transfer, the next-variant
// handlers of each download phase, the variant walk, and the request horizon.

#include <algorithm>

#include "session/PcrClock.h"
#include "session/RateController.h"
#include "session/TransferSlots.h"

namespace orbel::abr {
namespace {

// A clock value moved by a signed count, wrapping as the 32-bit clock does.
int32_t wrappingSum(int32_t clockValue, int64_t ms) {
  return static_cast<int32_t>(static_cast<uint32_t>(clockValue) + static_cast<uint32_t>(ms));
}

}  // namespace

int32_t RateController::startupReserve() {
  int32_t value = 0;
  if (streamClock_ == nullptr || !streamClock_->hasReference()) {
    std::lock_guard lock(phaseMutex_);
    if (startupReserveTime_.isValid()) {
      value = clampToInt32(startupReserveTime_.toMilliseconds());
    } else {
      value = std::max(startupCredit_, fragmentDuration_ / 2);
    }
  }
  if (value != 0) {
    std::lock_guard lock(levelMutex_);
    creditStart_ = 0;
  }
  return value;
}

bool RateController::selectorActive() {
  std::lock_guard lock(phaseMutex_);
  return phase_ == DownloadPhase::NORMAL_PLAYBACK && selector_ != nullptr;
}

int32_t RateController::currentFetchTime(int64_t throughput) {
  std::lock_guard lock(variantMutex_);
  const int32_t d = switchRequested_ ? transferDurationEstimate_ : averageDurationSample();
  return fetchTime(variantBitrate(currentName()), d, throughput);
}

int32_t RateController::bytesFetchTime(int32_t bytes, int64_t throughput) {
  if (throughput <= 0) throughput = 1;
  return clampToInt32(int64_t{latencyOverhead()} + int64_t{bytes} * 8000 / throughput);
}

// --- next-variant handlers (run by nextVariant with both locks held) ---

void RateController::handleInitialTune() { selectLowest(); }
void RateController::handleSecondChunk() { budgetHandler(fragmentDuration_ / 3); }
void RateController::handleThirdChunk() { budgetHandler((fragmentDuration_ / 3) * 2); }
void RateController::handleNormalPlayback() { budgetHandler(fragmentDuration_); }

void RateController::budgetHandler(int32_t reserve) {
  reserve_ = reserve;
  int64_t budget = int64_t{bufferLevel()} - reserve;
  if (!ignoreStartupReserve_) budget -= startupReserve();
  int64_t throughput = averageLocked();
  if (preferLatest_) {
    if (throughput_.empty()) {
      selectLowest();
      return;
    }
    throughput = std::min(throughput_.back(), throughput);
  }
  selectVariant(clampToInt32(budget), throughput);
}

void RateController::handleChannelChangeFirst() {
  if (streamClock_ == nullptr || !streamClock_->hasReference()) {
    std::lock_guard lock(levelMutex_);
    creditStart_ = 0;
  }
  const int32_t x = maxTuning();
  channelChangeStart_ = static_cast<int32_t>(now());
  channelChangeDeadline_ =
      wrappingSum(channelChangeStart_, 5 * int64_t{fragmentDuration_} - reserve_);
  if (x == 0 || throughput_.empty()) {
    selectLowest();
    return;
  }
  // Clock values wrap: the time since the tune start is their 32-bit difference.
  const int64_t sinceTune = static_cast<int32_t>(now() - static_cast<uint32_t>(tuneStart_));
  selectVariant(clampToInt32(x - sinceTune), averageLocked());
}

void RateController::handleChannelChangeSubsequent() {
  const int32_t x = maxTuning();
  const int32_t level = bufferLevel();
  if (level != 0) {
    int64_t share = static_cast<int32_t>(static_cast<uint32_t>(channelChangeDeadline_) - now());
    if (share > 0) {
      // The fragments left of the five after a change; a change entered through
      // setInitialThroughput late in a session may have counted five or more already.
      const int64_t left = std::max<int64_t>(1, 5 - int64_t{fragmentsSinceChange_});
      share /= left;
    }
    int64_t budget = std::min<int64_t>({level, share, fragmentDuration_});
    if (!ignoreStartupReserve_) {
      const int32_t sr = startupReserve();
      if (sr > 0) budget -= sr;
    }
    selectVariant(clampToInt32(budget), averageLocked());
    lastBudget_ = clampToInt32(budget);
    return;
  }
  if (preferLatest_) throughput_.clear();
  if (!throughput_.empty()) {
    selectVariant(x, averageLocked());
    lastBudget_ = fragmentDuration_;
  } else {
    selectLowest();
  }
}

void RateController::selectVariant(int32_t budget, int64_t throughput) {
  std::lock_guard variantLock(variantMutex_);
  std::lock_guard phaseLock(phaseMutex_);
  if (selectorActive() && !switchRequested_ && !variants_.empty()) {
    int32_t level;
    {
      std::lock_guard lock(levelMutex_);
      level = clampToInt32(int64_t{downloadedMedia_} + pipelineLevel_);
    }
    const int32_t span = std::max(lastTransferTime_, fragmentInterval_);
    const int64_t sample = !throughput_.empty() && throughput_.back() > 0 ? throughput_.back() : 1;
    const SelectorChoice choice = selector_->update(variantBitrate(currentName()),
                                                    latestDurationSample(), sample, level, span);
    selectorTiming_ = choice.timingMs;
    for (size_t i = 0; i < variants_.size(); ++i) {
      if (variants_[i].name() == choice.name) {
        current_ = i;
        break;
      }
    }
    return;
  }
  lastSelection_.count += 1;
  lastSelection_.budget = budget;
  lastSelection_.throughput = throughput;
  if (budget <= 0) {
    selectLowest();
    lastSelection_.chosen = current_;
    lastSelection_.fetchTimeMs = hasCurrent() ? currentFetchTime(throughput) : 0;
    return;
  }
  const size_t previous = current_;
  const int64_t previousRate =
      previous < variants_.size() ? variantBitrate(variants_[previous].name()) : 0;
  if (abortReason_ != 1) current_ = noneIndex();
  int64_t extra = 0;
  if (switchCostA_ != 0) extra += bytesFetchTime(switchCostA_, throughput);
  if (switchCostB_ != 0) extra += bytesFetchTime(switchCostB_, throughput);
  if (switchCostA_ == 0 && switchCostB_ == 0) extra = 250;
  if (current_ > variants_.size()) current_ = noneIndex();
  while (current_ != 0) {
    --current_;
    const int32_t t = currentFetchTime(throughput);
    const int64_t available = budget - (variants_[current_].marker() ? extra : 0);
    bool accept;
    if (previous < variants_.size() && current_ > previous) {
      accept = available >= t && int64_t{fragmentDuration_} - t + available >=
                                     fetchTime(previousRate, fragmentDuration_, throughput);
    } else {
      accept = t <= available;
    }
    if (accept) break;
  }
  lastSelection_.chosen = current_;
  lastSelection_.fetchTimeMs = hasCurrent() ? currentFetchTime(throughput) : 0;
}

SelectionRecord RateController::lastSelection() {
  std::lock_guard lock(variantMutex_);
  return lastSelection_;
}

// --- abandon tests ---

const RateController::AbandonTest* RateController::abandonTable() {
  static const AbandonTest table[6] = {
      &RateController::initialAbandonTest,     &RateController::fullAbandonTest,
      &RateController::fullAbandonTest,        &RateController::abandonWithoutUpswitch,
      &RateController::abandonWithoutUpswitch, &RateController::fullAbandonTest,
  };
  return table;
}

bool RateController::shouldAbandon(uint32_t received, int32_t elapsedMs, uint32_t total,
                                   int32_t limitMs, TransferSlots& slots) {
  std::lock_guard variantLock(variantMutex_);
  std::lock_guard phaseLock(phaseMutex_);
  if (transferTestsSuppressed_ || fetchMode_ == 2) return false;
  const auto index = static_cast<uint32_t>(phase_);
  if (index >= 6) return false;
  const bool abandon = (this->*abandonTable()[index])(received, elapsedMs, total, limitMs, slots);
  if (abandon) abandonDecisions_.fetch_add(1);
  return abandon;
}

bool RateController::initialAbandonTest(uint32_t, int32_t elapsed, uint32_t, int32_t limit,
                                        TransferSlots&) {
  if (!abandonAtLowest_ && isAtLowest()) return false;
  return elapsed >= limit;
}

bool RateController::fullAbandonTest(uint32_t received, int32_t elapsed, uint32_t total,
                                     int32_t limit, TransferSlots& slots) {
  return abandonTest(received, elapsed, total, limit, slots, true);
}

bool RateController::abandonWithoutUpswitch(uint32_t received, int32_t elapsed, uint32_t total,
                                            int32_t limit, TransferSlots& slots) {
  return abandonTest(received, elapsed, total, limit, slots, false);
}

bool RateController::abandonTest(uint32_t received, int32_t elapsed, uint32_t total, int32_t limit,
                                 TransferSlots& slots, bool upswitch) {
  bool decided = false;
  if (elapsed >= limit && abandonAtLowest_) {
    decided = true;
    abortReason_ = 1;
  }
  if (phase_ == DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK && elapsed < maxTuning()) return decided;
  bool estimate = false;
  uint32_t remaining = 0;
  if (total != 0) {
    remaining = total - received;
    estimate = true;
  } else if (constantDuration_ && fragmentDuration_ != 0) {
    const auto expected = static_cast<uint32_t>(expectedFragmentBytes());
    if (expected > received) {
      remaining = expected - received;
      estimate = true;
    }
  }
  if (decided) return true;
  if (!estimate) return false;
  const int64_t throughput = averageLocked();
  // Widened before the multiplication: remaining x 8000 overflows 32 bits above 536 870 bytes.
  const int64_t remainingTime =
      throughput != 0 ? int64_t{remaining} * 8000 / throughput : int64_t{remaining} * 8000;
  transferDurationEstimate_ =
      durationFromBytes(variantBitrate(currentName()), static_cast<int32_t>(total));
  if (slowTransferTest(elapsed, limit, throughput, clampToInt32(remainingTime))) return true;
  return upswitch && upswitchTest(throughput, slots);
}

bool RateController::slowTransferTest(int32_t elapsed, int32_t limit, int64_t throughput,
                                      int32_t remainingTime) {
  const int32_t budget = phase_ == DownloadPhase::CHANNEL_CHANGE_1ST_CHUNK
                             ? clampToInt32(int64_t{maxTuning()} - elapsed)
                             : bufferLevel();
  if (remainingTime <= budget) return false;
  bool abandon = false;
  if (!isAtLowest()) {
    const int32_t lowTime =
        fetchTime(variantBitrate(variants_.front().name()), transferDurationEstimate_, throughput);
    if (lowTime < remainingTime) {
      switchRequested_ = true;
      abandon = true;
    }
  }
  if (!abandon) {
    if (budget > 0 || elapsed < limit || !abandonAtLowest_) return false;
  }
  abortReason_ = 1;
  if (selector_) selector_->restart();
  return true;
}

bool RateController::upswitchTest(int64_t throughput, TransferSlots& slots) {
  if (selectorActive() || variants_.empty() || !hasCurrent()) return false;
  if (current_ + 1 >= variants_.size()) return false;  // the current entry is the top one
  if (slots.freeSlots() > 1) return false;
  const int32_t nextTime = fetchTime(variantBitrate(variants_[current_ + 1].name()),
                                     transferDurationEstimate_, throughput);
  const int64_t spare = int64_t{bufferLevel()} - reserve_ - startupReserve();
  if (spare < nextTime) return false;
  const int32_t keepTime = fetchTime(variantBitrate(currentName()), fragmentDuration_, throughput);
  if (int64_t{spare} + fragmentDuration_ - nextTime < keepTime) return false;
  switchRequested_ = true;
  abortReason_ = 2;
  return true;
}

// --- request horizon ---

int32_t RateController::requestHorizon() {
  const int32_t level = bufferLevel();
  std::lock_guard variantLock(variantMutex_);
  std::lock_guard phaseLock(phaseMutex_);
  int64_t value;
  if (fetchMode_ != 0) {
    horizonCase_ = 2;
    value = fetchMode_ == 1 ? 5 * int64_t{fragmentDuration_} : 600000;
  } else if (level > 0) {
    horizonCase_ = 1;
    value = bufferLevel();
  } else {
    horizonCase_ = 0;
    value = 2 * int64_t{fragmentDuration_};
  }
  return clampToInt32(std::max<int64_t>(value, lastBudget_));
}

int32_t RateController::requestHorizonAfter(int32_t requestedMs) {
  std::lock_guard variantLock(variantMutex_);
  std::lock_guard phaseLock(phaseMutex_);
  int64_t value = 0;
  switch (horizonCase_) {
    case 0: value = 2 * int64_t{fragmentDuration_} - requestedMs; break;
    case 1: value = bufferLevel(); break;
    case 2: value = fetchMode_ == 1 ? 5 * int64_t{fragmentDuration_} : 600000; break;
    default: break;
  }
  return clampToInt32(std::max<int64_t>(value, lastBudget_));
}

int32_t RateController::spareTime() {
  std::lock_guard variantLock(variantMutex_);
  std::lock_guard phaseLock(phaseMutex_);
  const int32_t t = currentFetchTime(averageLocked());
  int64_t spare = int64_t{bufferLevel()} - reserve_;
  if (!ignoreStartupReserve_) spare -= startupReserve();
  return spare > t ? clampToInt32(spare - t) : 0;
}

}  // namespace orbel::abr
