#include "tsp/AvSync.h"

#include "tsp/TspStatistics.h"

namespace {
constexpr int64_t kReanchorJump = 100000000;  // 10 s in 100-ns units
constexpr int64_t kTolerance = 100;

int64_t magnitude(int64_t value) { return value < 0 ? -value : value; }
}  // namespace

int64_t AvSync::stepHalf(Half& half, int64_t time, int64_t d, uint8_t& discontinuity, bool video) {
  const int64_t expected = half.lastOutput + d;
  int64_t output = expected;
  if (time != -1 && time != half.lastInput) {
    half.lastInput = time;
    const int64_t value = time + half.offset;
    if (!half.initialized) {
      half.initialized = 1;
      half.offset = expected - time;
    } else {
      const int64_t deviation = magnitude(value - expected);
      if (deviation >= d - kTolerance) {
        if (discontinuity || deviation > kReanchorJump) {
          half.offset -= value - expected;
          discontinuity = 1;
          TspStatistics::shared().store(
              video ? TspStatistics::kVideoReanchorJump : TspStatistics::kAudioReanchorJump,
              static_cast<uint32_t>(deviation));
        } else {
          output = value;
          TspStatistics::shared().add(
              video ? TspStatistics::kVideoDeviations : TspStatistics::kAudioDeviations, 1);
        }
      } else {
        output = value;
      }
    }
  }
  half.lastOutput = output;
  return output;
}

int AvSync::update(int64_t& time, char tag, int64_t durationUs, uint8_t& discontinuity,
                   bool first) {
  const int64_t d = durationUs * 10000000 / 1000000;
  const bool video = tag != 'A';
  std::lock_guard<std::mutex> hold(lock_);
  Half& half = video ? state_.video : state_.audio;
  time = stepHalf(half, time, d, discontinuity, video);
  if (video && !first) {
    const int64_t diff = state_.audio.offset - state_.video.offset;
    auto& statistics = TspStatistics::shared();
    if (diff > 0) statistics.store(TspStatistics::kVideoAlignPositive, static_cast<uint32_t>(diff));
    if (diff < 0) {
      statistics.store(TspStatistics::kVideoAlignNegative, static_cast<uint32_t>(-diff));
    }
    if (diff != 0) {
      const int64_t shifted = state_.video.lastOutput + diff;
      if (shifted >= 0 && magnitude(shifted - state_.audio.lastOutput) <= kReanchorJump) {
        state_.video.offset += diff;
        state_.video.lastOutput = shifted;
        time += diff;
        statistics.add(TspStatistics::kVideoAlignments, 1);
      }
    }
  }
  return 0;
}

void AvSync::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = State{};
}

AvSync::State AvSync::state() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}
